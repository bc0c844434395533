// The descriptors an SMB server sends, as libsmbclient's texts and as raw bytes, parsed without a
// server.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/utf.h"
#include "platform/posix/smb_binary_descriptor.h"
#include "platform/posix/smb_security.h"

namespace vellora::platform::posix {
namespace {

constexpr const char* kNumeric =
    "REVISION:1,OWNER:S-1-5-32-544,GROUP:S-1-5-21-1-2-3-513,"
    "ACL:S-1-5-21-1-2-3-1105:1/3/0x00010116,ACL:S-1-1-0:0/19/0x001200a9,"
    "ACL:S-1-5-21-1-2-3-1199:0/0/0x001f01ff";

// Entries come back in the order the text lists them, and OWNER and GROUP never become entries.
// Type and flags are read as decimal and the mask as hex: "1/3/0x00010116" gives type 1, flags 3
// and mask 0x10116.
TEST(SmbDescriptor, NumericFormInStoredOrder) {
    auto entries = parseNumericDescriptor(kNumeric);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ(common::toUtf8(*common::sidToString((*entries)[0].sid)), "S-1-5-21-1-2-3-1105");
    EXPECT_EQ((*entries)[0].type, 1);
    EXPECT_EQ((*entries)[0].flags, 3);
    EXPECT_EQ((*entries)[0].mask, 0x10116u);
    EXPECT_EQ((*entries)[1].flags, 19);
    EXPECT_EQ((*entries)[2].mask, 0x1F01FFu);

    // No owner (Samba leaves it out), no entries, other separators, a trailing newline.
    EXPECT_EQ(parseNumericDescriptor("REVISION:1")->size(), 0u);
    // A GROUP with no OWNER is accepted, and only the ACL item counts, so the size is 1.
    EXPECT_EQ(parseNumericDescriptor("REVISION:1,GROUP:S-1-5-18,ACL:S-1-5-18:0/0/0x1f01ff")->size(),
              1u);
    // Newline and tab separate items as a comma does, and a trailing newline is not left over as
    // an empty item.
    EXPECT_EQ(parseNumericDescriptor("REVISION:1\nOWNER:S-1-5-18\tACL:S-1-5-18:0/0/0x1\n")->size(),
              1u);
    // A SID with too many sub-authorities parses; it is the reader that cannot name it.
    auto absurd = parseNumericDescriptor(
        "REVISION:1,ACL:S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16:0/0/0x1f01ff");
    // The descriptor still parses although the SID has 17 sub-authorities (21, then 1 to 16). The
    // parser keeps the entry rather than failing the whole text.
    ASSERT_TRUE(absurd);
    // The entry holds the SID with valid() false, and that is how a reader can tell it cannot name
    // it.
    EXPECT_FALSE((*absurd)[0].sid.valid());
}

// Any one bad item fails the whole text. The cases cover: REVISION not first, a non-numeric
// revision, a named owner in the numeric form, a second OWNER, an unknown key, two of the three
// entry fields, a mask without 0x, an empty or trailing-character hex, a mask wider than 32 bits,
// a type outside 0..255, a non-S SID, an empty SID, and junk after the last entry.
TEST(SmbDescriptor, MalformedTextIsRejected) {
    const char* bad[] = {
        "",
        "garbage",
        "OWNER:S-1-5-18,REVISION:1",
        "REVISION:x",
        "REVISION:1,OWNER:VLAB\\bob",
        "REVISION:1,OWNER:S-1-5-18,OWNER:S-1-5-18",
        "REVISION:1,COLOR:blue",
        "REVISION:1,ACL:S-1-5-18:0/0",
        "REVISION:1,ACL:S-1-5-18:0/0/1f01ff",
        "REVISION:1,ACL:S-1-5-18:0/0/0x",
        "REVISION:1,ACL:S-1-5-18:0/0/0x1f01ffzz",
        "REVISION:1,ACL:S-1-5-18:0/0/0x1000000000",
        "REVISION:1,ACL:S-1-5-18:256/0/0x1",
        "REVISION:1,ACL:S-1-5-18:-1/0/0x1",
        "REVISION:1,ACL:X-1-5-18:0/0/0x1",
        "REVISION:1,ACL:S-1-5-18",
        "REVISION:1,ACL::0/0/0x1",
        "REVISION:1,ACL:S-1-5-18:0/0/0x1,junk",
    };
    // Streaming the text names the failing case in the test output.
    for (const char* text : bad) EXPECT_FALSE(parseNumericDescriptor(text)) << text;
}

// The named form carries the same type/flags/mask fields as the numeric one, but keeps the trustee
// as the server's text in `who`. A SID the server could not name stays as SID text here.
TEST(SmbDescriptor, NamedFormGivesNamesByPosition) {
    auto named = parseNamedDescriptor(
        "REVISION:1,OWNER:BUILTIN\\Administrators,GROUP:VLAB\\Domain Users,"
        "ACL:VLAB\\bob:1/3/0x00010116,ACL:\\Everyone:0/19/0x001200a9,"
        "ACL:S-1-5-21-1-2-3-1199:0/0/0x001f01ff");
    ASSERT_TRUE(named);
    ASSERT_EQ(named->size(), 3u);
    EXPECT_EQ((*named)[0].who, "VLAB\\bob");
    EXPECT_EQ((*named)[1].mask, 0x1200A9u);

    // accountFromNamed splits at the backslash into a UTF-16 domain and name. A leading backslash
    // gives an empty domain, and a space inside the domain is kept.
    auto bob = accountFromNamed("VLAB\\bob");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->domain, u"VLAB");
    EXPECT_EQ(bob->name, u"bob");
    auto everyone = accountFromNamed("\\Everyone");
    ASSERT_TRUE(everyone);
    EXPECT_EQ(everyone->domain, u"");
    EXPECT_EQ(everyone->name, u"Everyone");
    EXPECT_EQ(accountFromNamed("NT AUTHORITY\\SYSTEM")->domain, u"NT AUTHORITY");
    // Text without a backslash, such as a SID the server left unresolved, gives no account.
    EXPECT_FALSE(accountFromNamed("S-1-5-21-1-2-3-1199"));  // left unresolved by the server
    // A name part of 201 characters is refused.
    EXPECT_FALSE(accountFromNamed("VLAB\\" + std::string(201, 'n')));
    // A name part of exactly 200 is accepted, so 200 is the largest name length taken.
    EXPECT_TRUE(accountFromNamed("VLAB\\" + std::string(200, 'n')));
    // UTF-8 input is converted, so a Cyrillic name comes back as the same UTF-16 text.
    EXPECT_EQ(accountFromNamed("VLAB\\Иванов")->name, u"Иванов");

