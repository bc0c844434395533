#include "platform/posix/smb_context.h"

#include <dlfcn.h>
#include <krb5.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "common/utf.h"

namespace vellora::platform::posix {
namespace {

// The user part of the default principal in the Kerberos ticket cache, or empty without a ticket.
std::string ticketUser() {
    std::string user;
    krb5_context kctx = nullptr;
    if (krb5_init_context(&kctx) != 0) return user;
    krb5_ccache cache = nullptr;
    krb5_principal principal = nullptr;
    if (krb5_cc_default(kctx, &cache) == 0) {
        if (krb5_cc_get_principal(kctx, cache, &principal) == 0) {
            char* name = nullptr;
            if (krb5_unparse_name_flags(kctx, principal, KRB5_PRINCIPAL_UNPARSE_NO_REALM, &name) ==
                0) {
                user = name;
                krb5_free_unparsed_name(kctx, name);
            }
            krb5_free_principal(kctx, principal);
        }
        krb5_cc_close(kctx, cache);
    }
    krb5_free_context(kctx);
    return user;
}

// No password of our own: the Kerberos ticket proves who we are, and an empty password keeps
// libsmbclient from ever asking for one. The user name must not be empty, though, or libsmbclient
// takes the connection for an anonymous one and never offers the ticket.
void ticketCredentials(SMBCCTX*, const char*, const char*, char*, int, char* user, int userLen,
                       char* pass, int) {
    if (pass) pass[0] = '\0';
    if (user && userLen > 0 && user[0] == '\0') {
        std::string name = ticketUser();
        if (name.empty()) name = "guest";
        std::strncpy(user, name.c_str(), static_cast<size_t>(userLen) - 1);
        user[userLen - 1] = '\0';
    }
}

// Making or freeing a context changes the library's global state (its settings and logging, its
// count of contexts, which frees every global when it drops to none), which no call of another
// thread may use meanwhile: calls wait while a context is made or freed, and that waits for the
// calls under way. A thread's calls may nest.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool changing = false;
    int contexts = 0;  // alive, made by us
};

Gate& gate() {
    static Gate* const g = new Gate;  // outlives every thread's context
    return *g;
}

thread_local int callDepth = 0;

std::mutex& connectMutex() {
    static std::mutex* const m = new std::mutex;  // outlives every thread
    return *m;
}

thread_local bool connecting = false;  // this thread holds the connection lock

// The library's own look-up of a context's cached connections, the same for every context.
std::atomic<smbc_get_cached_srv_fn> libraryCachedServer{nullptr};

// Before every operation the library looks for a cached connection to the server and share, and
// connects when it finds none: from then on until the thread's outermost call ends, it connects
// under the lock.
SMBCSRV* cachedServerOrConnect(SMBCCTX* ctx, const char* server, const char* share,
                               const char* workgroup, const char* user) {
    SMBCSRV* found = libraryCachedServer.load()(ctx, server, share, workgroup, user);
    if (!found && !connecting) {
        connectMutex().lock();
        connecting = true;
    }
    return found;
}

template <typename F>
void exclusively(F&& f) {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.changed.wait(lock, [&] { return !g.changing; });
    g.changing = true;
    g.changed.wait(lock, [&] { return g.calls == 0; });
    lock.unlock();
    struct Reopen {
        Gate& g;
        ~Reopen() {
            std::lock_guard lock(g.mutex);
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

// Samba keeps a stack of memory frames that each call pushes and pops. Without thread functions
// registered it is one stack for the whole process, and two threads using contexts of their own
// at once tear it apart; with them each thread has its own. libsmbclient's own registration call
// (smbc_thread_posix) is not exported by every build, the function it calls (in libsamba-util,
// which libsmbclient loads) is: whichever is there is looked up. This must happen before Samba's
// first call in the process, so it runs while the program starts.
struct SambaThreadFunctions {
    int (*createMutex)(const char* name, void** lock, const char* location);
    void (*destroyMutex)(void* lock, const char* location);
    int (*lockMutex)(void* lock, int lockType, const char* location);
    int (*createTls)(const char* name, void** key, const char* location);
    void (*destroyTls)(void** key, const char* location);
    int (*setTls)(void* key, const void* value, const char* location);
    void* (*getTls)(void* key, const char* location);
};

constexpr int kSambaUnlock = 2;

// Samba makes its locks once and keeps them for the life of the process: they are held here too,
// so that nothing made for it is unreachable at exit.
struct SambaLocks {
    std::mutex mutex;
    std::unordered_set<pthread_mutex_t*> made;
};

SambaLocks& sambaLocks() {
    static SambaLocks* const locks = new SambaLocks;  // outlives every thread
    return *locks;
}

const SambaThreadFunctions kPthreadFunctions = {
    [](const char*, void** lock, const char*) -> int {
        auto* m = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
        if (!m) return ENOMEM;
        pthread_mutex_init(m, nullptr);
        {
            std::lock_guard guard(sambaLocks().mutex);
            sambaLocks().made.insert(m);
        }
        *lock = m;
        return 0;
    },
    [](void* lock, const char*) {
        auto* m = static_cast<pthread_mutex_t*>(lock);
        {
            std::lock_guard guard(sambaLocks().mutex);
            sambaLocks().made.erase(m);
        }
        pthread_mutex_destroy(m);
        std::free(m);
    },
    [](void* lock, int lockType, const char*) -> int {
        auto* m = static_cast<pthread_mutex_t*>(lock);
        return lockType == kSambaUnlock ? pthread_mutex_unlock(m) : pthread_mutex_lock(m);
    },
    [](const char*, void** key, const char*) -> int {
        auto* k = static_cast<pthread_key_t*>(std::malloc(sizeof(pthread_key_t)));
        if (!k) return ENOMEM;
        if (int rc = pthread_key_create(k, nullptr); rc != 0) {
            std::free(k);
            return rc;
        }
        *key = k;
        return 0;
    },
    [](void** key, const char*) {
        if (*key) {
            pthread_key_delete(*static_cast<pthread_key_t*>(*key));
            std::free(*key);
            *key = nullptr;
        }
    },
    // Samba asks for a value before it has made the key (it then makes the key and sets it).
    [](void* key, const void* value, const char*) -> int {
        return key ? pthread_setspecific(*static_cast<pthread_key_t*>(key), value) : EINVAL;
    },
    [](void* key, const char*) -> void* {
        return key ? pthread_getspecific(*static_cast<pthread_key_t*>(key)) : nullptr;
    },
};

bool registerThreadFunctions() {
    if (auto posix = reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, "smbc_thread_posix"))) {
        posix();
        return true;
    }
    using SetFunctions = int (*)(const SambaThreadFunctions*);
    if (auto set = reinterpret_cast<SetFunctions>(dlsym(RTLD_DEFAULT, "smb_thread_set_functions")))
        return set(&kPthreadFunctions) == 0;
    return false;
}

const bool threadsRegistered = registerThreadFunctions();

}  // namespace

bool smbThreadsSupported() {
    return threadsRegistered;
}

SmbCall::SmbCall() {
    // Made before the call counts as under way: making it waits for the calls under way.
    thread_local std::unique_ptr<SMBCCTX, ContextDeleter> ctx = makeContext();
    ctx_ = ctx.get();
    if (callDepth++ > 0) return;
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.changed.wait(lock, [&] { return !g.changing; });
    ++g.calls;
}

SmbCall::~SmbCall() {
    if (--callDepth > 0) return;
    const int error = errno;  // the call's, for its caller
    if (connecting) {
        connecting = false;
        connectMutex().unlock();
    }
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        if (--g.calls == 0) g.changed.notify_all();
    }
    errno = error;
}

