#include "platform/thread_stack.h"

#include <pthread.h>

#include <cstddef>

namespace vellora::platform {

void reserveDeepThreadStacks() {
    // 64 MiB: about 40,000 levels of the walk (more than a 32,767-character path can have), and
    // still over 25,000 in a build whose frames AddressSanitizer makes larger.
    constexpr std::size_t kStackBytes = std::size_t{64} << 20;
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0) return;
    std::size_t current = 0;
    if (pthread_attr_getstacksize(&attr, &current) == 0 && current < kStackBytes &&
        pthread_attr_setstacksize(&attr, kStackBytes) == 0)
        pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
}

}  // namespace vellora::platform