    // A named entry missing its mask is refused just as in the numeric form.
    EXPECT_FALSE(parseNamedDescriptor("REVISION:1,ACL:VLAB\\bob:1/3"));
}

TEST(SmbDescriptor, ServerOfPath) {
    EXPECT_EQ(smbServerOf(u"\\\\DC1.vlab.test\\share\\dir\\"), "dc1.vlab.test");
    EXPECT_EQ(smbServerOf(u"//dc1/share"), "dc1");
    EXPECT_EQ(smbServerOf(u"smb://dc1/share"), "dc1");
    EXPECT_EQ(smbServerOf(u"//"), "");
    EXPECT_EQ(smbServerOf(u"/data/"), "");
}

TEST(SmbDescriptor, UnreachableServerFailsTheQuery) {
    // A name that cannot resolve: the read ends with a failure instead of hanging.
    SmbSecurity security;
    // The .invalid top-level name is reserved never to resolve, so a DACL read there must end as
    // QueryFailed.
    EXPECT_EQ(security.readDacl(u"\\\\no-such-host.invalid\\share\\").status,
              DaclStatus::QueryFailed);
    // An account lookup against the same host gives an empty result.
    EXPECT_FALSE(security.lookupAccount(u"no-such-host.invalid", *common::parseSid("S-1-1-0")));
}

// A tiny builder of self-relative descriptors, laid out as servers lay them out: header, owner,
// group, DACL.
using Bytes = std::vector<std::uint8_t>;

// Writes little-endian: put16(0x1234) appends 0x34 then 0x12. put32 is two put16 calls, low half
// first.
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(Bytes& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}

// Overwrites a field in place at a byte offset. The malformed test uses these to corrupt one field
// of a good descriptor.
void set16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    set16(b, at, static_cast<std::uint16_t>(v));
    set16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Takes the left side by value and appends the right, so chained + builds one buffer without
// touching the parts.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Any count of sub-authorities, so that a SID too long for the wire can be written too.
Bytes sid(std::string_view text) {
    // Wire layout: a revision byte, a sub-authority count byte, a 6-byte big-endian authority,
    // then each sub-authority as little-endian 32 bits. For example S-1-5-18 is 12 bytes: 01 01 00
    // 00 00 00 00 05 12 00 00 00. The count is only cast to a byte, so 16 or 17 sub-authorities
    // are written as they are.
    const common::Sid parsed = *common::parseSid(text);
    Bytes b{parsed.revision, static_cast<std::uint8_t>(parsed.subAuthorities.size())};
    for (int shift = 40; shift >= 0; shift -= 8)
        b.push_back(static_cast<std::uint8_t>(parsed.authority >> shift));
    for (std::uint32_t sub : parsed.subAuthorities) put32(b, sub);
    return b;
}

// What an object ACE holds between its mask and its trustee: flags, then the GUIDs they name.
Bytes objectPart(std::uint32_t flags) {
    Bytes b;
    put32(b, flags);
    if (flags & 1) b.insert(b.end(), 16, 0xAA);
    if (flags & 2) b.insert(b.end(), 16, 0xBB);
    return b;
}

// The ACE header is type, flags and a 16-bit size that counts the header too. The body is mask,
// object part, trustee SID, then trailing data. ace(0, 0, 1, "S-1-1-0") is 4 + 4 + 12 = 20 bytes,
// with size 20.
Bytes ace(std::uint8_t type, std::uint8_t flags, std::uint32_t mask, std::string_view trustee,
          const Bytes& object = {}, const Bytes& trailing = {}) {
    Bytes body;
    put32(body, mask);
    body = body + object + sid(trustee) + trailing;
    Bytes b{type, flags};
    put16(b, static_cast<std::uint16_t>(4 + body.size()));
    return b + body;
}

// The 8-byte ACL header is revision, a zero byte, total size including the header, ACE count, and
// a zero 16-bit field. Revision 4 is passed where object ACEs are present.
Bytes acl(const std::vector<Bytes>& aces, std::uint8_t revision = 2) {
    Bytes body;
    for (const Bytes& a : aces) body = body + a;
    Bytes b{revision, 0};
    put16(b, static_cast<std::uint16_t>(8 + body.size()));
    put16(b, static_cast<std::uint16_t>(aces.size()));
    put16(b, 0);
    return b + body;
}

constexpr std::uint16_t kSelfRelative = 0x8000;
constexpr std::uint16_t kDaclPresent = 0x0004;
constexpr std::string_view kGroup = "S-1-5-21-1-2-3-513";

// The 20-byte header holds revision 1, a zero byte, control, then owner, group, SACL and DACL
// offsets, where 0 means absent. The SACL is always 0. The owner sits at 20, the group right after
// it, and the DACL last. With owner S-1-5-18 (12 bytes) and the 28-byte group, the group is at 32
// and the DACL at 60.
Bytes descriptor(std::optional<std::string_view> owner, std::optional<Bytes> dacl,
                 std::uint16_t control = kSelfRelative | kDaclPresent) {
    const Bytes ownerBytes = owner ? sid(*owner) : Bytes{};
    const Bytes groupBytes = sid(kGroup);
    Bytes b{1, 0};
    put16(b, control);
    put32(b, owner ? 20u : 0u);
    put32(b, static_cast<std::uint32_t>(20 + ownerBytes.size()));
    put32(b, 0);
    put32(b, dacl ? static_cast<std::uint32_t>(20 + ownerBytes.size() + groupBytes.size()) : 0u);
    return b + ownerBytes + groupBytes + (dacl ? *dacl : Bytes{});
}

// Each case pairs bytes with the numeric text libsmbclient gives for the same descriptor. The
// binary parse must agree with it on DACL presence, owner and each entry field. Both null-DACL
// forms, a zero DACL offset and a clear SE_DACL_PRESENT, yield no entries, even where the bytes
// hold an ACE. An empty DACL is present with none.
TEST(SmbBinaryDescriptor, EntriesAreThoseOfTheNumericText) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string numeric;  // libsmbclient's text of the same descriptor
        bool daclPresent;
    };
    // The second case mixes object ACEs (types 5, 6, 7, 11) whose GUIDs must be stepped over and
    // ACEs with trailing data. Only type, flags, mask and trustee are compared.
    const Case cases[] = {
        {"allowed, denied and inherited entries",
         descriptor("S-1-5-32-544", acl({ace(1, 3, 0x00010116, "S-1-5-21-1-2-3-1105"),
                                         ace(0, 19, 0x001200a9, "S-1-1-0"),
                                         ace(0, 0, 0x001f01ff, "S-1-5-21-1-2-3-1199")})),
         kNumeric, true},
        {"object entries with and without GUIDs, callback entries with their data",
         descriptor("S-1-5-18", acl({ace(5, 0, 0x100, "S-1-5-11", objectPart(0)),
                                     ace(6, 2, 0x30, "S-1-5-21-1-2-3-1105", objectPart(3)),
                                     ace(7, 0x40, 0x20, "S-1-1-0", objectPart(2)),
                                     ace(11, 0, 0x10, "S-1-5-18", objectPart(1), Bytes{1, 2, 3, 4}),
                                     ace(9, 16, 0x1, "S-1-5-32-545", {}, Bytes{9, 9, 9, 9}),
                                     ace(17, 0, 0x1, "S-1-16-12288")},
                                    4)),
         "REVISION:1,OWNER:S-1-5-18,GROUP:S-1-5-21-1-2-3-513,"
         "ACL:S-1-5-11:5/0/0x00000100,ACL:S-1-5-21-1-2-3-1105:6/2/0x00000030,"
         "ACL:S-1-1-0:7/64/0x00000020,ACL:S-1-5-18:11/0/0x00000010,"
         "ACL:S-1-5-32-545:9/16/0x00000001,ACL:S-1-16-12288:17/0/0x00000001",
         true},
        {"no owner, an authority of 48 bits, 15 sub-authorities",
         descriptor(std::nullopt,
                    acl({ace(0, 0, 0xffffffff, "S-1-0x123456789ABC-7"),
                         ace(0, 0, 0x1, "S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14")})),
         "REVISION:1,GROUP:S-1-5-21-1-2-3-513,ACL:S-1-0x123456789ABC-7:0/0/0xffffffff,"
         "ACL:S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14:0/0/0x00000001",
         true},
        {"empty DACL", descriptor("S-1-5-18", acl({})),
         "REVISION:1,OWNER:S-1-5-18,GROUP:S-1-5-21-1-2-3-513", true},
        {"null DACL: no offset", descriptor("S-1-5-18", std::nullopt),
         "REVISION:1,OWNER:S-1-5-18,GROUP:S-1-5-21-1-2-3-513", false},
        {"null DACL: SE_DACL_PRESENT clear",
         descriptor("S-1-5-18", acl({ace(0, 0, 0x1, "S-1-1-0")}), kSelfRelative),
         "REVISION:1,OWNER:S-1-5-18,GROUP:S-1-5-21-1-2-3-513", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto binary = parseBinaryDescriptor(c.bytes);
        const auto text = parseNumericDescriptor(c.numeric);
        ASSERT_TRUE(binary);
        ASSERT_TRUE(text);
        EXPECT_EQ(binary->daclPresent, c.daclPresent);
        EXPECT_EQ(binary->owner, ownerOfNumericDescriptor(c.numeric));
        ASSERT_EQ(binary->entries.size(), text->size());
        for (std::size_t i = 0; i < text->size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(binary->entries[i].type, (*text)[i].type);
            EXPECT_EQ(binary->entries[i].flags, (*text)[i].flags);
            EXPECT_EQ(binary->entries[i].mask, (*text)[i].mask);
            EXPECT_EQ(binary->entries[i].sid, (*text)[i].sid);
        }
    }
}

