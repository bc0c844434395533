// Share lists through NETAPI32: the library missing, the call failing (the server's line turns
// red), and a successful answer fed from a recorded buffer, alone and through the enumeration the
// window runs.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off
#include <lm.h>
// clang-format on

#include <cstring>

#include "common/event_loop_dispatcher.h"
#include "network/share_enumeration.h"
#include "platform/windows/netapi_shares.h"
#include "windows/windows_test_support.h"

namespace vellora {
namespace {

using platform::ShareListing;
using platform::windows::listShares;
using platform::windows::makeNetapiShareEnumerator;

// Records every call the share enumeration makes, so a test can check entries, red lines, messages
// and reasons afterwards; `lines` are the server lines the enumeration reads by index.
class RecordingShareView final : public network::ShareView {
  public:
    std::vector<std::u16string> lines;
    bool hidden = false;
    std::vector<std::u16string> entries;
    // The tests expect 1 and 2 for two failing lines, so these numbers count from one, while
    // serverLine takes a zero-based index.
    std::vector<int> red;
    std::vector<std::u16string> messages;
    std::vector<std::u16string> reasons;
    // For one server whose answer holds five shares, three of which are listed, the first test
    // expects five calls.
    int blacks = 0;
    // Set by enumerationEnded; enumerate() pumps the loop until this turns true.
    bool ended = false;

    int serverLineCount() override { return static_cast<int>(lines.size()); }
    // The index goes straight into the vector, so the enumeration must ask only for 0 to
    // serverLineCount() - 1.
    std::u16string serverLine(int i) override { return lines[static_cast<std::size_t>(i)]; }
    bool hiddenShares() override { return hidden; }
    void clearShareList() override { entries.clear(); }
    void appendShareEntry(const std::u16string& e) override { entries.push_back(e); }
    void markServerLineRed(int line) override { red.push_back(line); }
    void setTypingColourBlack() override { ++blacks; }
    void showMessage(std::u16string_view text) override { messages.emplace_back(text); }
    void enumerationStarted() override {}
    void enumerationEnded() override { ended = true; }
    void serverFailed(int, std::u16string_view, std::u16string_view reason) override {
        reasons.emplace_back(reason);
    }
};

// Runs the window's enumeration over the view's lines to its end.
void enumerate(RecordingShareView& view,
               std::shared_ptr<const platform::ShareEnumerator> enumerator) {
    // The dispatcher is local, so the whole run must finish inside runUntil, which pumps events
    // until the view reports the end or 60000 ms pass.
    common::EventLoopDispatcher loop;
    network::ShareEnumeration run(view, std::move(enumerator), loop);
    run.enumerateShares();
    ASSERT_TRUE(loop.runUntil([&] { return view.ended; }, 60000));
}

// A recorded answer of a server: level 2 records and their texts in one buffer, as the system
// hands them over.
struct RecordedAnswer {
    // Points at record()'s function-static storage, so it stays valid after record() returns;
    // netShareEnum hands its data out, and bufferFree compares against it.
    static inline std::vector<unsigned char>* buffer = nullptr;
    // record() resets this to 0; one listShares call is expected to free the recorded buffer
    // exactly once.
    static inline int released = 0;
    static inline std::wstring askedServer;
    static inline DWORD askedLevel = 0;
    // record() resets this to success, so a failing code must be set after recording.
    static inline DWORD status = NERR_Success;
    static inline DWORD count = 0;

    // Lays out every SHARE_INFO_2 record first and then the texts, as one block. Each share takes
    // its name, a terminator and 8 units for the remark: "docs" takes (4 + 1 + 8) * 2 = 26 bytes
    // with a two-byte wchar_t.
    static void record(const std::vector<std::pair<std::wstring, DWORD>>& shares) {
        static std::vector<unsigned char> storage;
        std::size_t texts = 0;
        for (const auto& s : shares) texts += (s.first.size() + 1 + 8) * sizeof(wchar_t);
        // assign zero-fills, so every record field not set below is zero or null.
        storage.assign(shares.size() * sizeof(SHARE_INFO_2) + texts, 0);
        auto* records = reinterpret_cast<SHARE_INFO_2*>(storage.data());
        auto* text =
            reinterpret_cast<wchar_t*>(storage.data() + shares.size() * sizeof(SHARE_INFO_2));
        for (std::size_t i = 0; i < shares.size(); ++i) {
            records[i].shi2_netname = text;
            std::memcpy(text, shares[i].first.c_str(),
                        (shares[i].first.size() + 1) * sizeof(wchar_t));
            text += shares[i].first.size() + 1;
            records[i].shi2_remark = text;
            // "remark" and its terminator fill 7 of the 8 reserved units; the last stays zero.
            std::memcpy(text, L"remark", 7 * sizeof(wchar_t));
            text += 8;
            records[i].shi2_type = shares[i].second;
        }
        // The storage is shared by every call, so a new record() replaces the previous answer.
        buffer = &storage;
        count = static_cast<DWORD>(shares.size());
        released = 0;
        status = NERR_Success;
    }

