// vellora-scan: the access matrix without a window, for scripts and schedules.
//
//   vellora-scan [--depth N] [--user TEXT] [--skip-system] [--display-names] [--json] PATH...
//
// Each PATH is a root. An SMB path (\\server\share\dir, //server/share/dir, smb://...) is read as a
// share-list entry, so its server names the accounts; any other path as the folder field. Several
// roots are read in the order given, each local one as its own folder-field root. Rows go to
// stdout (options.cpp's help says how), status texts and the reasons of failed folders to stderr.
#include <signal.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cwchar>
#else
#include <fcntl.h>

#include <cerrno>
#include <thread>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "cli/access_modes.h"
#include "cli/cli_view.h"
#include "cli/directory_modes.h"
#include "cli/history_modes.h"
#include "cli/matrix_files.h"
#include "cli/options.h"
#include "cli/output_channel.h"
#include "cli/share_modes.h"
#include "common/event_loop_dispatcher.h"
#include "common/path_text.h"
#include "directory/user_list.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/folder_security.h"
#include "platform/message_service.h"
#include "platform/text_service.h"
#include "platform/thread_stack.h"
#include "scan/build_controller.h"
#include "scan/server_read_ahead.h"
#include "scan/subfolder_scan.h"
#include "walker/case_tables.h"

namespace {

using namespace vellora;

// Set by the signal handler, polled on the main thread (no other work is safe in a handler).
volatile sig_atomic_t interrupted = 0;
cli::OutputChannel* rowChannel = nullptr;

#ifndef _WIN32
// Written by the signal handler, read by a thread that ends the waits on servers: a handler may
// take no lock.
int interruptPipe[2] = {-1, -1};
#endif

// Ctrl+C, SIGTERM and SIGHUP cancel the build like "Прервать": the rows read so far are complete,
// and a read waiting on a server ends at once. A second one ends the program at once (a read
// stuck in a library call), writing out the whole rows already buffered first.
extern "C" void onInterrupt(int signal) {
    if (interrupted) {
        platform::removePendingOutputFiles();  // export files stay as they were
        if (rowChannel) rowChannel->flushCommitted();
        ::_exit(128 + signal);
    }
    interrupted = 1;
#ifndef _WIN32
    if (interruptPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(interruptPipe[1], &byte, 1);
    }
#endif
}

#ifdef _WIN32
// Ctrl+C, Ctrl+Break and closing the console, seen on the system's handler thread.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    onInterrupt(SIGINT);
    return TRUE;
}

void catchInterrupts() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// The arguments as the system has them (UTF-16), in UTF-8 as the options expect them: the
// program's char arguments would only carry the ANSI code page.
std::vector<std::string> utf8Arguments() {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args) return out;
    for (int i = 0; i < count; ++i) {
        std::u16string text(reinterpret_cast<const char16_t*>(args[i]), std::wcslen(args[i]));
        out.push_back(common::toUtf8(text));
    }
    LocalFree(args);
    return out;
}
#else
void catchInterrupts() {
    if (::pipe2(interruptPipe, O_CLOEXEC) == 0) {
        std::thread([] {
            char byte = 0;
            while (::read(interruptPipe[0], &byte, 1) < 0 && errno == EINTR) {
            }
            platform::cancelRemoteReads(true);
        }).detach();
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // output to a pipe must not break off mid-row
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}
#endif

std::vector<scan::BuildRoot> rootsOf(const std::vector<std::u16string>& paths) {
    std::vector<scan::BuildRoot> roots;
    for (const auto& path : paths) {
        if (common::isSmbPath(path)) {
            // A share-list entry carries no trailing backslash.
            std::u16string entry = common::toUncForm(path);
            while (entry.size() > 2 && entry.back() == u'\\') entry.pop_back();
            roots.push_back(scan::BuildRoot{entry + u"\\", true, scan::shareServerName(entry)});
        } else {
            auto folder = scan::formRoots(path, {});
            roots.insert(roots.end(), folder.begin(), folder.end());
        }
    }
    return roots;
}

}  // namespace

