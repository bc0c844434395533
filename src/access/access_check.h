#pragma once
// What Windows decides for a logon token against a security descriptor: the rights granted when
// the token asks for everything it may have (MAXIMUM_ALLOWED), and which entries gave or took
// them. Standard C++ only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/sid.h"
#include "platform/folder_security.h"

namespace vellora::access {

// Rights of the access mask that the check deals in.
inline constexpr std::uint32_t kDelete = 0x00010000;
inline constexpr std::uint32_t kReadControl = 0x00020000;
inline constexpr std::uint32_t kWriteDac = 0x00040000;
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kGenericExecute = 0x20000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kGenericRead = 0x80000000;

// Entry flags and types as they are stored.
inline constexpr std::uint8_t kAllowedType = 0;
inline constexpr std::uint8_t kDeniedType = 1;
inline constexpr std::uint8_t kAllowedObjectType = 5;
inline constexpr std::uint8_t kDeniedObjectType = 6;
inline constexpr std::uint8_t kInheritOnlyFlag = 0x08;

// The specific rights each generic right stands for on one kind of object.
struct GenericMapping {
    std::uint32_t read;
    std::uint32_t write;
    std::uint32_t execute;
    std::uint32_t all;
};

// Files and folders (FILE_GENERIC_READ, _WRITE, _EXECUTE, FILE_ALL_ACCESS).
inline constexpr GenericMapping kFolderMapping{0x120089, 0x120116, 0x1200A0, 0x1F01FF};
// Shares: Samba checks a share's entries with the file mapping (its "R" is stored as GENERIC_READ
// with FILE_GENERIC_READ, 0x80120089: reading without traverse, not the 0x1200A9 of "Чтение").
// Windows' own share dialogs store specific rights only, so generic bits in a share's descriptor
// come from Samba or from scripts, and are read as a file's.
inline constexpr GenericMapping kShareMapping = kFolderMapping;

// Entries the check applies: allow and deny, and allowed-object and denied-object entries that
// name no object type. A file or folder is checked without a list of object types, and for such
// a check MS-DTYP's algorithm applies an object entry without one to the object itself (Samba
// applies the denied kind and skips the allowed one; we follow Windows). An object entry that
// names an object type concerns objects of that type only: never a file's.
inline bool isAllowOrDeny(const platform::AccessEntry& e) {
    return e.type == kAllowedType || e.type == kDeniedType ||
           ((e.type == kAllowedObjectType || e.type == kDeniedObjectType) && e.plainObject);
}
inline bool isDeny(const platform::AccessEntry& e) {
    return e.type == kDeniedType || e.type == kDeniedObjectType;
}

// The generic bits of `mask` replaced by the specific rights they stand for.
std::uint32_t mapGenericRights(std::uint32_t mask, const GenericMapping& mapping);

// The SIDs a logon carries: the account itself and every group (well-known ones included).
struct Token {
    common::Sid user;
    std::vector<common::Sid> groups;  // kept sorted and free of repeats by add()

    void add(const common::Sid& group);
    bool holds(const common::Sid& sid) const;
};

struct SecurityDescriptor {
    std::optional<common::Sid> owner;  // nothing when the reader could not tell
    // False: the object has no DACL at all, which grants everyone everything.
    bool daclPresent = true;
    std::vector<platform::AccessEntry> dacl;  // in stored order
};

// One entry of the DACL that applied to the token.
struct EntryEffect {
    std::size_t index = 0;      // position in the DACL
    std::uint32_t changed = 0;  // the rights this entry granted (allow) or took (deny)
    bool deny = false;
};

struct AccessDecision {
    std::uint32_t granted = 0;
    // Rights the owner holds without an entry (READ_CONTROL, WRITE_DAC) that no entry gave.
    std::uint32_t fromOwner = 0;
    bool noDacl = false;
    std::vector<EntryEffect> effects;  // entries that matched the token and changed something
};

// Evaluates the entries in stored order: inherit-only entries and kinds isAllowOrDeny() leaves out
// are skipped; a right denied before it is allowed stays denied, one allowed before it is
// denied stays granted. The owner holds READ_CONTROL and WRITE_DAC unless an OWNER RIGHTS
// entry is present (whose rights then apply to the owner instead).
AccessDecision checkAccess(const Token& token, const SecurityDescriptor& sd,
                           const GenericMapping& mapping);

}  // namespace vellora::access
