// vellora-scan: the access matrix without a window, for scripts and schedules.
//
//   vellora-scan [--depth N] [--user TEXT] [--skip-system] [--display-names] PATH...
//
// Each PATH is a root. An SMB path (\\server\share\dir, //server/share/dir, smb://...) is read as a
// share-list entry, so its server names the accounts; any other path as the folder field. Several
// roots are read in the order given, each local one as its own folder-field root. Rows go to
// stdout as UTF-8, texts separated by tabs, CR LF after each row (the clipboard form); status
// texts and messages go to stderr, with one line for each folder that failed and why. Exit status:
// 0 finished, 1 finished with error rows, 2 cancelled (Ctrl+C), 64 bad usage.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "directory/user_list.h"
#include "platform/clock.h"
#include "platform/event_loop_dispatcher.h"
#include "platform/file_system.h"
#include "platform/folder_security.h"
#include "platform/message_service.h"
#include "platform/text_service.h"
#include "platform/utf.h"
#include "scan/build_controller.h"
#include "scan/subfolder_scan.h"
#include "walker/case_tables.h"
#include "platform/path_text.h"

namespace {

using namespace vellora;

constexpr int kExitFinished = 0;
constexpr int kExitFinishedWithErrors = 1;
constexpr int kExitCancelled = 2;
constexpr int kExitUsage = 64;

constexpr const char* kUsage =
    "usage: vellora-scan [--depth N] [--user TEXT] [--skip-system] [--display-names] PATH...";

constexpr const char* kHelp =
    "Prints one row per access entry of each PATH: folder, account, access type, access level,\n"
    "inheritance; texts separated by tabs, CR LF after each row, UTF-8. Status texts go to "
    "stderr.\n"
    "  PATH             an SMB folder (\\\\server\\share\\dir, //server/share/dir, "
    "smb://server/share/dir),\n"
    "                   whose server names the accounts, or a local folder; several are read in "
    "order\n"
    "  --depth N        nesting depth 0..9 (0: no limit), default 1\n"
    "  --user TEXT      only the entries of this user or group\n"
    "  --skip-system    leave out system accounts\n"
    "  --display-names  show display names from the domain user list\n"
    "Depth N reads each root and the folders 1 to N levels below it; hidden and system folders\n"
    "and what lies below them are left out. A folder that cannot be read gets an error row and a\n"
    "line on stderr saying why; a folder the walk cannot list gets a warning line on stderr.\n"
    "Exit status: 0 finished, 1 finished with error rows, 2 cancelled (Ctrl+C), 64 bad usage.\n";

// Set by the signal handler, polled on the main thread (no other work is safe in a handler).
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) {
    interrupted = 1;
}

struct Options {
    int depth = 1;
    std::u16string user;
    bool skipSystem = false;
    bool displayNames = false;
    std::vector<std::u16string> paths;
};

int usageError(const std::string& problem) {
    std::fprintf(stderr, "vellora-scan: %s; %s\n", problem.c_str(), kUsage);
    return kExitUsage;
}

// Returns the exit status for bad usage, or -1 when the options are sound.
int parseOptions(int argc, char** argv, Options& opt) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto valueOf = [&](std::string_view name, std::string& value) -> int {
            // --name VALUE or --name=VALUE; 1 matched, 0 not this option, -1 value missing.
            if (arg == name) {
                if (i + 1 >= argc) return -1;
                value = argv[++i];
                return 1;
            }
            if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                arg[name.size()] == '=') {
                value = std::string(arg.substr(name.size() + 1));
                return 1;
            }
            return 0;
        };
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            // An empty argument (an unset variable in a script) would read the root.
            if (arg.empty()) return usageError("an empty folder was given");
            opt.paths.push_back(platform::fromUtf8(arg));
            continue;
        }
        std::string value;
        int r;
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--skip-system") {
            opt.skipSystem = true;
        } else if (arg == "--display-names") {
            opt.displayNames = true;
        } else if ((r = valueOf("--depth", value)) != 0) {
            if (r < 0) return usageError("--depth needs a value from 0 to 9");
            if (value.size() != 1 || value[0] < '0' || value[0] > '9')
                return usageError("--depth takes a value from 0 to 9, not '" + value + "'");
            opt.depth = value[0] - '0';
        } else if ((r = valueOf("--user", value)) != 0) {
            if (r < 0) return usageError("--user needs a user or group name");
            opt.user = platform::fromUtf8(value);
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s\n%s", kUsage, kHelp);
            std::exit(kExitFinished);
        } else {
            return usageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (opt.paths.empty()) return usageError("no folder given");
    return -1;
}

class CliView final : public scan::BuildView {
  public:
    CliView(const Options& opt, platform::EventLoopDispatcher& loop) : opt_(opt), loop_(loop) {}

    void attach(scan::TBuildController* controller) { controller_ = controller; }

    // Ctrl+C acts like a click on "Прервать", seen where the window would handle input.
    void pollInterrupt() {
        if (interrupted && !cancelSeen_ && controller_) {
            cancelSeen_ = true;
            controller_->BtnCancelClick();
        }
    }

    bool interruptPending() const { return interrupted && !cancelSeen_; }

