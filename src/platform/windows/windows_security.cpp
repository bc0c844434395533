/*
 * Reads a file object's DACL and owner through GetNamedSecurityInfoW, turns each access entry into
 * an AccessEntry, and resolves SIDs to account names with LookupAccountSidW. readDacl hands the
 * DACL to readAcl, which walks it with GetAce and parses each entry's raw bytes in entryFromBytes.
 * SIDs the system accepts go through its string form and common::parseSid; others are rebuilt byte
 * by byte. lookupAccount goes the other way, serialising a common::Sid with sidBytes into the
 * system's layout.
 */
#include "platform/windows/windows_security.h"

#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <vector>

#include "common/utf.h"
#include "platform/windows/win_text.h"

namespace vellora::platform::windows {
namespace {

// The SID's own bytes, as the system keeps them: revision, count, authority (big-endian),
// sub-authorities (little-endian).
std::vector<unsigned char> sidBytes(const common::Sid& sid) {
    // For S-1-5-32-544 the bytes are 01 02, then 00 00 00 00 00 05, then 20 00 00 00 and 20 02 00
    // 00.
    std::vector<unsigned char> out;
    out.push_back(sid.revision);
    out.push_back(static_cast<unsigned char>(sid.subAuthorities.size()));
    // These are six authority bytes, highest first: the shifts from 40 down to 0 take bits 47..0
    // of the field.
    for (int shift = 40; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(sid.authority >> shift));
    for (std::uint32_t sub : sid.subAuthorities)
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(static_cast<unsigned char>(sub >> shift));
    return out;
}

// The standard text of a SID from the system's conversion; nothing when it refuses.
std::optional<common::Sid> convertedSid(PSID sid) {
    wchar_t* text = nullptr;
    // The system allocates the text, which is freed with LocalFree once it has been copied.
    if (!ConvertSidToStringSidW(sid, &text) || !text) return std::nullopt;
    const std::string utf8 = common::toUtf8(narrow16(text));
    LocalFree(text);
    // parseSid may reject the text too, which also yields nothing.
    return common::parseSid(utf8);
}

// Frees the descriptor that GetNamedSecurityInfoW allocates on every exit from readDacl. The owner
// and dacl pointers point into it, so they are read only while it lives.
struct DescriptorHolder {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ~DescriptorHolder() {
        if (sd) LocalFree(sd);
    }
};

}  // namespace

std::optional<AccessEntry> entryFromBytes(const unsigned char* ace, std::size_t size) {
    constexpr std::size_t kSidAt = 8;  // header (4 bytes) and mask (4 bytes)
    // An entry must hold the header and mask plus the SID's fixed 8 bytes (revision, count,
    // authority); anything shorter is rejected.
    if (!ace || size < kSidAt + 8) return std::nullopt;
    AccessEntry entry;
    entry.type = ace[0];
    entry.flags = ace[1];
    entry.mask = static_cast<std::uint32_t>(ace[4]) | static_cast<std::uint32_t>(ace[5]) << 8 |
                 static_cast<std::uint32_t>(ace[6]) << 16 |
                 static_cast<std::uint32_t>(ace[7]) << 24;
    const unsigned char* sid = ace + kSidAt;
    // The sub-authority count comes from the bytes themselves, so the total is checked against
    // size before any is read: a count of 2 needs 8 + 8 + 8 = 24 bytes.
    const std::size_t count = sid[1];
    if (kSidAt + 8 + 4 * count > size) return std::nullopt;
    // Only a SID of the current revision within the system's sub-authority limit goes on to
    // IsValidSid and the string conversion.
    if (sid[0] == SID_REVISION && count <= SID_MAX_SUB_AUTHORITIES &&
        IsValidSid(const_cast<unsigned char*>(sid))) {
        if (auto converted = convertedSid(const_cast<unsigned char*>(sid))) {
            entry.sid = std::move(*converted);
            return entry;
        }
    }
    // A SID the system does not take keeps its bytes: the reader shows it as unnamed.
    entry.sid.revision = sid[0];
    entry.sid.authority = 0;
    // Authority bytes 2..7 are big-endian and are folded in highest first.
    for (int i = 2; i < 8; ++i) entry.sid.authority = entry.sid.authority << 8 | sid[i];
    // Each sub-authority is four little-endian bytes, the same layout that sidBytes writes.
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned char* p = sid + 8 + 4 * k;
        entry.sid.subAuthorities.push_back(
            static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    }
    return entry;
}

DaclRead readAcl(PACL dacl) {
    DaclRead out;
    // A null DACL is reported as NoDacl. An empty DACL instead gives Entries with no items.
    if (!dacl) {
        out.status = DaclStatus::NoDacl;
        return out;
    }
    ACL_SIZE_INFORMATION info{};
    if (!GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) {
        out.status = DaclStatus::SizeInfoFailed;
        out.error = errorText(GetLastError());
        return out;
    }
    out.entries.reserve(info.AceCount);
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void* ace = nullptr;
        // An entry GetAce cannot return keeps its slot as nullopt, so indexes still follow the
        // DACL's order.
        if (!GetAce(dacl, i, &ace) || !ace) {
            out.entries.push_back(std::nullopt);
            continue;
        }
        const auto* bytes = static_cast<const unsigned char*>(ace);
        // AceSize from the header bounds the parse, and entryFromBytes checks that the SID fits
        // within it.
        const std::size_t size = static_cast<const ACE_HEADER*>(ace)->AceSize;
        out.entries.push_back(entryFromBytes(bytes, size));
    }
    out.status = DaclStatus::Entries;
    return out;
}

