#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/folder_security.h"
#include "scan/closable_folder_security.h"

namespace vellora::scan {

// Reads folder descriptors from servers on a thread of its own, one at a time, so that a server
// that does not answer never holds the window: the window goes on handling input while it waits
// (a click on "Прервать", a close), and a close ends the wait at once. The thread stays for the
// next read, keeping its SMB connections.
//
// A read still running when the reader is destroyed is abandoned: its thread finishes alone (the
// SMB time-out bounds it) and the program then ends without waiting for it.
class RemoteReader {
  public:
    RemoteReader();
    ~RemoteReader();
    RemoteReader(const RemoteReader&) = delete;
    RemoteReader& operator=(const RemoteReader&) = delete;

    // Runs read() on the reader's thread. While it runs, calls pump() every few milliseconds;
    // when pump() returns false the wait ends and nothing comes back.
    std::optional<platform::DaclRead> read(std::function<platform::DaclRead()> read,
                                           const std::function<bool()>& pump);

    // Whether a reader was destroyed with a read running (the program must not wait for it).
    static bool abandonedAny();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// A window's folder security: shut when the window closes, and every SMB folder the window's
// thread reads itself (the roots; a folder below them that no read-ahead read) read on a
// RemoteReader while `pump` lets the window handle its input. The close is handled while the
// reader pumps at the start of a folder (that folder is then not read at all) or while a server
// is being asked (the answer is then not awaited), so closing never waits for a server that does
// not answer. Local folders are read on the calling thread, as before.
class WindowFolderSecurity final : public ClosableFolderSecurity {
  public:
    WindowFolderSecurity(std::shared_ptr<platform::FolderSecurity> inner,
                         std::function<void()> pump)
        : ClosableFolderSecurity(std::move(inner)), pump_(std::move(pump)) {}

    platform::DaclRead readDacl(std::u16string_view path) override;

  private:
    std::function<void()> pump_;
    RemoteReader remote_;
};

}  // namespace vellora::scan
