#pragma once
#include <windows.h>

#include <optional>

#include "platform/folder_security.h"

namespace vellora::platform::windows {

// Folders local and on shares alike, through the system's security calls: the DACL of the named
// file object, its entries as stored, and the accounts named by the computer given (empty: this
// one). Keeps no state, so it reads ahead on any number of threads.
class WindowsSecurity final : public FolderSecurity {
  public:
    DaclRead readDacl(std::u16string_view path) override;
    bool readsAhead(std::u16string_view) const override { return true; }
    FolderRead readAhead(std::u16string_view path) override { return {readDacl(path), {}}; }
    std::optional<AccountName> lookupAccount(std::u16string_view server,
                                             const common::Sid& sid) override;
};

// The entries of a DACL the system handed over, as the size information and GetAce give them (a
// null DACL: the object has none).
DaclRead readAcl(PACL dacl);

// One entry in the system's layout: type, flags and size, the access mask, and the SID right after
// it (taken from there whatever the type). Nothing when the bytes cannot hold a SID there.
std::optional<AccessEntry> entryFromBytes(const unsigned char* ace, std::size_t size);

}  // namespace vellora::platform::windows
