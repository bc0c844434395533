#include "platform/posix/smb_call.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/posix/smb_context.h"
#include "platform/posix/smb_credentials.h"

namespace vellora::platform::posix {
namespace {

// Making or freeing a context changes the library's global state (its settings and logging, its
// count of contexts, which frees every global when it drops to none), which no call of another
// thread may use meanwhile: calls wait while a context is made or freed, and that waits for the
// calls under way. A thread's calls may nest.
struct Gate {
    common::Mutex mutex;
    common::CondVar changed;
    int calls GUARDED_BY(mutex) = 0;
    bool changing GUARDED_BY(mutex) = false;
    int contexts = 0;  // alive, made by us; changed only by the thread that is changing
};

Gate& gate() {
    static Gate* const g = new Gate;  // outlives every thread's context
    return *g;
}

thread_local int callDepth = 0;
// The connection lock of the thread's outermost SmbCall, taken when it connects.
thread_local std::optional<ConnectionLock>* callConnection = nullptr;

// The library's own look-up of a context's cached connections, the same for every context.
std::atomic<smbc_get_cached_srv_fn> libraryCachedServer{nullptr};

// Before every operation the library looks for a cached connection to the server and share, and
// connects when it finds none: from then on until the thread's outermost call ends, it connects
// under the lock.
SMBCSRV* cachedServerOrConnect(SMBCCTX* ctx, const char* server, const char* share,
                               const char* workgroup, const char* user) {
    SMBCSRV* found = libraryCachedServer.load()(ctx, server, share, workgroup, user);
    if (!found && callConnection && !*callConnection) callConnection->emplace();
    return found;
}

template <typename F>
void exclusively(F&& f) {
    Gate& g = gate();
    {
        common::MutexLock lock(g.mutex);
        g.changed.wait(g.mutex, [&]() REQUIRES(g.mutex) { return !g.changing; });
        g.changing = true;
        g.changed.wait(g.mutex, [&]() REQUIRES(g.mutex) { return g.calls == 0; });
    }
    struct Reopen {
        Gate& g;
        ~Reopen() {
            common::MutexLock lock(g.mutex);
            g.changing = false;
            g.changed.notify_all();
        }
    } reopen{g};
    f();
}

struct ContextDeleter {
    void operator()(SMBCCTX* ctx) const {
        if (!ctx) return;
        exclusively([ctx] {
            smbc_free_context(ctx, 1);
            --gate().contexts;
        });
    }
};

std::unique_ptr<SMBCCTX, ContextDeleter> makeContext() {
    // Asked here so that every program that calls Samba links the registration, which runs while
    // the program starts.
    (void)smbThreadsSupported();
    SMBCCTX* made = nullptr;
    exclusively([&made] {
        SMBCCTX* ctx = smbc_new_context();
        if (!ctx) return;
        // The library's own settings are global: set when the first context is made, and again
        // after the last was freed (which resets them).
        const bool first = gate().contexts == 0;
        // The library logs (at level 0, too: "Kerberos auth ... not possible") to standard output
        // by default, where the command line writes its rows.
        if (first) {
            smbc_setDebug(ctx, 0);
            smbc_setOptionDebugToStderr(ctx, 1);
        }
        smbc_setOptionUseKerberos(ctx, 1);
        smbc_setOptionFallbackAfterKerberos(ctx, 0);
        smbc_setOptionUseCCache(ctx, 1);
        smbc_setOptionNoAutoAnonymousLogin(ctx, 1);
        smbc_setTimeout(ctx, kSmbTimeoutMs);
        smbc_setFunctionAuthDataWithContext(ctx, ticketCredentials);
        libraryCachedServer.store(smbc_getFunctionGetCachedServer(ctx));
        smbc_setFunctionGetCachedServer(ctx, cachedServerOrConnect);
        if (const char* conf = std::getenv("VELLORA_SMB_CONF"); first && conf && *conf)
            smbc_setConfiguration(ctx, conf);
        if (!smbc_init_context(ctx)) {
            smbc_free_context(ctx, 0);
            return;
        }
        ++gate().contexts;
        made = ctx;
    });
    return std::unique_ptr<SMBCCTX, ContextDeleter>(made);
}

}  // namespace

common::Mutex& connectionMutex() {
    static common::Mutex* const m = new common::Mutex;  // outlives every thread
    return *m;
}

SmbCall::SmbCall() {
    // Made before the call counts as under way: making it waits for the calls under way.
    thread_local std::unique_ptr<SMBCCTX, ContextDeleter> ctx = makeContext();
    ctx_ = ctx.get();
    // Nested scopes neither count nor wait: waiting for a changer, which waits for the outer
    // scope to end, would deadlock.
    if (callDepth++ > 0) return;
    outermost_ = true;
    callConnection = &connection_;
    Gate& g = gate();
    common::MutexLock lock(g.mutex);
    g.changed.wait(g.mutex, [&]() REQUIRES(g.mutex) { return !g.changing; });
    ++g.calls;
}

SmbCall::~SmbCall() {
    --callDepth;
    if (!outermost_) return;
    const int error = errno;  // the call's, for its caller
    // Before the call stops counting: a context change never waits for a connection.
    callConnection = nullptr;
    connection_.reset();
    Gate& g = gate();
    {
        common::MutexLock lock(g.mutex);
        if (--g.calls == 0) g.changed.notify_all();
    }
    errno = error;
}

void forgetConnections() {
    SmbCall call;
    if (SMBCCTX* ctx = call.context()) smbc_getFunctionPurgeCachedServers(ctx)(ctx);
}

}  // namespace vellora::platform::posix
