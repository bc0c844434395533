#pragma once
// libsmbclient plumbing shared by the SMB backends (folder listing, security descriptors, shares).
extern "C" {
#include <libsmbclient.h>
}

#include <string>
#include <string_view>

#include "common/path_text.h"

namespace vellora::platform::posix {

// Whether threads may use libsmbclient at the same time, each with its own context. When not,
// only one thread at a time may.
bool smbThreadsSupported();

// One use of libsmbclient (one or more calls) on the calling thread's context, which is created
// on first use with the signed-in user's Kerberos ticket (never a password prompt) and a bounded
// time-out. libsmbclient contexts are not thread-safe, so every thread gets its own; it is freed
// when the thread ends. Every call into the library is made while an SmbCall lives: making or
// freeing a context changes the library's global state, and waits until no call runs.
//
// Setting up a connection is not safe on two threads at once: Samba resolves the server's name
// through its cache files (tdb), whose locks are per process, and Kerberos set-up shares state
// too; two threads doing it at once deadlock or free the same memory twice. Each context's
// look-up of its cached connections is watched: when the library finds none (the first call to a
// server or share, a connection the server dropped, the second connection that names accounts),
// it is about to connect, and the thread takes the process's connection lock, held until its
// outermost SmbCall ends. Calls over connections already made run alongside each other.
class SmbCall {
  public:
    SmbCall();
    ~SmbCall();  // keeps errno; lets go of the connection lock when this thread took it
    SmbCall(const SmbCall&) = delete;
    SmbCall& operator=(const SmbCall&) = delete;
    // nullptr when the context could not be made.
    SMBCCTX* context() const { return ctx_; }

  private:
    SMBCCTX* ctx_ = nullptr;
};

// Drops every connection the calling thread's context holds: the next call connects afresh.
void forgetConnections();

// \\server\share\dir (or //server/share/dir, smb://server/share/dir) -> smb://server/share/dir,
// UTF-8, with the characters libsmbclient would take as URL syntax escaped.
std::string smbUrl(std::u16string_view path);

using common::isSmbPath;

// Whether a failed call lost its connection to the server (reset, closed, broken): the same call
// made once more gets a new connection and may well succeed.
bool lostConnection(int error);

// Time-out of one SMB operation, in milliseconds.
inline constexpr int kSmbTimeoutMs = 10000;

}  // namespace vellora::platform::posix
