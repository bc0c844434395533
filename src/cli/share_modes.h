#pragma once
#include <signal.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/output_channel.h"
#include "common/event_loop_dispatcher.h"

// vellora-scan's servers and shares: --shares lists the shares of servers, --servers FILE builds
// the matrix over every share of the servers a server list file names.
namespace vellora::cli {

// --shares SERVER...: the share list entries of each server in order, one per line on standard
// output (as the window's share list shows them, with the same hidden-share rule); each server
// that cannot be asked gets a line on standard error with the reason. Returns the exit status: 0,
// kExitServersFailed when a server failed, kExitCancelled on an interrupt.
int runShareList(const Options& options, common::EventLoopDispatcher& loop, OutputChannel& rows,
                 OutputChannel& status, const volatile sig_atomic_t& interrupted);

// The share list of a server list file, as "Получить список расшаренных папок" fills it.
struct ServerFileShares {
    int exitStatus = -1;  // >= 0: the program ends with it (the file cannot be read, interrupt)
    std::vector<std::u16string> entries;
    bool anyServerFailed = false;
};

// --servers FILE: reads the file as the window reads a server list (Rich Text Format or plain
// text) and asks its servers one after the other; failing servers get a line on standard error.
ServerFileShares sharesOfServerFile(const Options& options, common::EventLoopDispatcher& loop,
                                    OutputChannel& status,
                                    const volatile sig_atomic_t& interrupted);

}  // namespace vellora::cli
