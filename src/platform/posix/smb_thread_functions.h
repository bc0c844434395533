#pragma once

namespace vellora::platform::posix {

// Whether threads may use libsmbclient at the same time, each with its own context: Samba's
// thread functions were registered while the program started, before Samba's first call. When
// not, only one thread at a time may.
bool smbThreadsSupported();

}  // namespace vellora::platform::posix
