#include "cli/options.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/output_channel.h"
#include "platform/utf.h"

namespace vellora::cli {
namespace {

constexpr const char* kUsage =
    "usage: vellora-scan [--depth N] [--user TEXT] [--skip-system] [--display-names] [--json] "
    "PATH...";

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
    "  --list-servers   alone: print the servers of the signed-in user's domain (computers\n"
    "                   whose operating system names a server), one per line, sorted; exit\n"
    "                   status 3 when they cannot be read. A whole domain in one command:\n"
    "                   vellora-scan --servers <(vellora-scan --list-servers)\n"
    "                   The domain is the realm of the Kerberos ticket (kinit); --user and\n"
    "                   --display-names read its user list (without it names stay account names)\n"
    "  --json           JSON Lines instead: one object per row with the fields folder, account,\n"
    "                   type, level and inherited (absent when the row has no such text)\n"
    "Depth N reads each root and the folders 1 to N levels below it; hidden and system folders\n"
    "and what lies below them are left out, and symbolic links met during a local walk are\n"
    "neither read nor followed. A folder that cannot be read gets an error row and a line on\n"
    "stderr saying why; a folder the walk cannot list gets a warning line on stderr.\n"
    "In the tab-separated rows a control character inside a text (a tab or a line break in a\n"
    "folder name) is written as its Unicode control picture (U+2400 + code, U+2421 for DEL); the\n"
    "JSON output keeps every text exact. A byte of a local name that is not UTF-8 is written as\n"
    "that byte in the rows, and as the escape \\udcXX (XX the byte) in JSON, which Python's\n"
    "os.fsencode() turns back into the name.\n"
    "Exit status: 0 finished, 1 finished with error rows, 2 cancelled (Ctrl+C, SIGTERM, SIGHUP),\n"
    "64 bad usage, 74 the output could not be written, 141 the reader of the output went away.\n";

int usageError(const std::string& problem) {
    std::fprintf(stderr, "vellora-scan: %s; %s\n", problem.c_str(), kUsage);
    return kExitUsage;
}

// A path typed on the command line is bytes, like a name read from a folder.
std::u16string pathArgument(std::string_view arg) {
    std::u16string out;
    platform::localNameToUtf16(arg, out);
    return out;
}

}  // namespace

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
            opt.paths.push_back(pathArgument(arg));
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
        } else if (arg == "--list-servers") {
            opt.listServers = true;
        } else if (arg == "--json") {
            opt.json = true;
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
            if (std::fflush(stdout) != 0) endOnOutputError(errno, "standard output");
            return kExitFinished;
        } else {
            return usageError("unknown option '" + std::string(arg) + "'");
        }
    }
    if (opt.listServers) {
        if (!opt.paths.empty())
            return usageError("--list-servers takes no PATH, --shares or --servers");
        return -1;
    }
    if (opt.paths.empty()) return usageError("no folder given");
    return -1;
}

}  // namespace vellora::cli
