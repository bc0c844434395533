/*
 * Turns the command line into an Options value and checks that the options fit one mode; main
 * calls it before anything else and stops with the returned status when it is 0 or more. A first
 * pass walks the arguments once. Each argument is either an operand added to paths or an option;
 * an option that takes a value accepts both "--name VALUE" and "--name=VALUE". A second pass then
 * tests the mode families in a fixed order (history and diff, list-servers, effective and who,
 * shares, then a build), and each family returns as soon as its own checks pass. Any failure goes
 * through usageError, which prints the problem with the usage line and returns kExitUsage. -1
 * means main should run the mode.
 */
#include "cli/options.h"

#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "cli/output_channel.h"
#include "common/utf.h"
#include "history/findings.h"

namespace vellora::cli {
namespace {

// One-line synopsis. It follows the problem text of every usage error and is also the first line
// of --help.
constexpr const char* kUsage =
    "usage: vellora-scan [--depth N] [--user TEXT] [--skip-system] [--display-names] [--json] "
    "[--verbose] [--csv FILE] [--xlsx FILE] [--no-rows] [--save DB] [--findings] PATH...";

// Printed only by --help or -h, after kUsage and a line break, on standard output; parsing then
// ends with kExitFinished.
constexpr const char* kHelp =
    "   or: vellora-scan --servers FILE [--hidden-shares] [--depth N] [--user TEXT] ...\n"
    "   or: vellora-scan --shares [--hidden-shares] [--share-permissions] SERVER...\n"
    "   or: vellora-scan --effective ACCOUNT [--depth N] [--json] [--csv FILE] [--xlsx FILE] "
    "[--no-rows] PATH...\n"
    "   or: vellora-scan --who [--json] [--csv FILE] [--xlsx FILE] [--no-rows] PATH\n"
    "   or: vellora-scan --history DB [--json]\n"
    "   or: vellora-scan --diff DB [OLD NEW] [--json] [--csv FILE]\n"
    "   or: vellora-scan --findings [--rules CODES] [--json] DB [BUILD]\n"
    "Prints one row per access entry of each PATH: folder, account, access type, access level,\n"
    "inheritance; texts separated by tabs, CR LF after each row, UTF-8. Status texts go to "
    "stderr.\n"
    "  PATH             an SMB folder (\\\\server\\share\\dir, //server/share/dir, "
    "smb://server/share/dir),\n"
    "                   whose server names the accounts, or a local folder; several are read in "
    "order\n"
    "  --depth N        nesting depth 0..9 (0: no limit), default 1\n"
    "  --readers N      threads that read folders ahead of the rows, 0..64 (0: one folder at a\n"
    "                   time, as the walk reports it); the output is the same for any N\n"
    "  --server-readers N  threads that read the roots of other servers and their folders ahead\n"
    "                   while one server's rows are made, 0..64 (0: one server after another);\n"
    "                   the output is the same for any N\n"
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
    "  --verbose        write each folder's status texts (current folder, folders read) to\n"
    "                   stderr. Without it a terminal shows one progress line that rewrites\n"
    "                   itself, and stderr that is no terminal gets the start, the end and the\n"
    "                   warning and error lines only\n"
    "Depth N reads each root and the folders 1 to N levels below it; hidden and system folders\n"
    "and what lies below them are left out, and symbolic links met during a local walk are\n"
    "neither read nor followed. A folder that cannot be read gets an error row and a line on\n"
    "stderr saying why; a folder the walk cannot list (after one more try over SMB) gets an\n"
    "error line on stderr, and the build ends incomplete: what lies below it is missing.\n"
    "In the tab-separated rows a control character inside a text (a tab or a line break in a\n"
    "folder name) is written as its Unicode control picture (U+2400 + code, U+2421 for DEL); the\n"
    "JSON output keeps every text exact. A byte of a local name that is not UTF-8 is written as\n"
    "that byte in the rows, and as the escape \\udcXX (XX the byte) in JSON, which Python's\n"
    "os.fsencode() turns back into the name.\n"
    "Servers and shares:\n"
    "  --shares SERVER...  list the shares of each server instead of building: one share list\n"
    "                   entry (\\\\server\\share) per line on stdout, CR LF after each,\n"
    "                   servers in the order given, shares as the server returns them; a server\n"
    "                   written \\\\server is asked as server, an empty one asks this computer.\n"
    "                   A server that cannot be asked gets a line on stderr with the reason.\n"
    "  --servers FILE   build over every share of the servers in FILE, one server per line (a\n"
    "                   server list as the window keeps it: Rich Text Format, or plain text in\n"
    "                   UTF-8, UTF-16 with its byte-order mark, or windows-1251); servers that\n"
    "                   cannot be asked get a line on stderr and the build goes on without them;\n"
    "                   a file without a server, or no server that answers, builds nothing and\n"
    "                   leaves the files of --csv and --xlsx as they were. A line is a name: the\n"
    "                   blanks around it are dropped, and one holding a blank or any of\n"
    "                   @ : ; / \\ ? # % \" * < > | is no server name and fails\n"
    "  --share-permissions  with --shares: each share with the entries of its own permissions\n"
    "                   (share, account, type, \"Полный доступ\", \"Изменение\", \"Чтение\" or\n"
    "                   \"особые разрешения\"); reading them needs administrative rights on the\n"
    "                   server: a share that refuses gets a row and a line on stderr saying so\n"
    "  --effective ACCOUNT  for each folder of the PATHs down to --depth: folder, account,\n"
    "                   effective level over the network, level from the share, level from the\n"
    "                   folder; ACCOUNT is a person's logon or display name as the domain's\n"
    "                   user list has it, whole in any letter case, else a part of exactly one\n"
    "                   (a name that fits no one or several is refused, status 66); the token\n"
    "                   is the account's groups from the directory, the well-known groups of a\n"
    "                   network logon and the server's local groups it is in\n"
    "  --who            the people with any access to PATH: folder, person, the three levels,\n"
    "                   and the entries that gave or took it; groups are expanded through every\n"
    "                   nesting level, Everyone, Authenticated Users, Domain Users and the like\n"
    "                   are named as a whole. With --csv/--xlsx both modes also write their\n"
    "                   table to files, as the matrix does (--who: folder, person, effective\n"
    "                   level, entries)\n"
    "  --hidden-shares  also list hidden shares (names with \"$\") but the drive shares (C$, D$,\n"
    "                   ...), ADMIN$, IPC$ and print$; without it no name with \"$\" is listed\n"
    "Files of the matrix (with a build; both may be given):\n"
    "  --csv FILE       also write the matrix as the window's CSV export does: UTF-16LE with its\n"
    "                   byte-order mark, CR LF, the column captions first, comma-separated; a\n"
    "                   field that begins with =, +, - or @ gets an apostrophe in front, so that\n"
    "                   no spreadsheet runs a name as a formula\n"
    "  --xlsx FILE      also write it as an Excel workbook (.xlsx): captions, then the rows, text\n"
    "                   cells; 1,048,575 rows a worksheet, more go on over further worksheets\n"
    "  --no-rows        write the rows only to those files (or to the history of --save), not\n"
    "                   to standard output\n"
    "                   Rows go to the files in build order as they are read. The files take\n"
    "                   their names when the build has finished: a cancelled build or a failed\n"
    "                   write leaves any file of that name as it was. A symbolic link is\n"
    "                   followed (the file it names is replaced); a device or a FIFO\n"
    "                   (/dev/stdout, a named pipe) is written directly. The two files must\n"
    "                   differ, however spelled.\n"
    "History of builds (a database file, one per audit):\n"
    "  --save DB        also keep the build (any build, also --servers) in DB, made when\n"
    "                   missing: its rows with the access entries behind them, when it ran, who\n"
    "                   ran it where, its roots and options, and how it ended; a build that is\n"
    "                   killed stays in DB as unfinished. A file that is no history, or one\n"
    "                   written by a newer version, is refused (status 73) and left as it is\n"
    "  --history DB     list the builds in DB, one per line: number, start and end (UTC),\n"
    "                   state, user, computer, folders, rows, roots\n"
    "  --diff DB [OLD NEW]  what changed from build OLD to build NEW (default: the last two\n"
    "                   finished builds of the same roots), one line per change: added,\n"
    "                   removed, changed (the new texts, then the old type, level and\n"
    "                   inheritance), a folder that appeared or vanished; --json: one object\n"
    "                   per change; --csv FILE: also as a CSV file like the matrix's\n"
    "  --findings       instead of rows, one line per risk found: code, folder, account, text.\n"
    "                   With DB [BUILD] as operands: in a stored build (default: the last\n"
    "                   finished one). Codes: OPEN_WRITE (write or more for Everyone,\n"
    "                   Authenticated Users, Users, Guests, Domain Users), FULL_CONTROL (for\n"
    "                   an account that is no administrator), PERSON (an entry for a user of\n"
    "                   the domain's user list, not a group; with --display-names, which reads\n"
    "                   that list), DENY, UNKNOWN_SID,\n"
    "                   INHERITANCE_CUT (no inherited entries below a folder that has entries)\n"
    "  --rules CODES    only these codes, comma-separated\n"
    "Exit status: 0 finished, 1 finished with error rows or folders that could not be listed,\n"
    "2 cancelled (Ctrl+C, SIGTERM, SIGHUP),\n"
    "3 a server could not be asked (--shares, --servers), 64 bad usage, 66 the server list file\n"
    "cannot be read, was not read whole or names no server, 73 a file of --csv or --xlsx cannot be "
    "created, 74 the output could not be\n"
    "written, 141 the reader of the output went away.\n";

// Writes "vellora-scan: PROBLEM; usage..." and returns kExitUsage, so a caller can report and end
// parsing in one return statement.
int usageError(const std::string& problem) {
    // Goes straight to stderr with fprintf because main creates its OutputChannels only after
    // parsing has succeeded.
    std::fprintf(stderr, "vellora-scan: %s; %s\n", problem.c_str(), kUsage);
    return kExitUsage;
}

// A path typed on the command line is bytes, like a name read from a folder.
std::u16string pathArgument(std::string_view arg) {
    // Only paths (operands, --csv, --xlsx, --save, --history, --diff, --servers) take this route;
    // texts such as --user, --effective and --rules are decoded as UTF-8 with fromUtf8 instead.
    std::u16string out;
    common::localNameToUtf16(arg, out);
    return out;
}

}  // namespace

// Returns -1 when main should go on to run a mode, otherwise the status to exit with: kExitUsage
// for any rejected argument or combination, kExitFinished after --help. opt may already be partly
// filled when a status is returned.
int parseOptions(int argc, char** argv, Options& opt) {
    // Set by a "--" argument. From then on every argument is an operand, even one that starts with
    // '-': "vellora-scan -- --depth" reads a folder named "--depth".
    bool optionsEnded = false;
    // An empty argument is still stored as an operand; this flag lets each mode decide later. Most
    // modes refuse it, --shares allows it, and with --servers it already fails because paths is
    // then non-empty.
    bool emptyOperand = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Captures i by reference. When the value is the next argument, it advances i so the loop
        // skips that value: "--depth 3" uses two arguments, "--depth=3" uses one. A name followed
        // by anything other than '=' (e.g. "--depthx") returns 0, falls through the chain and ends
        // as an unknown option.
        auto valueOf = [&](std::string_view name, std::string& value) -> int {
            // --name VALUE or --name=VALUE; 1 matched, 0 not this option, -1 value missing.
            if (arg == name) {
                // The option was the last argument, so no value follows; each caller turns -1 into
                // its own "needs ..." message.
                if (i + 1 >= argc) return -1;
                // The next argument is taken whatever it looks like: "--user --json" sets user to
                // "--json" and does not set json.
                value = argv[++i];
                return 1;
            }
            // "--csv=" matches here with an empty value. The callers that forbid empty values
            // check value.empty() separately.
            if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                arg[name.size()] == '=') {
                value = std::string(arg.substr(name.size() + 1));
                return 1;
            }
            return 0;
        };
        // A lone "-" counts as an operand, not an option. Any other argument with a leading '-' is
        // an option; single-dash forms other than -h are therefore unknown.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            // An empty argument (an unset variable in a script) would read the root.
            emptyOperand = emptyOperand || arg.empty();
            // Every mode reads its operands from paths: folders for a build, server names for
            // --shares, build numbers for --diff, and a database and build for --findings DB.
            opt.paths.push_back(pathArgument(arg));
            continue;
        }
        std::string value;
        // Assigned inside the else-if conditions below, so each value option both tests for a
        // match and keeps valueOf's result for its error checks.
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
        } else if (arg == "--verbose") {
            opt.verbose = true;
        } else if (arg == "--share-permissions") {
            opt.sharePermissions = true;
        } else if (arg == "--who") {
            opt.who = true;
        } else if ((r = valueOf("--effective", value)) != 0) {
            if (r < 0 || value.empty()) return usageError("--effective needs an account");
            opt.effective = common::fromUtf8(value);
        } else if (arg == "--shares") {
            opt.shares = true;
        } else if (arg == "--hidden-shares") {
            opt.hiddenShares = true;
        } else if ((r = valueOf("--servers", value)) != 0) {
            if (r < 0 || value.empty()) return usageError("--servers needs a server list file");
            opt.serversFile = pathArgument(value);
        } else if ((r = valueOf("--depth", value)) != 0) {
            if (r < 0) return usageError("--depth needs a value from 0 to 9");
            // Exactly one digit is accepted: "7" is taken, while "10" and "07" are refused because
            // of their length. 0 means no depth limit, as the help says.
            if (value.size() != 1 || value[0] < '0' || value[0] > '9')
                return usageError("--depth takes a value from 0 to 9, not '" + value + "'");
            opt.depth = value[0] - '0';
        } else if ((r = valueOf("--readers", value)) != 0) {
            if (r < 0) return usageError("--readers needs a value from 0 to 64");
            // At most two digit characters are allowed before stoi, so stoi can neither throw nor
            // overflow. "64" passes, "65" fails the range test, "100" fails the length test, and
            // "07" is read as 7.
            const bool digits = !value.empty() && value.size() <= 2 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || std::stoi(value) > 64)
                return usageError("--readers takes a value from 0 to 64, not '" + value + "'");
            // main replaces the default read-ahead worker count only when this is 0 or more.
            opt.readers = std::stoi(value);
        } else if ((r = valueOf("--server-readers", value)) != 0) {
            if (r < 0) return usageError("--server-readers needs a value from 0 to 64");
            const bool digits = !value.empty() && value.size() <= 2 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || std::stoi(value) > 64)
                return usageError("--server-readers takes a value from 0 to 64, not '" + value +
                                  "'");
            // As with --readers, main uses this only when it is 0 or more.
            opt.serverReaders = std::stoi(value);
        } else if ((r = valueOf("--user", value)) != 0) {
            if (r < 0) return usageError("--user needs a user or group name");
            opt.user = common::fromUtf8(value);
        } else if ((r = valueOf("--csv", value)) != 0) {
            if (r < 0 || value.empty()) return usageError("--csv needs a file name");
            opt.csvFile = pathArgument(value);
        } else if ((r = valueOf("--xlsx", value)) != 0) {
            if (r < 0 || value.empty()) return usageError("--xlsx needs a file name");
            opt.xlsxFile = pathArgument(value);
        } else if ((r = valueOf("--save", value)) != 0) {
            if (r < 0 || value.empty()) return usageError("--save needs a database file");
            opt.saveFile = pathArgument(value);
        } else if ((r = valueOf("--history", value)) != 0) {
            if (r < 0 || value.empty()) return usageError("--history needs a database file");
            opt.historyFile = pathArgument(value);
        } else if ((r = valueOf("--diff", value)) != 0) {
            if (r < 0 || value.empty()) return usageError("--diff needs a database file");
            opt.diffFile = pathArgument(value);
        } else if (arg == "--findings") {
            opt.findings = true;
        } else if ((r = valueOf("--rules", value)) != 0) {
            if (r < 0 || value.empty()) return usageError("--rules needs finding codes");
            // The text is kept as given for the findings rules. It is parsed here only so that an
            // unknown code stops the program before any work starts; the parsed set is then
            // discarded.
            opt.rules = common::fromUtf8(value);
            std::set<std::u16string> codes;
            std::u16string bad;
            // On failure, bad holds the first code that is not recognised, and the message quotes
            // it.
            if (!history::FindingRules::parseCodes(opt.rules, codes, bad))
                return usageError("--rules: unknown code '" + common::toUtf8(bad) + "'");
        } else if (arg == "--no-rows") {
            opt.noRows = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s\n%s", kUsage, kHelp);
            // Without the flush check, a help text lost to a closed pipe or a full disk would
            // still exit 0; the failure is passed to endOnOutputError with errno.
            if (std::fflush(stdout) != 0) endOnOutputError(errno, "standard output");
            return kExitFinished;
        } else {
            // Anything else with a leading '-' ends parsing here, even if valid options follow it.
            return usageError("unknown option '" + std::string(arg) + "'");
        }
    }
    // From here on each branch returns, so the checks further down apply only to the modes not yet
    // handled.
    const bool historyMode = !opt.historyFile.empty() || !opt.diffFile.empty();
    if (historyMode) {
        if (!opt.historyFile.empty() && !opt.diffFile.empty())
            return usageError("--history and --diff exclude each other");
        // These modes read an existing database. Options that build, scan servers or write a
        // workbook make no sense with them; --json is allowed with both, and --csv with --diff
        // only.
        if (opt.listServers || opt.shares || !opt.serversFile.empty() || !opt.saveFile.empty() ||
            opt.findings || !opt.xlsxFile.empty() || emptyOperand)
            return usageError("--history and --diff read a database and build nothing");
        // --history lists builds and takes neither operands nor files.
        if (!opt.historyFile.empty() && (!opt.paths.empty() || !opt.csvFile.empty() || opt.noRows))
            return usageError("--history takes no PATH, --csv or --no-rows");
        // Here only --diff is left, and --csv is the only file it writes, so --no-rows without it
        // would leave the changes nowhere.
        if (opt.noRows && opt.csvFile.empty()) return usageError("--no-rows needs --csv");
        if (!opt.diffFile.empty()) {
            // --diff takes either no operands (main picks the builds) or exactly two, OLD then
            // NEW.
            if (opt.paths.size() == 1 || opt.paths.size() > 2)
                return usageError("--diff takes two build numbers or none");
            // A build number is 1 to 18 decimal digits, so even the largest one,
            // 999999999999999999, fits a signed 64-bit integer.
            for (const auto& n : opt.paths)
                if (n.empty() || n.size() > 18 || n.find_first_not_of(u"0123456789") != n.npos)
                    return usageError("--diff: '" + common::toUtf8(n) + "' is no build number");
        }
        return -1;
    }
    // --findings is the only consumer of --rules, so --rules alone is refused.
    if (!opt.rules.empty() && !opt.findings) return usageError("--rules needs --findings");
    // --list-servers prints the domain's servers and nothing else; any operand or build option
    // given with it is refused.
    if (opt.listServers) {
        if (opt.shares || !opt.serversFile.empty() || !opt.paths.empty() || emptyOperand)
            return usageError("--list-servers takes no PATH, --shares or --servers");
        if (!opt.saveFile.empty() || opt.findings)
            return usageError("--list-servers builds nothing to save or check");
        return -1;
    }

    // Share permissions are read only while listing shares.
    if (opt.sharePermissions && !opt.shares)
        return usageError("--share-permissions needs --shares");
    // --effective and --who work on given folders; server lists, user filters, saving and findings
    // belong to the matrix build and are refused here.
    if (!opt.effective.empty() || opt.who) {
        if (!opt.effective.empty() && opt.who)
            return usageError("--effective and --who exclude each other");
        if (opt.shares || !opt.serversFile.empty() || !opt.user.empty() || !opt.saveFile.empty() ||
            opt.findings)
            return usageError(
                "--effective and --who take folders and --depth, --json, --csv, --xlsx, "
                "--no-rows only");
        // In these modes the rows can go to a file but not to a history database, so --no-rows
        // needs --csv or --xlsx.
        if (opt.noRows && opt.csvFile.empty() && opt.xlsxFile.empty())
            return usageError("--no-rows needs --csv or --xlsx");
        if (emptyOperand) return usageError("an empty folder was given");
        if (opt.paths.empty()) return usageError("no folder given");
        // --effective may take several folders; --who takes exactly one.
        if (opt.who && opt.paths.size() != 1) return usageError("--who takes one folder");
        return -1;
    }
    // In this mode the operands are server names. Unlike the other modes, an empty operand is not
    // refused here.
    if (opt.shares) {
        // An empty server asks this computer, as an empty line of the server list does.
        if (!opt.serversFile.empty())
            return usageError("--shares and --servers exclude each other");
        if (opt.json) return usageError("--json applies to the rows of a build, not to --shares");
        if (opt.paths.empty()) return usageError("no server given");
        // --shares lists shares and builds no matrix, so none of the build outputs apply to it.
        if (!opt.saveFile.empty() || opt.findings)
            return usageError("--save and --findings apply to a build, not to --shares");
        if (!opt.csvFile.empty() || !opt.xlsxFile.empty() || opt.noRows)
            return usageError("--csv, --xlsx and --no-rows write the rows of a build, not shares");
        return -1;
    }
    // The rows must go somewhere: a file, or the history of --save.
    if (opt.noRows && opt.csvFile.empty() && opt.xlsxFile.empty() && opt.saveFile.empty())
        return usageError("--no-rows needs --csv, --xlsx or --save");
    // This only compares the spellings as typed. MatrixFiles::open later catches the same file
    // under other spellings (links, "./a" against "a") through sameOutputFile.
    if (!opt.csvFile.empty() && opt.csvFile == opt.xlsxFile)
        return usageError("--csv and --xlsx name the same file");
    // --shares has already returned above, so a build reaching this point needs --servers for
    // --hidden-shares to mean anything.
    if (opt.hiddenShares && opt.serversFile.empty())
        return usageError("--hidden-shares needs --shares or --servers");
    // The roots come from the server list file, so no PATH is allowed. An empty operand is caught
    // here as well, since it was added to paths.
    if (!opt.serversFile.empty()) {
        if (!opt.paths.empty())
            return usageError("--servers builds over the servers' shares: no PATH");
        return -1;
    }
    // An empty folder argument is refused rather than passed on to the walk as a folder.
    if (emptyOperand) return usageError("an empty folder was given");
    if (opt.paths.empty()) return usageError("no folder given");
    // A plain build over paths. Whether --findings operands name a stored database instead of
    // folders is decided later by findingsOfStoredBuild, not here.
    return -1;
}

}  // namespace vellora::cli