int main(int argc, char** argv) {
    platform::reserveDeepThreadStacks();  // before any thread: the walk's depth
#ifdef _WIN32
    // Rows end in CR LF of their own: no translation of line feeds on the way out.
    _setmode(STDOUT_FILENO, _O_BINARY);
    _setmode(STDERR_FILENO, _O_BINARY);
    std::vector<std::string> arguments = utf8Arguments();
    std::vector<char*> pointers;
    for (auto& a : arguments) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    if (!arguments.empty()) {
        argc = static_cast<int>(arguments.size());
        argv = pointers.data();
    }
#endif
    cli::Options opt;
    if (int status = cli::parseOptions(argc, argv, opt); status >= 0) return status;

    static cli::OutputChannel rows(STDOUT_FILENO), status(STDERR_FILENO);
    rowChannel = &rows;
    catchInterrupts();
    if (opt.listServers) return cli::runServerList(rows, status);
    if (!opt.effective.empty()) return cli::runEffective(opt, rows, status, interrupted);
    if (opt.who) return cli::runWho(opt, rows, status, interrupted);
    if (!opt.historyFile.empty()) return cli::runHistory(opt, rows, status);
    if (!opt.diffFile.empty()) return cli::runDiff(opt, rows, status);

    common::EventLoopDispatcher loop;
    const platform::TextService& text = platform::systemTextService();
    walker::BuildCaseTables(text);
    auto security = platform::makeFolderSecurity();
    directory::UserList users(text);

    if (opt.shares) return cli::runShareList(opt, loop, rows, status, interrupted);
    // --servers: the share list the servers give, built over like the window's share list.
    std::vector<scan::BuildRoot> roots;
    bool serversFailed = false;
    if (!opt.serversFile.empty()) {
        cli::ServerFileShares shares = cli::sharesOfServerFile(opt, loop, status, interrupted);
        if (shares.exitStatus >= 0) return shares.exitStatus;
        roots = scan::formRoots(u"", shares.entries);
        serversFailed = shares.anyServerFailed;
    } else {
        roots = rootsOf(opt.paths);
    }

    cli::loadUserList(opt, users, status);  // as the window loads it for its options
    if (cli::findingsOfStoredBuild(opt))
        return cli::runStoredFindings(opt, users, text, rows, status);
    cli::BuildRecorder recorder(opt, users, text, rows, status);  // --save, --findings
    if (int s = recorder.open(); s >= 0) return s;
    cli::CliView view(opt, loop, rows, status, interrupted);
    // Roots on other servers, and their trees, are read while one server's rows are made.
    scan::ServerReadAheadSettings serverReaders = scan::defaultServerReadAhead();
    if (opt.serverReaders >= 0) serverReaders.readers = static_cast<unsigned>(opt.serverReaders);
    scan::ServerReadAhead servers(*security, platform::systemFileSystem(), serverReaders);
    scan::BuildController controller(view, servers.security(), text, users,
                                     &platform::systemFileSystem());
    controller.setServerReadAhead(&servers);
    view.attach(&controller);
    if (recorder.wanted()) view.recordTo(&recorder);
    cli::MatrixFiles exportFiles(opt, status);  // --csv, --xlsx
    if (int s = exportFiles.open(); s >= 0) return s;
    view.copyRowsTo([&](const std::vector<scan::MatrixRow>& r) { exportFiles.append(r); });

    // The walk below the roots runs in its own thread and hands each folder to this one.
    platform::StandardErrorMessageService messages;
    walker::FindFileServices services;
    services.fileSystem = &servers.fileSystem();
    services.dispatcher = &loop;
    services.messages = &messages;
    services.clock = &platform::systemClock();
    scan::ReadAheadSettings readers = scan::defaultReadAhead();
    if (opt.readers >= 0) readers.workers = static_cast<unsigned>(opt.readers);  // --readers
    scan::SubfolderScan subfolders(controller, services, readers);
    controller.setSubfolderWalk(&subfolders);

    std::vector<std::u16string> rootTexts;
    for (const auto& r : roots) rootTexts.push_back(r.target);
    recorder.start(rootTexts);
    controller.startBuildFrom(std::move(roots));
    while (controller.building()) {
        loop.runUntil([&] { return !controller.building() || view.interruptPending(); }, 200);
        view.pollInterrupt();
    }
    view.finish();
    const int kept =
        recorder.finish(controller.lastBuildCancelled()    ? history::BuildState::Cancelled
                        : controller.lastBuildIncomplete() ? history::BuildState::Incomplete
                                                           : history::BuildState::Finished);
    if (controller.lastBuildCancelled())
        exportFiles.abandon();
    else if (int s = exportFiles.commit(); s >= 0)
        return s;
    if (controller.lastBuildCancelled()) return cli::kExitCancelled;
    if (kept >= 0) return kept;  // a build that could not be kept is no clean finish
    if (serversFailed) return cli::kExitServersFailed;
    // Folders the walk could not list leave the matrix incomplete: never a clean finish.
    return view.anyErrorRow() || controller.lastBuildIncomplete() ? cli::kExitFinishedWithErrors
                                                                  : cli::kExitFinished;
}
