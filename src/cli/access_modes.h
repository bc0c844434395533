#pragma once
// vellora-scan's effective-access modes: --effective ACCOUNT PATH..., --who PATH, and the share
// permissions of --shares --share-permissions.
#include <csignal>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/output_channel.h"

namespace vellora::cli {

int runEffective(const Options& options, OutputChannel& rows, OutputChannel& status,
                 const volatile sig_atomic_t& interrupted);
int runWho(const Options& options, OutputChannel& rows, OutputChannel& status,
           const volatile sig_atomic_t& interrupted);
// Each share (\\server\share) with the entries of its own descriptor; a share whose permissions
// the server would not give gets one row saying so and a line on stderr. True when every share
// could be read.
bool writeSharePermissions(const std::vector<std::u16string>& shares, OutputChannel& rows,
                           OutputChannel& status);

}  // namespace vellora::cli
