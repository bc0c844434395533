#include "platform/thread_stack.h"

namespace vellora::platform {

// Threads take the stack size the executable's header names (vellora-scan links with --stack).
void reserveDeepThreadStacks() {}

}  // namespace vellora::platform