    // Has NetShareEnum's parameters so listShares can call it. A null server is recorded as
    // "(null)" to tell it from an empty name. A failure returns the code without touching the
    // out-parameters, and the size limit and resume handle are ignored.
    static DWORD WINAPI netShareEnum(LPWSTR server, DWORD level, LPBYTE* out, DWORD, LPDWORD read,
                                     LPDWORD total, LPDWORD) {
        askedServer = server ? server : L"(null)";
        askedLevel = level;
        if (status != NERR_Success) return status;
        *out = buffer->data();
        *read = *total = count;
        return NERR_Success;
    }
    // Only a free of the recorded buffer is counted; any other pointer is accepted without effect.
    static DWORD WINAPI bufferFree(LPVOID p) {
        if (p == buffer->data()) ++released;
        return NERR_Success;
    }
};

// Sends the window's enumeration through listShares with the recorded functions instead of a
// loaded library.
class RecordedEnumerator final : public platform::ShareEnumerator {
  public:
    ShareListing enumerate(std::u16string_view server) const override {
        return listShares(server, RecordedAnswer::netShareEnum, RecordedAnswer::bufferFree);
    }
};

TEST(NetapiShares, RecordedAnswerGivesEveryShareInOrder) {
    RecordedAnswer::record({{L"docs", STYPE_DISKTREE},
                            {L"C$", STYPE_DISKTREE | STYPE_SPECIAL},
                            {L"Отчёты", STYPE_DISKTREE},
                            {L"IPC$", STYPE_IPC | STYPE_SPECIAL},
                            {L"laser", STYPE_PRINTQ}});
    ShareListing listing =
        listShares(u"srv1", RecordedAnswer::netShareEnum, RecordedAnswer::bufferFree);
    EXPECT_EQ(listing.status, ShareListing::Status::Ok);
    EXPECT_EQ(RecordedAnswer::askedServer, L"srv1");
    EXPECT_EQ(RecordedAnswer::askedLevel, 2u);
    EXPECT_EQ(RecordedAnswer::released, 1);
    ASSERT_EQ(listing.shares.size(), 5u);
    EXPECT_EQ(listing.shares[2].name, u"Отчёты");
    EXPECT_EQ(listing.shares[2].remark, u"remark");
    EXPECT_EQ(listing.shares[1].type, 0u);  // the special bit is no type of its own
    // The type field keeps STYPE_IPC (3) and STYPE_PRINTQ (1) as the answer gave them.
    EXPECT_EQ(listing.shares[3].type, 3u);
    EXPECT_EQ(listing.shares[4].type, 1u);

    // An empty server line asks this computer (a null name).
    listShares(u"", RecordedAnswer::netShareEnum, RecordedAnswer::bufferFree);
    EXPECT_EQ(RecordedAnswer::askedServer, L"(null)");

    // Through the window's enumeration: the hidden-share rule, a printer listed like a folder.
    RecordingShareView view;
    view.lines = {u"srv1"};
    enumerate(view, std::make_shared<RecordedEnumerator>());
    // With hiddenShares() false, C$ and IPC$ are left out, and each entry is written as
    // \\server\name.
    EXPECT_EQ(view.entries, (std::vector<std::u16string>{u"\\\\srv1\\docs", u"\\\\srv1\\Отчёты",
                                                         u"\\\\srv1\\laser"}));
    EXPECT_EQ(view.blacks, 5);
    EXPECT_TRUE(view.red.empty());
}

TEST(NetapiShares, FailingCallMarksTheServer) {
    // The order matters: record() resets status to success, so the failing code goes in
    // afterwards.
    RecordedAnswer::record({});
    RecordedAnswer::status = ERROR_BAD_NETPATH;
    ShareListing listing =
        listShares(u"gone", RecordedAnswer::netShareEnum, RecordedAnswer::bufferFree);
    EXPECT_EQ(listing.status, ShareListing::Status::Failed);
    EXPECT_FALSE(listing.error.empty());

    RecordingShareView view;
    view.lines = {u"gone", u"gone too"};
    enumerate(view, std::make_shared<RecordedEnumerator>());
    // Both lines fail, so both are marked and each gets a reason, with no message and no entries.
    EXPECT_EQ(view.red, (std::vector<int>{1, 2}));
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(view.entries.empty());
    EXPECT_EQ(view.reasons.size(), 2u);
}

TEST(NetapiShares, MissingLibraryShowsTheMessageForEveryServerAndMarksNone) {
    // A library name that cannot be loaded makes the enumerator report ClientUnavailable; the
    // window then shows the missing-client message once per server line instead of marking lines.
    auto enumerator = makeNetapiShareEnumerator(L"NOSUCHNETAPI32.DLL");
    EXPECT_EQ(enumerator->enumerate(u"srv").status, ShareListing::Status::ClientUnavailable);
    RecordingShareView view;
    view.lines = {u"srv1", u"srv2"};
    enumerate(view, enumerator);
    EXPECT_EQ(view.messages, (std::vector<std::u16string>(
                                 2, std::u16string(network::kShareClientMissingMessage))));
    EXPECT_TRUE(view.red.empty());
    EXPECT_TRUE(view.entries.empty());
}

TEST(NetapiShares, LibraryWithoutTheCallGivesNothingAndNoMessage) {
    // kernel32 is loaded, but has no NetShareEnum.
    auto enumerator = makeNetapiShareEnumerator(L"KERNEL32.DLL");
    RecordingShareView view;
    view.lines = {u"srv1"};
    // A library that loads but lacks the call leaves the view as it was: no message, no red line,
    // no entries.
    enumerate(view, enumerator);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(view.red.empty());
    EXPECT_TRUE(view.entries.empty());
}

TEST(NetapiShares, SystemLibraryIsFound) {
    // NETAPI32.DLL itself loads; whether this computer answers depends on the system (Wine's
    // NetShareEnum is not implemented and fails, which marks the line).
    const ShareListing listing = platform::systemShareEnumerator()->enumerate(u"");
    // On failure the system's error text is printed with the failing check.
    EXPECT_NE(listing.status, ShareListing::Status::ClientUnavailable)
        << wintest::u8(listing.error);
    if (listing.status == ShareListing::Status::Failed) {
        EXPECT_FALSE(listing.error.empty());
    }
}

}  // namespace
}  // namespace vellora