// Each bad case copies a descriptor that parses and changes one field. The header offsets are 2
// for control, 4 owner, 8 group, 12 SACL and 16 DACL.
TEST(SmbBinaryDescriptor, MalformedBytesGiveNothing) {
    const Bytes dacl = acl({ace(1, 3, 0x10116, "S-1-5-21-1-2-3-1105"), ace(0, 0, 0x1, "S-1-1-0")});
    const Bytes good = descriptor("S-1-5-32-544", dacl);
    ASSERT_TRUE(parseBinaryDescriptor(good));
    // The DACL is the last part, so its offset is the total length minus its length.
    const std::size_t daclAt = good.size() - dacl.size();
    // The first ACE follows the 8-byte ACL header.
    const std::size_t firstAce = daclAt + 8;
    // The first ACE's 16-bit size sits at bytes 2-3 of that ACE, which is DACL bytes 10-11.
    const std::size_t secondAce = firstAce + (dacl[10] | dacl[11] << 8);
    auto changed = [&](auto change) {
        Bytes b = good;
        change(b);
        return b;
    };

    // Two sizes are worked out by hand. 8+8+3 is ACE header and mask, the SID's fixed 8 bytes,
    // then 3 of the 4 bytes its one sub-authority needs. Byte secondAce+9 is the trustee's
    // sub-authority count, where 2 needs 16 SID bytes against the 12 present. The object ACE of
    // size 24 has 12 bytes for a 12-byte SID, yet flags 3 claim 32 bytes of GUIDs. Unlike the
    // numeric text, 16 sub-authorities in the bytes fail the whole parse.
    const std::pair<const char*, Bytes> bad[] = {
        {"descriptor revision 2", changed([](Bytes& b) { b[0] = 2; })},
        {"not self-relative", changed([](Bytes& b) { set16(b, 2, kDaclPresent); })},
        {"owner at the end",
         changed([&](Bytes& b) { set32(b, 4, static_cast<std::uint32_t>(b.size())); })},
        {"owner inside the header", changed([](Bytes& b) { set32(b, 4, 4); })},
        {"group past the end", changed([](Bytes& b) { set32(b, 8, 0xFFFFFFF0u); })},
        {"SACL past the end",
         changed([&](Bytes& b) { set32(b, 12, static_cast<std::uint32_t>(b.size() + 8)); })},
        {"DACL past the end", changed([](Bytes& b) { set32(b, 16, 0xFFFFFFFFu); })},
        {"DACL header cut short",
         changed([&](Bytes& b) { set32(b, 16, static_cast<std::uint32_t>(b.size() - 4)); })},
        {"ACL revision 3", changed([&](Bytes& b) { b[daclAt] = 3; })},
        {"ACL size past the end", changed([&](Bytes& b) {
             // One byte more than the DACL holds.
             set16(b, daclAt + 2, static_cast<std::uint16_t>(dacl.size() + 1));
         })},
        {"ACL size below its header", changed([&](Bytes& b) { set16(b, daclAt + 2, 7); })},
        {"ACL size cuts the last ACE", changed([&](Bytes& b) {
             // Four bytes short drops the last ACE's final sub-authority.
             set16(b, daclAt + 2, static_cast<std::uint16_t>(dacl.size() - 4));
         })},
        {"AceCount larger than what fits", changed([&](Bytes& b) { set16(b, daclAt + 4, 3); })},
        {"AceCount of 65535", changed([&](Bytes& b) { set16(b, daclAt + 4, 0xFFFF); })},
        {"ACE size 0", changed([&](Bytes& b) { set16(b, firstAce + 2, 0); })},
        {"ACE size below header and mask", changed([&](Bytes& b) { set16(b, firstAce + 2, 7); })},
        {"ACE size too small for its SID",
         changed([&](Bytes& b) { set16(b, secondAce + 2, 8 + 8 + 3); })},
        {"ACE size past the ACL", changed([&](Bytes& b) { set16(b, secondAce + 2, 8 + 12 + 4); })},
        {"SID count past the ACE", changed([&](Bytes& b) { b[secondAce + 9] = 2; })},
        {"object ACE too small for its GUIDs",
         // The flags name both GUIDs; what follows them is only the trustee.
         descriptor("S-1-5-18",
                    acl({Bytes{5, 0, 24, 0, 1, 0, 0, 0, 3, 0, 0, 0} + sid("S-1-1-0")}))},
        {"object ACE too small for its flags",
         descriptor("S-1-5-18", acl({Bytes{5, 0, 10, 0, 1, 0, 0, 0, 0, 0}}))},
        {"owner of 16 sub-authorities",
         descriptor("S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", acl({}))},
        {"trustee of 16 sub-authorities",
         descriptor("S-1-5-18",
                    acl({ace(0, 0, 0x1, "S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15")}))},
    };
    // Every case must give no result at all, not a partial descriptor.
    for (const auto& [name, bytes] : bad) EXPECT_FALSE(parseBinaryDescriptor(bytes)) << name;

    // Truncated: the DACL ends the bytes, so every shorter copy (down to none, or a header cut
    // short) lacks a part. Each is a buffer of its own
    // length, so that the sanitizer build catches a read past it.
    for (std::size_t size = 0; size < good.size(); ++size) {
        // A separate vector of exactly `size` bytes, so a read past the cut leaves the allocation.
        const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_FALSE(parseBinaryDescriptor(cut)) << size;
    }
}

}  // namespace
}  // namespace vellora::platform::posix
