#include "platform/posix/smb_thread_functions.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <unordered_set>

#include "common/mutex.h"

namespace vellora::platform::posix {
namespace {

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
    common::Mutex mutex;
    std::unordered_set<pthread_mutex_t*> made GUARDED_BY(mutex);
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
            common::MutexLock guard(sambaLocks().mutex);
            sambaLocks().made.insert(m);
        }
        *lock = m;
        return 0;
    },
    [](void* lock, const char*) {
        auto* m = static_cast<pthread_mutex_t*>(lock);
        {
            common::MutexLock guard(sambaLocks().mutex);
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

const bool kThreadsRegistered = registerThreadFunctions();

}  // namespace

bool smbThreadsSupported() {
    return kThreadsRegistered;
}

}  // namespace vellora::platform::posix
