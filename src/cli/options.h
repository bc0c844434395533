#pragma once
#include <string>
#include <vector>

namespace vellora::cli {

struct Options {
    int depth = 1;
    int readers = -1;  // --readers: threads reading folders ahead; -1: the build's own choice
    // --server-readers: threads reading other servers' roots ahead; -1: the build's own choice
    int serverReaders = -1;
    std::u16string user;
    bool skipSystem = false;
    bool displayNames = false;
    bool json = false;         // JSON Lines instead of tab-separated rows
    bool verbose = false;      // every folder's status texts on standard error
    bool listServers = false;  // the domain's servers instead of a build
    // The roots; with --shares, the servers.
    std::vector<std::u16string> paths;
    // Servers and shares: --shares lists the shares of the servers given instead of building;
    // --servers FILE builds over every share of the servers the file names.
    bool shares = false;
    bool sharePermissions = false;  // --share-permissions: with --shares, each share's descriptor
    // Effective access: --effective ACCOUNT (that person's level on every folder of the PATHs),
    // --who (the people with any access to the one PATH).
    std::u16string effective;
    bool who = false;
    bool hiddenShares = false;
    std::u16string serversFile;
    // Exports: the built matrix also goes to these files, as the window exports it (--no-rows:
    // only there, not to standard output).
    std::u16string csvFile;
    std::u16string xlsxFile;
    bool noRows = false;
    // The history of builds: --save keeps the build in a database; --history lists its builds,
    // --diff compares two of them (the operands: their numbers), --findings flags risky access in
    // the build (or, with a database as operand, in a stored build).
    std::u16string saveFile;
    std::u16string historyFile;
    std::u16string diffFile;
    bool findings = false;
    std::u16string rules;  // --rules: the finding codes to run, comma-separated; empty: all
};

// Returns an exit status when the program must end now (bad usage: 64 with one line on standard
// error; --help: 0), or -1 when the options are sound.
int parseOptions(int argc, char** argv, Options& options);

}  // namespace vellora::cli