    void processPendingEvents() override {
        loop_.processPending();
        pollInterrupt();
    }
    void appendRows(std::vector<scan::TMatrixRow> rows) override {
        out_.clear();
        for (const auto& row : rows) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i) out_.push_back('\t');
                out_ += platform::toUtf8(row[i]);
            }
            out_ += "\r\n";
        }
        std::fwrite(out_.data(), 1, out_.size(), stdout);
        flushNowAndThen();
    }
    void setStatus(int panel, std::u16string_view text) override {
        // The current folder set again to the folder it shows (by the walk, then by the reader)
        // is not a new status line. The build's status is always written: its last line is the
        // outcome, even when a cancel already showed the same text.
        if (panel == 1 || panel == 2) {
            std::u16string& shown = panel == 1 ? currentFolder_ : foldersDone_;
            if (shown == text) return;
            shown = text;
        }
        toStderr(text);
        flushNowAndThen();
    }
    void showMessage(std::u16string_view text) override {
        toStderr(text);
        flushAll();
    }
    void folderFailed(std::u16string_view path, std::u16string_view reason) override {
        errorRows_ = true;
        toStderr(u"vellora-scan: " + std::u16string(path) + u": " +
                 (reason.empty() ? std::u16string(u"cannot be read") : std::u16string(reason)));
    }
    void folderUnlisted(std::u16string_view path, std::u16string_view reason) override {
        toStderr(u"vellora-scan: warning: " + std::u16string(path) + u": cannot list the folder (" +
                 std::u16string(reason) + u"); its subfolders are missing");
    }
    bool anyErrorRow() const { return errorRows_; }
    std::u16string userText() override { return opt_.user; }
    bool skipSystem() override { return opt_.skipSystem; }
    bool displayNames() override { return opt_.displayNames; }

    std::u16string folderText() override { return {}; }
    std::vector<std::u16string> shareEntries() override { return {}; }
    int depth() override { return opt_.depth; }
    void clearRows() override {}
    void buildStarted() override {}
    void buildCancelled() override {}
    void buildFinished() override {}
    void focusResults() override {}

    static void flushAll() {
        std::fflush(stdout);
        std::fflush(stderr);
    }

  private:
    // Rows and status lines are buffered and written out a few times a second: writing each
    // folder's rows and its status lines at once would cost more than reading the folder.
    void flushNowAndThen() {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastFlush_ < std::chrono::milliseconds(100)) return;
        lastFlush_ = now;
        flushAll();
    }

    static void toStderr(std::u16string_view text) {
        std::string line = platform::toUtf8(text);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stderr);
    }

    const Options& opt_;
    platform::EventLoopDispatcher& loop_;
    scan::TBuildController* controller_ = nullptr;
    bool cancelSeen_ = false;
    std::chrono::steady_clock::time_point lastFlush_ = std::chrono::steady_clock::now();
    std::string out_;
    std::u16string currentFolder_;
    std::u16string foldersDone_;
    bool errorRows_ = false;
};

std::vector<scan::TBuildRoot> rootsOf(const std::vector<std::u16string>& paths) {
    std::vector<scan::TBuildRoot> roots;
    for (const auto& path : paths) {
        if (paths::isSmbPath(path)) {
            // A share-list entry carries no trailing backslash.
            std::u16string entry = paths::toUncForm(path);
            while (entry.size() > 2 && entry.back() == u'\\') entry.pop_back();
            roots.push_back(scan::TBuildRoot{entry + u"\\", true, scan::ShareServerName(entry)});
        } else {
            auto folder = scan::FormRoots(path, {});
            roots.insert(roots.end(), folder.begin(), folder.end());
        }
    }
    return roots;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (int status = parseOptions(argc, argv, opt); status >= 0) return status;

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    // A second Ctrl+C ends the program at once, for a read stuck on an unanswering server.
    sa.sa_flags = SA_RESETHAND | SA_RESTART;  // output to a pipe must not break off mid-row
    sigaction(SIGINT, &sa, nullptr);

    static char outBuffer[1 << 16], errBuffer[1 << 14];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    std::setvbuf(stderr, errBuffer, _IOFBF, sizeof errBuffer);

    platform::EventLoopDispatcher loop;
    const platform::TextService& text = platform::systemTextService();
    walker::BuildCaseTables(text);
    auto security = platform::makeFolderSecurity();
    // The domain user list is not loaded here: look-ups find nothing and names stay account names.
    directory::TUserList users(text);

    CliView view(opt, loop);
    scan::TBuildController controller(view, *security, text, users, &platform::systemFileSystem());
    view.attach(&controller);

    // The walk below the roots runs in its own thread and hands each folder to this one.
    platform::StandardErrorMessageService messages;
    walker::TFindFileServices services;
    services.fileSystem = &platform::systemFileSystem();
    services.dispatcher = &loop;
    services.messages = &messages;
    services.clock = &platform::systemClock();
    scan::TSubfolderScan subfolders(controller, services);
    controller.setSubfolderScan(&subfolders);

    controller.StartBuild(rootsOf(opt.paths));
    while (controller.building()) {
        loop.runUntil([&] { return !controller.building() || view.interruptPending(); }, 200);
        view.pollInterrupt();
    }
    CliView::flushAll();
    if (controller.lastBuildCancelled()) return kExitCancelled;
    return view.anyErrorRow() ? kExitFinishedWithErrors : kExitFinished;
}
