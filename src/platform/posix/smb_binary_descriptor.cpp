#include "platform/posix/smb_binary_descriptor.h"

#include <algorithm>
#include <cstddef>

namespace vellora::platform::posix {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kDescriptorHeaderSize = 20;
constexpr std::size_t kAclHeaderSize = 8;
constexpr std::size_t kAceHeaderSize = 4;
constexpr std::size_t kSidHeaderSize = 8;  // revision, count, 6 bytes of authority
constexpr std::size_t kGuidSize = 16;
// The smallest ACE that holds a trustee: header, mask and a SID without sub-authorities.
constexpr std::size_t kSmallestAce = kAceHeaderSize + 4 + kSidHeaderSize;

constexpr std::uint16_t kDaclPresent = 0x0004;
constexpr std::uint16_t kSelfRelative = 0x8000;
constexpr std::uint32_t kObjectTypePresent = 0x1;
constexpr std::uint32_t kInheritedObjectTypePresent = 0x2;

// Callers have checked that the bytes are there.
std::uint16_t le16(Bytes b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The object ACEs (allowed, denied, audit, alarm, and their callback forms) carry object-type
// GUIDs between the mask and the trustee. Every other type has the trustee right after the mask,
// which is also how libsmbclient reads a type it does not know.
bool isObjectAce(std::uint8_t type) {
    switch (type) {
        case 5:
        case 6:
        case 7:
        case 8:
        case 11:
        case 12:
        case 15:
        case 16:
            return true;
        default:
            return false;
    }
}

// The SID starting at `at` that must end by `end` (end <= bytes.size()).
std::optional<common::Sid> readSid(Bytes bytes, std::size_t at, std::size_t end) {
    if (at > end || end - at < kSidHeaderSize) return std::nullopt;
    const std::size_t count = bytes[at + 1];
    if (count > common::Sid::kMaxSubAuthorities || (end - at - kSidHeaderSize) / 4 < count)
        return std::nullopt;
    common::Sid sid;
    sid.revision = bytes[at];
    for (std::size_t i = 2; i < kSidHeaderSize; ++i)
        sid.authority = sid.authority << 8 | bytes[at + i];
    sid.subAuthorities.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        sid.subAuthorities.push_back(le32(bytes, at + kSidHeaderSize + 4 * i));
    return sid;
}

// A structure's offset from the descriptor's start: past the header and inside the bytes.
bool placed(Bytes bytes, std::uint32_t offset) {
    return offset >= kDescriptorHeaderSize && offset < bytes.size();
}

// The ACL at `offset`, its entries appended to `out`; false when it is malformed.
bool readAcl(Bytes bytes, std::uint32_t offset, std::vector<AccessEntry>& out) {
    if (!placed(bytes, offset) || bytes.size() - offset < kAclHeaderSize) return false;
    const std::uint8_t revision = bytes[offset];
    if (revision != 2 && revision != 4) return false;
    const std::size_t aclSize = le16(bytes, offset + 2);
    const std::size_t count = le16(bytes, offset + 4);
    if (aclSize < kAclHeaderSize || aclSize > bytes.size() - offset) return false;
    const std::size_t end = offset + aclSize;
    // The count comes from the wire: reserve no more than the ACL could hold.
    out.reserve(out.size() + std::min(count, (aclSize - kAclHeaderSize) / kSmallestAce));
    std::size_t pos = offset + kAclHeaderSize;
    for (std::size_t i = 0; i < count; ++i) {
        if (end - pos < kAceHeaderSize) return false;
        AccessEntry entry;
        entry.type = bytes[pos];
        entry.flags = bytes[pos + 1];
        const std::size_t aceSize = le16(bytes, pos + 2);
        if (aceSize < kAceHeaderSize + 4 || aceSize > end - pos) return false;
        const std::size_t aceEnd = pos + aceSize;
        entry.mask = le32(bytes, pos + kAceHeaderSize);
        std::size_t sidAt = pos + kAceHeaderSize + 4;
        if (isObjectAce(entry.type)) {
            if (aceEnd - sidAt < 4) return false;
            const std::uint32_t objectFlags = le32(bytes, sidAt);
            sidAt += 4;
            if (objectFlags & kObjectTypePresent) sidAt += kGuidSize;
            if (objectFlags & kInheritedObjectTypePresent) sidAt += kGuidSize;
            entry.plainObject = !(objectFlags & kObjectTypePresent);
        }
        auto sid = readSid(bytes, sidAt, aceEnd);
        if (!sid) return false;
        entry.sid = std::move(*sid);
        out.push_back(std::move(entry));
        pos = aceEnd;
    }
    return true;
}

}  // namespace

std::optional<BinaryDescriptor> parseBinaryDescriptor(Bytes bytes) {
    if (bytes.size() < kDescriptorHeaderSize || bytes[0] != 1) return std::nullopt;
    const std::uint16_t control = le16(bytes, 2);
    if (!(control & kSelfRelative)) return std::nullopt;
    const std::uint32_t ownerAt = le32(bytes, 4);
    const std::uint32_t groupAt = le32(bytes, 8);
    const std::uint32_t saclAt = le32(bytes, 12);
    const std::uint32_t daclAt = le32(bytes, 16);

    BinaryDescriptor out;
    if (ownerAt != 0) {
        if (!placed(bytes, ownerAt)) return std::nullopt;
        out.owner = readSid(bytes, ownerAt, bytes.size());
        if (!out.owner) return std::nullopt;
    }
    // The group and the SACL are not used, yet a descriptor with either one broken is as
    // untrustworthy as one with a broken DACL.
    if (groupAt != 0 && (!placed(bytes, groupAt) || !readSid(bytes, groupAt, bytes.size())))
        return std::nullopt;
    if (saclAt != 0) {
        std::vector<AccessEntry> audit;
        if (!readAcl(bytes, saclAt, audit)) return std::nullopt;
    }
    if (daclAt != 0) {
        std::vector<AccessEntry> entries;
        if (!readAcl(bytes, daclAt, entries)) return std::nullopt;
        // A DACL the control word does not declare is not the folder's.
        if (control & kDaclPresent) {
            out.daclPresent = true;
            out.entries = std::move(entries);
        }
    }
    return out;
}

}  // namespace vellora::platform::posix
