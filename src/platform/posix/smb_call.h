#pragma once
// The gate every libsmbclient call passes, each thread's own context, and the process's
// connection lock.
extern "C" {
#include <libsmbclient.h>
}

#include <optional>

#include "common/mutex.h"

namespace vellora::platform::posix {

// Setting up a connection is not safe on two threads at once: Samba resolves the server's name
// through its cache files (tdb), whose locks are per process, and Kerberos set-up shares state
// too; two threads doing it at once deadlock or free the same memory twice.
common::Mutex& connectionMutex();

// Holds the process's connection lock for its life.
class SCOPED_CAPABILITY ConnectionLock {
  public:
    ConnectionLock() ACQUIRE(connectionMutex()) { connectionMutex().lock(); }
    ~ConnectionLock() RELEASE() { connectionMutex().unlock(); }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;
};

// One use of libsmbclient (one or more calls) on the calling thread's context, which is created
// on first use with the signed-in user's Kerberos ticket (never a password prompt) and a bounded
// time-out. libsmbclient contexts are not thread-safe, so every thread gets its own; it is freed
// when the thread ends. Every call into the library is made while an SmbCall lives: making or
// freeing a context changes the library's global state, and waits until no call runs.
//
// Each context's look-up of its cached connections is watched: when the library finds none (the
// first call to a server or share, a connection the server dropped, the second connection that
// names accounts), it is about to connect, and the thread's outermost SmbCall takes a
// ConnectionLock, held until that call ends (a reconnect can happen anywhere inside one). Calls
// over connections already made run alongside each other.
class SmbCall {
  public:
    SmbCall();
    ~SmbCall();  // keeps errno; lets go of the connection lock when this call took it
    SmbCall(const SmbCall&) = delete;
    SmbCall& operator=(const SmbCall&) = delete;
    // nullptr when the context could not be made.
    SMBCCTX* context() const { return ctx_; }

  private:
    SMBCCTX* ctx_ = nullptr;
    bool outermost_ = false;
    std::optional<ConnectionLock> connection_;  // the outermost call's, once it connects
};

// Drops every connection the calling thread's context holds: the next call connects afresh.
void forgetConnections();

}  // namespace vellora::platform::posix
