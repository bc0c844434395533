// The descriptor texts libsmbclient returns, parsed without a server.
#include <gtest/gtest.h>

#include "common/utf.h"
#include "platform/posix/smb_security.h"

namespace vellora::platform::posix {
namespace {

constexpr const char* kNumeric =
    "REVISION:1,OWNER:S-1-5-32-544,GROUP:S-1-5-21-1-2-3-513,"
    "ACL:S-1-5-21-1-2-3-1105:1/3/0x00010116,ACL:S-1-1-0:0/19/0x001200a9,"
    "ACL:S-1-5-21-1-2-3-1199:0/0/0x001f01ff";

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
    EXPECT_EQ(parseNumericDescriptor("REVISION:1,GROUP:S-1-5-18,ACL:S-1-5-18:0/0/0x1f01ff")->size(),
              1u);
    EXPECT_EQ(parseNumericDescriptor("REVISION:1\nOWNER:S-1-5-18\tACL:S-1-5-18:0/0/0x1\n")->size(),
              1u);
    // A SID with too many sub-authorities parses; it is the reader that cannot name it.
    auto absurd = parseNumericDescriptor(
        "REVISION:1,ACL:S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16:0/0/0x1f01ff");
    ASSERT_TRUE(absurd);
    EXPECT_FALSE((*absurd)[0].sid.valid());
}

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
    for (const char* text : bad) EXPECT_FALSE(parseNumericDescriptor(text)) << text;
}

TEST(SmbDescriptor, NamedFormGivesNamesByPosition) {
    auto named = parseNamedDescriptor(
        "REVISION:1,OWNER:BUILTIN\\Administrators,GROUP:VLAB\\Domain Users,"
        "ACL:VLAB\\bob:1/3/0x00010116,ACL:\\Everyone:0/19/0x001200a9,"
        "ACL:S-1-5-21-1-2-3-1199:0/0/0x001f01ff");
    ASSERT_TRUE(named);
    ASSERT_EQ(named->size(), 3u);
    EXPECT_EQ((*named)[0].who, "VLAB\\bob");
    EXPECT_EQ((*named)[1].mask, 0x1200A9u);

    auto bob = accountFromNamed("VLAB\\bob");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->domain, u"VLAB");
    EXPECT_EQ(bob->name, u"bob");
    auto everyone = accountFromNamed("\\Everyone");
    ASSERT_TRUE(everyone);
    EXPECT_EQ(everyone->domain, u"");
    EXPECT_EQ(everyone->name, u"Everyone");
    EXPECT_EQ(accountFromNamed("NT AUTHORITY\\SYSTEM")->domain, u"NT AUTHORITY");
    EXPECT_FALSE(accountFromNamed("S-1-5-21-1-2-3-1199"));  // left unresolved by the server
    EXPECT_FALSE(accountFromNamed("VLAB\\" + std::string(201, 'n')));
    EXPECT_TRUE(accountFromNamed("VLAB\\" + std::string(200, 'n')));
    EXPECT_EQ(accountFromNamed("VLAB\\Иванов")->name, u"Иванов");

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
    EXPECT_EQ(security.readDacl(u"\\\\no-such-host.invalid\\share\\").status,
              DaclStatus::QueryFailed);
    EXPECT_FALSE(security.lookupAccount(u"no-such-host.invalid", *common::parseSid("S-1-1-0")));
}

}  // namespace
}  // namespace vellora::platform::posix
