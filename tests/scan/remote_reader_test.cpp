// The window's reads of SMB folders on a thread of their own: the window's thread keeps pumping
// while a server is slow, a close ends the wait at once, and local folders stay on the caller.
#include "scan/remote_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace vellora::scan {
namespace {

using namespace std::chrono_literals;

// A security whose reads wait until released, and which tells on which thread it read.
class SlowSecurity final : public platform::FolderSecurity {
  public:
    platform::DaclRead readDacl(std::u16string_view path) override {
        readOn = std::this_thread::get_id();
        ++reads;
        while (!released) std::this_thread::sleep_for(1ms);
        platform::DaclRead read;
        read.status = platform::DaclStatus::Entries;
        read.error = std::u16string(path);
        return read;
    }
    std::optional<platform::AccountName> lookupAccount(std::u16string_view,
                                                       const common::Sid&) override {
        return std::nullopt;
    }
    std::atomic<bool> released{false};
    std::atomic<int> reads{0};
    std::atomic<std::thread::id> readOn{};
};

TEST(RemoteReader, ReadsOnItsThreadWhileTheCallerPumpsAndAStoppedWaitEndsAtOnce) {
    RemoteReader reader;
    SlowSecurity security;
    int pumps = 0;
    // The caller pumps until the read is released, then gets the answer.
    auto answer = reader.read([&] { return security.readDacl(u"\\\\srv\\a"); },
                              [&] {
                                  if (++pumps == 3) security.released = true;
                                  return true;
                              });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->error, u"\\\\srv\\a");
    EXPECT_GE(pumps, 3);
    EXPECT_NE(security.readOn.load(), std::this_thread::get_id());

    // A stopped wait returns at once with nothing, and the next read is refused while the first
    // still runs; once it ends, reads are served again.
    security.released = false;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(reader.read([&] { return security.readDacl(u"\\\\srv\\b"); }, [] { return false; })
                     .has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(reader.read([&] { return security.readDacl(u"\\\\srv\\c"); }, [] { return true; })
                     .has_value());
    security.released = true;
    while (security.reads < 2) std::this_thread::sleep_for(1ms);
    std::optional<platform::DaclRead> again;
    for (int i = 0; i < 1000 && !again; ++i) {
        again = reader.read([&] { return security.readDacl(u"\\\\srv\\d"); }, [] { return true; });
        if (!again) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->error, u"\\\\srv\\d");
}

TEST(WindowFolderSecurity, SmbFoldersOnTheReaderLocalOnesOnTheCallerNoneOnceClosed) {
    auto inner = std::make_shared<SlowSecurity>();
    inner->released = true;
    WindowFolderSecurity security(inner, [] {});
    EXPECT_EQ(security.readDacl(u"/srv/local").error, u"/srv/local");
    EXPECT_EQ(inner->readOn.load(), std::this_thread::get_id());
    EXPECT_EQ(security.readDacl(u"\\\\srv\\share\\d").error, u"\\\\srv\\share\\d");
    EXPECT_NE(inner->readOn.load(), std::this_thread::get_id());

    // A close while a server is asked ends the wait: the pump closes the window.
    inner->released = false;
    WindowFolderSecurity* window = nullptr;
    WindowFolderSecurity closing(inner, [&] { window->close(); });
    window = &closing;
    const platform::DaclRead cut = closing.readDacl(u"\\\\srv\\share\\slow");
    EXPECT_EQ(cut.status, platform::DaclStatus::QueryFailed);
    const int before = inner->reads;
    EXPECT_EQ(closing.readDacl(u"/srv/local").status, platform::DaclStatus::QueryFailed);
    EXPECT_EQ(inner->reads, before);
    inner->released = true;  // the abandoned read ends on its own
}

}  // namespace
}  // namespace vellora::scan
