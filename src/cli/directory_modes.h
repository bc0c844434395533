#pragma once
#include "cli/options.h"
#include "cli/output_channel.h"
#include "directory/user_list.h"

// vellora-scan and the domain's directory: the servers of the domain, and the user list behind
// --display-names and --user, read as the window reads them.
namespace vellora::cli {

// --list-servers: every computer of the signed-in user's domain that runs a server system, one
// name per line, sorted as the window's directory button sorts them. Returns the exit status:
// 0, or kExitServersFailed with the window's failure message on standard error.
int runServerList(OutputChannel& rows, OutputChannel& status);

// Loads the domain's user list into `users` when the options need it, as the window does: a user
// or group to look for (the user field) or display names (the option ticked). A failed load says
// so on standard error with the window's message; the build then goes on without the list.
void loadUserList(const Options& options, directory::UserList& users, OutputChannel& status);

}  // namespace vellora::cli
