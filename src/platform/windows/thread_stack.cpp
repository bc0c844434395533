#include "platform/thread_stack.h"

namespace vellora::platform {

// The threads' stack size is fixed by the executable's header here (the linker's --stack).
void reserveDeepThreadStacks() {}

}  // namespace vellora::platform
