/*
 * Checks access::checkAccess against a table of security descriptors for one token made of a user,
 * one group and the network logon SIDs, comparing the granted masks. Further tests check which
 * entries the decision names as having changed the result, the combination of share and folder
 * rights into network access with its level text, and the words used for share rights masks. The
 * masks recur under the names full, change, readExec and write.
 */
#include "access/access_check.h"

#include <gtest/gtest.h>

#include "access/access_words.h"
#include "access/well_known_sids.h"

namespace {

using namespace vellora;
using access::makeSid;
using platform::AccessEntry;

// The four SIDs differ only in their last part; kOther and kOwner are never added to the token.
const common::Sid kUser = makeSid(5, {21, 1, 2, 3, 1105});
const common::Sid kGroup = makeSid(5, {21, 1, 2, 3, 1201});  // the user's, through nesting
const common::Sid kOther = makeSid(5, {21, 1, 2, 3, 1300});
const common::Sid kOwner = makeSid(5, {21, 1, 2, 3, 1400});

// As these helpers use them, entry type 0 is an allow and 1 a deny; flags default to none.
AccessEntry allow(const common::Sid& sid, std::uint32_t mask, std::uint8_t flags = 0) {
    return AccessEntry{0, flags, mask, sid};
}
AccessEntry deny(const common::Sid& sid, std::uint32_t mask, std::uint8_t flags = 0) {
    return AccessEntry{1, flags, mask, sid};
}

access::Token userToken() {
    access::Token t;
    t.user = kUser;
    t.add(kGroup);
    // The Everyone cases below rely on the network logon SIDs to match.
    for (const auto& s : access::networkLogonSids()) t.add(s);
    return t;
}

// An absent owner means the descriptor has none; daclPresent false stands for a null DACL, which
// the first case expects to grant full.
struct Case {
    const char* name;
    std::optional<common::Sid> owner;
    bool daclPresent;
    std::vector<AccessEntry> dacl;
    std::uint32_t granted;
};

TEST(AccessCheck, DecidesAsWindowsDoes) {
    const std::uint32_t full = 0x1F01FF, change = 0x1301BF, readExec = 0x1200A9;
    const std::uint32_t write = 0x000116;
    // Worked example for "deny before allow": change 0x1301BF with write 0x000116 cleared leaves
    // 0x1300A9, because the deny for the group comes first and takes those bits before the user's
    // allow is reached.
    const std::vector<Case> cases = {
        {"null DACL grants everything", std::nullopt, false, {}, full},
        {"empty DACL grants nothing", kOwner, true, {}, 0},
        {"entry of another account", kOwner, true, {allow(kOther, full)}, 0},
        {"allow through a group", kOwner, true, {allow(kGroup, change)}, change},
        {"allows add up",
         kOwner,
         true,
         {allow(kGroup, readExec), allow(access::kEveryoneSid, write)},
         readExec | write},
        {"deny before allow takes the bits",
         kOwner,
         true,
         {deny(kGroup, write), allow(kUser, change)},
         change & ~write},
        {"deny after allow comes too late",
         kOwner,
         true,
         {allow(kUser, change), deny(kGroup, write)},
         change},
        {"deny of other bits leaves the rest",
         kOwner,
         true,
         {allow(kUser, readExec), deny(kGroup, write), allow(kGroup, full)},
         full & ~write},
        {"inherit-only entries are skipped",
         kOwner,
         true,
         {deny(kGroup, full, 0x08 | 0x03), allow(kGroup, readExec, 0x08 | 0x03),
          allow(kUser, 0x120089)},
         0x120089},
        {"object-only allow applies to the folder itself",
         kOwner,
         true,
         {allow(kUser, readExec, 0x01)},
         readExec},
        {"audit and object entries are skipped",
         kOwner,
         true,
         {AccessEntry{2, 0, full, kUser}, AccessEntry{5, 0, full, kUser}},
         0},
        {"owner holds read-control and write-DAC", kUser, true, {}, 0x60000},
        {"owner through a group", kGroup, true, {allow(kOther, full)}, 0x60000},
        {"owner's implicit rights survive a later deny", kUser, true, {deny(kUser, full)}, 0x60000},
        {"OWNER RIGHTS replaces the implicit rights",
         kUser,
         true,
         {allow(access::kOwnerRightsSid, 0x120089)},
         0x120089},
        {"OWNER RIGHTS can take them away",
         kUser,
         true,
         {allow(access::kOwnerRightsSid, 0), allow(kGroup, readExec)},
         readExec},
        {"CREATOR OWNER on the folder itself applies to nobody",
         kUser,
         true,
         {allow(access::kCreatorOwnerSid, full)},
         0x60000},
        {"generic all", kOwner, true, {allow(kUser, access::kGenericAll)}, full},
        {"generic read and execute",
         kOwner,
         true,
         {allow(kUser, access::kGenericRead | access::kGenericExecute)},
         readExec},
        // Generic write stands for FILE_GENERIC_WRITE, read-control and synchronize included.
        {"generic write denied before full control",
         kOwner,
         true,
         {deny(kGroup, access::kGenericWrite), allow(kUser, full)},
         full & ~0x120116u},
    };
    const auto token = userToken();
    for (const auto& c : cases) {
        access::SecurityDescriptor sd{c.owner, c.daclPresent, c.dacl};
        auto d = access::checkAccess(token, sd, access::kFolderMapping);
        // A failure message names the case and prints the granted mask in hex.
        EXPECT_EQ(d.granted, c.granted) << c.name << ": got 0x" << std::hex << d.granted;
    }
}

TEST(AccessCheck, NamesTheEntriesThatGaveAndTook) {
    const auto token = userToken();
    access::SecurityDescriptor sd{kOwner,
                                  true,
                                  {allow(kOther, 0x1F01FF), deny(kGroup, 0x000116),
                                   allow(kUser, 0x1301BF), allow(access::kEveryoneSid, 0x120089)}};
    auto d = access::checkAccess(token, sd, access::kFolderMapping);
    ASSERT_EQ(d.effects.size(), 2u);  // Everyone adds nothing the user's entry had not given
    // Entry 0 names kOther, which is not in the token, so the first effect is the deny at index 1.
    EXPECT_EQ(d.effects[0].index, 1u);
    EXPECT_TRUE(d.effects[0].deny);
    EXPECT_EQ(d.effects[0].changed, 0x000116u);
    EXPECT_EQ(d.effects[1].index, 2u);
    // 0x1301BF without 0x000116 is 0x1300A9, the bits the allow could still add after the deny.
    EXPECT_EQ(d.effects[1].changed, 0x1301BFu & ~0x000116u);
}

TEST(AccessCheck, ShareAndFolderTogether) {
    // A share granting Everyone read caps a folder granting full control, and the other way.
    const auto token = userToken();
    access::SecurityDescriptor share{std::nullopt, true, {allow(access::kEveryoneSid, 0x1200A9)}};
    access::SecurityDescriptor folder{kOwner, true, {allow(kGroup, 0x1F01FF)}};
    // The share goes through kShareMapping and the folder through kFolderMapping, each with the
    // same token.
    auto s = access::checkAccess(token, share, access::kShareMapping).granted;
    auto f = access::checkAccess(token, folder, access::kFolderMapping).granted;
    EXPECT_EQ(access::effectiveLevelText(access::networkAccess(s, f)), u"чтение и выполнение");
    EXPECT_EQ(access::effectiveLevelText(0), u"нет доступа");
    // A share's generic all is full control.
    share.dacl = {allow(access::kEveryoneSid, access::kGenericAll)};
    EXPECT_EQ(access::checkAccess(token, share, access::kShareMapping).granted, 0x1F01FFu);
    // Samba's stored "R" (generic read and FILE_GENERIC_READ) grants reading, not traverse:
    // on a folder allowing read and execute the network gets "чтение".
    share.dacl = {allow(access::kEveryoneSid, 0x80120089)};
    folder.dacl = {allow(kGroup, 0x1200A9)};
    s = access::checkAccess(token, share, access::kShareMapping).granted;
    f = access::checkAccess(token, folder, access::kFolderMapping).granted;
    // Although the share's stored mask has the generic read bit set, the network receives only
    // 0x120089 of the folder's 0x1200A9.
    EXPECT_EQ(access::networkAccess(s, f), 0x120089u);
    EXPECT_EQ(access::effectiveLevelText(access::networkAccess(s, f)), u"чтение");
}

TEST(AccessCheck, ShareRightsWords) {
    // Exact full, change and read-and-execute masks, and their generic equivalents, get the
    // dialog's words; any other mask gets the special-permissions text.
    EXPECT_EQ(access::shareRightsText(0x1F01FF), u"Полный доступ");
    EXPECT_EQ(access::shareRightsText(access::kGenericAll), u"Полный доступ");
    EXPECT_EQ(access::shareRightsText(0x1301BF), u"Изменение");
    EXPECT_EQ(access::shareRightsText(access::kGenericRead | access::kGenericWrite |
                                      access::kGenericExecute | access::kDelete),
              u"Изменение");
    EXPECT_EQ(access::shareRightsText(0x1200A9), u"Чтение");
    EXPECT_EQ(access::shareRightsText(access::kGenericRead | access::kGenericExecute), u"Чтение");
    // Generic read alone is a file's read: no traverse, so not the dialog's "Чтение".
    EXPECT_EQ(access::shareRightsText(access::kGenericRead), u"особые разрешения");
    EXPECT_EQ(access::shareRightsText(0x120089), u"особые разрешения");
}

}  // namespace
