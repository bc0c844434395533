#include "cli/share_modes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "cli/access_modes.h"
#include "cli/row_format.h"
#include "common/utf.h"
#include "network/server_list_document.h"
#include "network/share_enumeration.h"
#include "network/share_listing.h"
#include "platform/share_enumerator.h"

namespace vellora::cli {
namespace {

// A server list file is far smaller than this; a bigger file is no server list.
constexpr std::size_t kMaxServerListFileBytes = 16 * 1024 * 1024;

void statusLine(OutputChannel& status, std::u16string_view text) {
    std::string line = common::localPathToBytes(text);
    line.push_back('\n');
    status.append(line);
    status.flush();
}

// The window's editor, list and option box as the command line has them: the servers given, the
// entries handed on as they come, the reasons of failed servers on standard error.
class CliShareView final : public network::ShareView {
  public:
    CliShareView(std::vector<std::u16string> servers, bool hidden, OutputChannel& status,
                 std::function<void(const std::u16string&)> onEntry)
        : servers_(std::move(servers)),
          hidden_(hidden),
          status_(status),
          onEntry_(std::move(onEntry)) {}

    bool anyFailed() const { return failed_ > 0; }
    std::size_t failedCount() const { return failed_; }

    int serverLineCount() override { return static_cast<int>(servers_.size()); }
    std::u16string serverLine(int index) override { return servers_.at(std::size_t(index)); }
    bool hiddenShares() override { return hidden_; }
    void clearShareList() override {}
    void appendShareEntry(const std::u16string& entry) override { onEntry_(entry); }
    void markServerLineRed(int) override {}
    void setTypingColourBlack() override {}
    void showMessage(std::u16string_view text) override {
        std::u16string message(text);
        for (auto& c : message)
            if (c == u'\r') c = u'\n';
        statusLine(status_, message);
    }
    void enumerationStarted() override {}
    void enumerationEnded() override {}
    void serverFailed(int, std::u16string_view server, std::u16string_view reason) override {
        ++failed_;
        statusLine(status_, u"vellora-scan: " +
                                (server.empty() ? std::u16string(u"(this computer)")
                                                : std::u16string(server)) +
                                u": " + std::u16string(reason));
    }

  private:
    std::vector<std::u16string> servers_;
    bool hidden_;
    OutputChannel& status_;
    std::function<void(const std::u16string&)> onEntry_;
    std::size_t failed_ = 0;
};

// Servers asked at once for their shares (one at a time with --server-readers 0). The lines'
// results still come out in line order.
constexpr int kConcurrentServers = 8;

// Runs the enumeration to its end; false when an interrupt came first.
bool enumerate(const Options& options, CliShareView& view, common::EventLoopDispatcher& loop,
               const volatile sig_atomic_t& interrupted) {
    network::ShareEnumeration shares(view, platform::systemShareEnumerator(), loop);
    shares.setConcurrentServers(options.serverReaders == 0 ? 1 : kConcurrentServers);
    shares.enumerateShares();
    while (shares.running()) {
        loop.runUntil([&] { return !shares.running() || interrupted; }, 200);
        // A server that does not answer holds its worker until the client's time-out: an
        // interrupt does not wait for it.
        if (interrupted) {
            shares.shutdown();
            return false;
        }
    }
    return true;
}

}  // namespace

int runShareList(const Options& options, common::EventLoopDispatcher& loop, OutputChannel& rows,
                 OutputChannel& status, const volatile sig_atomic_t& interrupted) {
    std::string line;
    std::vector<std::u16string> listed;
    CliShareView view(options.paths, options.hiddenShares, status,
                      [&](const std::u16string& entry) {
                          if (options.sharePermissions) {
                              listed.push_back(entry);  // read once the listing is done
                              return;
                          }
                          line.clear();
                          appendTsvRow(line, {entry});
                          rows.append(line);
                          rows.flush();
                      });
    const bool finished = enumerate(options, view, loop, interrupted);
    rows.flush();
    if (!finished) return kExitCancelled;
    const bool permissionsRead = writeSharePermissions(listed, rows, status);
    if (view.anyFailed()) return kExitServersFailed;
    return permissionsRead ? kExitFinished : kExitFinishedWithErrors;
}

ServerFileShares sharesOfServerFile(const Options& options, common::EventLoopDispatcher& loop,
                                    OutputChannel& status,
                                    const volatile sig_atomic_t& interrupted) {
    ServerFileShares result;
    const std::string path = common::localPathToBytes(options.serversFile);
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (in) {
        bytes.resize(kMaxServerListFileBytes + 1);
        in.read(bytes.data(), std::streamsize(bytes.size()));
        bytes.resize(std::size_t(in.gcount()));
    }
    if (!in && !in.eof()) {
        const int error = errno;
        statusLine(status, u"vellora-scan: " + options.serversFile + u": cannot read the file (" +
                               common::fromUtf8(std::strerror(error ? error : EIO)) + u")");
        result.exitStatus = kExitNoInput;
        return result;
    }
    if (bytes.size() > kMaxServerListFileBytes) {
        statusLine(status, u"vellora-scan: " + options.serversFile +
                               u": larger than 16 MB, not a server list");
        result.exitStatus = kExitNoInput;
        return result;
    }
    const network::ServerListDocument list = network::readServerList(bytes);
    // A list that was not read whole (cut off in a copy, or beyond the reader's limits) would
    // leave servers out of the audit unseen.
    if (list.cut != network::ListCut::None) {
        const auto number = [](std::size_t n) { return common::fromUtf8(std::to_string(n)); };
        statusLine(
            status,
            u"vellora-scan: " + options.serversFile + u": the server list was not read whole (" +
                (list.cut == network::ListCut::TooManyLines
                     ? u"more than " + number(network::kMaxServerLines) + u" lines"
                 : list.cut == network::ListCut::LineTooLong
                     ? u"a line longer than " + number(network::kMaxLineLength) + u" characters"
                     : std::u16string(u"it breaks off")) +
                u")");
        result.exitStatus = kExitNoInput;
        return result;
    }
    const auto servers = list.texts();
    // An empty pipe from a --list-servers that failed, or a file cut before its first line,
    // names no server: building over nothing would replace last time's files with empty ones.
    const bool anyServer = std::any_of(servers.begin(), servers.end(), [](const auto& line) {
        return !network::serverNameOfLine(line).empty();
    });
    if (!anyServer) {
        statusLine(status, u"vellora-scan: " + options.serversFile + u": no server in the file" +
                               (bytes.empty() ? u" (it is empty)" : u""));
        result.exitStatus = kExitNoInput;
        return result;
    }
    CliShareView view(servers, options.hiddenShares, status,
                      [&](const std::u16string& entry) { result.entries.push_back(entry); });
    if (!enumerate(options, view, loop, interrupted)) {
        result.exitStatus = kExitCancelled;
        return result;
    }
    result.anyServerFailed = view.anyFailed();
    // Not one server answered: there is nothing to build, and no file is replaced.
    if (view.failedCount() == servers.size()) {
        statusLine(status, u"vellora-scan: " + options.serversFile +
                               u": no server could be asked; nothing was built");
        result.exitStatus = kExitServersFailed;
    }
    return result;
}

}  // namespace vellora::cli
