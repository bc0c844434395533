#pragma once
#include <map>
#include <optional>

#include "platform/folder_security.h"

namespace vellora::platform::posix {

// Local folders: the POSIX ACL presented the way Samba presents it to Windows clients.
//   owner and named users -> S-1-22-1-uid, owning group and named groups -> S-1-22-2-gid,
//   other -> S-1-1-0; each an allowed entry, flags 0, in the ACL's own order; the mask entry
//   limits named users, named groups and the owning group.
//   r = 0x120089, w = 0x120116, x = 0x1200A0 OR-ed; rwx = 0x1F01FF.
// A default ACL follows as inherit-only entries (flags 0x0B), its owner and owning group becoming
// CREATOR OWNER (S-1-3-0) and CREATOR GROUP (S-1-3-1).
class LocalAclSecurity final : public FolderSecurity {
  public:
    // Keeps no state: safe on any number of threads.
    DaclRead readDacl(std::u16string_view path) override;
    // Through the descriptor of a local listing (the status it was opened with): no path look-ups.
    std::optional<DaclRead> readListed(const DirectoryListing& listing) override;
    // A local folder is read on the owner thread: handing its read to another thread costs more
    // than the read.
    bool readsAhead(std::u16string_view) const override { return false; }
    // `server` is ignored: local ids are named by this computer's user and group databases.
    std::optional<AccountName> lookupAccount(std::u16string_view server,
                                             const common::Sid& sid) override;
    void beginBuild() override { idNames_.clear(); }

    // The rights a set of rwx bits (4 read, 2 write, 1 execute) stands for.
    static std::uint32_t rightsOf(unsigned rwx);

  private:
    // Names of the uids and gids met in this build (an unknown id included): the user and group
    // databases are searched once per id, not once per folder, which a walk over many folders
    // owned by the same few accounts would otherwise spend most of its time on.
    std::map<common::Sid, std::optional<AccountName>> idNames_;
};

}  // namespace vellora::platform::posix
