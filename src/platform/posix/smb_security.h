#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/mutex.h"
#include "platform/folder_security.h"

namespace vellora::platform::posix {

// The numeric descriptor text of libsmbclient ("system.nt_sec_desc.*"):
//   REVISION:1,OWNER:S-1-...,GROUP:S-1-...,ACL:S-1-...:type/flags/0xmask,...
// Parsed strictly: anything else gives nothing, which the reader reports as a failed query.
std::optional<std::vector<AccessEntry>> parseNumericDescriptor(std::string_view text);
// The OWNER of the same text, when it names one.
std::optional<common::Sid> ownerOfNumericDescriptor(std::string_view text);

// One entry of the named form ("system.nt_sec_desc.*+"): the account as the server names it
// ("DOMAIN\name", "\name", or the SID text when the server could not name it).
struct NamedEntry {
    std::string who;
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t mask = 0;
};
std::optional<std::vector<NamedEntry>> parseNamedDescriptor(std::string_view text);

// What the named form says about one SID: a name, or nothing when the server left it unresolved
// (or the name does not fit the look-up buffers).
std::optional<AccountName> accountFromNamed(std::string_view who);

// The host of \\host\share..., //host/share... or smb://host/share..., lower-cased (ASCII);
// empty for any other path.
std::string smbServerOf(std::u16string_view path);

// Folders on SMB shares, through libsmbclient with the signed-in user's Kerberos ticket.
// Names come from the server's own look-up and are cached per build by (server, SID): a folder
// whose SIDs are all known costs one descriptor read, a folder with an unknown SID one look-up of
// those SIDs as well (through our own client, else one named read of the descriptor).
//
// Reads ahead on any number of threads, each with its own connection (libsmbclient contexts are
// per thread). A read that loses its connection is made once more on a new one.
class SmbSecurity final : public FolderSecurity {
  public:
    DaclRead readDacl(std::u16string_view path) override;
    std::optional<AccountName> lookupAccount(std::u16string_view server,
                                             const common::Sid& sid) override;
    void beginBuild() override;
    // Where the library lets several threads use it at once.
    bool readsAhead(std::u16string_view path) const override;
    FolderRead readAhead(std::u16string_view path) override;
    DaclRead accept(FolderRead read) override;

    // Descriptor reads made so far (for tests and measurements).
    std::uint64_t numericReads() const { return numericReads_.load(); }
    // Look-ups of a folder's unknown SIDs (by our own client or a named read).
    std::uint64_t namedReads() const { return namedReads_.load(); }

  private:
    using Key = std::pair<std::string, common::Sid>;
    bool named(const Key& key) const EXCLUDES(mutex_);

    // Written on the owner thread only (accept, beginBuild); read ahead on any thread.
    mutable common::Mutex mutex_;
    std::map<Key, std::optional<AccountName>> names_ GUARDED_BY(mutex_);
    std::atomic<std::uint64_t> numericReads_{0};
    std::atomic<std::uint64_t> namedReads_{0};
};

}  // namespace vellora::platform::posix