void forgetConnections() {
    SmbCall call;
    if (SMBCCTX* ctx = call.context()) smbc_getFunctionPurgeCachedServers(ctx)(ctx);
}

bool lostConnection(int error) {
    switch (error) {
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
        case ENOTCONN:
        case ENETRESET:
            return true;
        default:
            return false;
    }
}

std::string smbUrl(std::u16string_view path) {
    // Doubled separators fold away: some servers refuse an empty path component.
    const std::u16string unc = common::toUncForm(path);
    std::u16string_view rest =
        std::u16string_view(unc).substr(std::min<std::size_t>(2, unc.size()));
    std::string out = "smb://";
    std::string utf8 = common::toUtf8(rest);
    static const char hex[] = "0123456789ABCDEF";
    for (char c : utf8) {
        if (c == '\\') {
            out.push_back('/');
        } else if (c == '%' || c == '?' || c == '#' || c == '@' || c == ':' || c == ';' ||
                   c == '"') {
            // libsmbclient reads "user@", "host:port", "workgroup;" and "?options" in a URL,
            // and quotes group text; it decodes %XX in every part once it has split the URL.
            out.push_back('%');
            out.push_back(hex[(static_cast<unsigned char>(c) >> 4) & 0xF]);
            out.push_back(hex[static_cast<unsigned char>(c) & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace vellora::platform::posix
