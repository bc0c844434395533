#pragma once
// Listing the shared folders of a server. Standard C++ only: the core includes this header; the
// implementation lives in posix/ (and windows/).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::platform {

// One share as the server returns it. Types as the system's share enumeration numbers them.
struct ShareInfo {
    std::u16string name;
    std::uint32_t type = 0;  // 0 disk, 1 printer, 2 device, 3 IPC
    std::u16string remark;
};

struct ShareListing {
    enum class Status {
        Ok,
        // The server could not be asked or refused (no such server, no network path, access
        // denied, time-out, ...).
        Failed,
        // The SMB client itself cannot be set up on this computer: no server can be asked.
        ClientUnavailable,
    };
    Status status = Status::Failed;
    std::vector<ShareInfo> shares;  // in the order the server returns them
    std::u16string error;           // the system's text for a failure
};

// Asks one server for all of its shares, hidden ones included. Blocks until the server answers or
// the client's time-out ends the call. Safe to call from several threads at once.
class ShareEnumerator {
  public:
    virtual ~ShareEnumerator() = default;
    // server: a computer name or DNS name; empty asks this computer.
    virtual ShareListing enumerate(std::u16string_view server) const = 0;
};

// The implementation for this operating system (libsmbclient on Linux).
std::shared_ptr<const ShareEnumerator> systemShareEnumerator();

}  // namespace vellora::platform
