#pragma once
#include <string>
#include <vector>

namespace vellora::cli {

struct Options {
    int depth = 1;
    std::u16string user;
    bool skipSystem = false;
    bool displayNames = false;
    bool json = false;  // JSON Lines instead of tab-separated rows
    bool listServers = false;  // the domain's servers instead of a build
    std::vector<std::u16string> paths;
};

// Returns an exit status when the program must end now (bad usage: 64 with one line on standard
// error; --help: 0), or -1 when the options are sound.
int parseOptions(int argc, char** argv, Options& options);

}  // namespace vellora::cli