DaclRead WindowsSecurity::readDacl(std::u16string_view path) {
    DaclRead out;
    // An empty path sets only the error; the status keeps DaclRead's default.
    if (path.empty()) {
        out.error = errorText(ERROR_PATH_NOT_FOUND);
        return out;
    }
    std::wstring name = wide(path);
    DescriptorHolder held;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    // The owner comes with the DACL (the same right reads both): the access check gives the owner
    // rights of its own.
    const DWORD rc = GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &held.sd);
    if (rc != ERROR_SUCCESS) {
        out.error = errorText(rc);
        return out;
    }
    out = readAcl(dacl);
    // A missing or refused owner SID leaves owner empty, and the entries already read still stand.
    if (owner && IsValidSid(owner)) out.owner = convertedSid(owner);
    return out;
}

std::optional<AccountName> WindowsSecurity::lookupAccount(std::u16string_view server,
                                                          const common::Sid& sid) {
    if (!sid.valid()) return std::nullopt;
    std::vector<unsigned char> bytes = sidBytes(sid);
    // The serialised bytes are checked by the system as well before being passed as a PSID.
    if (!IsValidSid(bytes.data())) return std::nullopt;
    const std::wstring system = wide(server);
    // Room for one character more than a name may have, so that a longer one shows as too long
    // rather than as cut off.
    wchar_t name[kAccountNameLimit + 2] = {};
    wchar_t domain[kAccountNameLimit + 2] = {};
    // These sizes are counted in characters and include the terminator.
    DWORD nameSize = kAccountNameLimit + 2, domainSize = kAccountNameLimit + 2;
    SID_NAME_USE use;
    // An empty server becomes null, so the lookup runs on this computer.
    if (!LookupAccountSidW(system.empty() ? nullptr : system.c_str(), bytes.data(), name, &nameSize,
                           domain, &domainSize, &use))
        return std::nullopt;
    AccountName out{narrow16(name), narrow16(domain)};
    if (out.name.size() > kAccountNameLimit || out.domain.size() > kAccountNameLimit)
        return std::nullopt;
    return out;
}

}  // namespace vellora::platform::windows

namespace vellora::platform {

std::unique_ptr<FolderSecurity> makeFolderSecurity() {
    // Each call gives a new instance; it keeps no state.
    return std::make_unique<windows::WindowsSecurity>();
}

}  // namespace vellora::platform
