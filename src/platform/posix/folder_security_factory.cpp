#include "platform/folder_security.h"
#include "platform/posix/local_acl_security.h"
#include "platform/posix/smb_security.h"

namespace vellora::platform {
namespace {

// Picks the backend by path. A path like "//" (the local root with its separator appended) names
// no server and stays local.
class SystemFolderSecurity final : public FolderSecurity {
  public:
    DaclRead readDacl(std::u16string_view path) override {
        if (!posix::smbServerOf(path).empty()) return smb_.readDacl(path);
        return local_.readDacl(path);
    }
    // Only a local listing is read through: the local backend tells.
    std::optional<DaclRead> readListed(const DirectoryListing& listing) override {
        return local_.readListed(listing);
    }
    std::optional<AccountName> lookupAccount(std::u16string_view server,
                                             const common::Sid& sid) override {
        if (server.empty()) return local_.lookupAccount(server, sid);
        return smb_.lookupAccount(server, sid);
    }
    bool readsAhead(std::u16string_view path) const override {
        if (!posix::smbServerOf(path).empty()) return smb_.readsAhead(path);
        return local_.readsAhead(path);
    }
    FolderRead readAhead(std::u16string_view path) override {
        if (!posix::smbServerOf(path).empty()) return smb_.readAhead(path);
        return local_.readAhead(path);
    }
    // Only the SMB backend learns names as it reads; local names are found on the owner thread.
    DaclRead accept(FolderRead read) override {
        if (read.names.empty()) return std::move(read.dacl);
        return smb_.accept(std::move(read));
    }
    void beginBuild() override {
        local_.beginBuild();
        smb_.beginBuild();
    }

  private:
    posix::LocalAclSecurity local_;
    posix::SmbSecurity smb_;
};

}  // namespace

std::unique_ptr<FolderSecurity> makeFolderSecurity() {
    return std::make_unique<SystemFolderSecurity>();
}

}  // namespace vellora::platform
