/*
 * Tests SID encoding, the effective-access rules and "who has access" against in-memory fakes,
 * with no domain or servers. ScriptedDirectory answers base-only searches with the scripted group
 * SIDs in binary form. FakeServers returns one fixed share descriptor and members only for the
 * local group "Users". NamingSecurity names only BUILTIN\Users. Fixture wires these into
 * AccessDirectory and EffectiveAccess, and the tests count searches and reads to show that tokens,
 * share descriptors and local group members are fetched once and then reused.
 */
#include "access/effective_access.h"

#include <gtest/gtest.h>

#include "access/well_known_sids.h"
#include "access/who_has_access.h"

namespace {

using namespace vellora;
using access::makeSid;

// Domain-style SIDs under authority 5 that share one domain prefix and differ only in their last
// sub-authority.
const common::Sid kPerson = makeSid(5, {21, 7, 8, 9, 1105});
const common::Sid kInner = makeSid(5, {21, 7, 8, 9, 1201});  // reached only through nesting
const common::Sid kOther = makeSid(5, {21, 7, 8, 9, 1300});
const common::Sid kBuiltinUsers = access::kBuiltinUsersSid;

// Turns a SID into its raw bytes by reading back sidFilterValue's text: every three characters are
// a backslash and two hex digits, which make one byte, so "\01\01" gives 0x01 0x01.
std::string binary(const common::Sid& sid) {
    std::string out;
    const std::string escaped = access::sidFilterValue(sid);
    for (std::size_t i = 0; i + 3 <= escaped.size(); i += 3)  // "\\xx" per byte
        out.push_back(static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16)));
    return out;
}

// Answers tokenGroups with the person's groups; counts what it is asked.
class ScriptedDirectory final : public platform::DirectoryConnection {
  public:
    // The SIDs handed back as the token groups of whatever account is searched.
    std::vector<common::Sid> groups;
    // Every search received, in order, so a test can count queries.
    std::vector<platform::DirectorySearch> searches;

    platform::DirectoryOutcome search(
        const platform::DirectorySearch& s,
        const std::function<void(platform::DirectoryValues&&)>& onEntry) override {
        searches.push_back(s);
        // Only a base-only search, which reads one object's attribute, yields an entry: one
        // attribute holding one binary value per scripted group. Any other search yields no entry.
        if (s.baseOnly) {
            platform::DirectoryValues v(1);
            for (const auto& g : groups) v[0].push_back(binary(g));
            onEntry(std::move(v));
        }
        return {};
    }
    void close() override {}
};

class FakeServers final : public platform::ServerSecurity {
  public:
    platform::ShareSecurity share;
    std::vector<common::Sid> usersMembers;
    // Counters that let the tests prove caching: each call to the matching method adds one.
    int memberReads = 0, shareReads = 0;

    platform::ShareSecurity readShare(std::u16string_view, std::u16string_view) override {
        ++shareReads;
        return share;
    }
    platform::LocalGroupMembers localGroupMembers(std::u16string_view,
                                                  std::u16string_view group) override {
        ++memberReads;
        platform::LocalGroupMembers out;
        // Only the group named "Users" is readable; any other name comes back not ok and without
        // members.
        out.ok = group == u"Users";
        if (out.ok) out.members = usersMembers;
        return out;
    }
};

// Names only kBuiltinUsers, as "Users", which is the one group name FakeServers answers; every
// other SID has no name.
class NamingSecurity final : public platform::FolderSecurity {
  public:
    platform::DaclRead readDacl(std::u16string_view) override { return {}; }
    std::optional<platform::AccountName> lookupAccount(std::u16string_view,
                                                       const common::Sid& sid) override {
        if (sid == kBuiltinUsers) return platform::AccountName{u"Users", u"BUILTIN"};
        return std::nullopt;
    }
};

TEST(AccessDirectory, SidsAndFilterTexts) {
    const common::Sid sid = makeSid(5, {21, 1052386121, 3318725487u, 1105});
    // makeSid(1, {0}) gives 12 bytes: revision 1, a count of one sub-authority, a six-byte
    // authority ending in 01, then the sub-authority 0 as four bytes.
    EXPECT_EQ(access::sidFilterValue(makeSid(1, {0})),
              "\\01\\01\\00\\00\\00\\00\\00\\01\\00\\00\\00\\00");
    auto back = access::sidOfBinary(binary(sid));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sid);
    // A count that does not match the length is no SID.
    std::string bytes = binary(sid);
    // Dropping the last byte leaves fewer bytes than the sub-authority count demands. An empty
    // string is refused as well.
    EXPECT_FALSE(access::sidOfBinary(bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(access::sidOfBinary(""));
    EXPECT_EQ(access::escapeFilterValue("a*(b)\\c"), "a\\2a\\28b\\29\\5cc");
    // Each dot-separated label becomes one DC= component, in the same order.
    EXPECT_EQ(access::baseDnOfDomain(u"lab.vlab.test"), "DC=lab,DC=vlab,DC=test");
}

// Declaration order matters: directory and effective are built from references to the members
// declared above them, so those members must exist first.
struct Fixture {
    ScriptedDirectory connection;
    FakeServers servers;
    NamingSecurity names;
    access::AccessDirectory directory{connection, "DC=lab,DC=test"};
    access::EffectiveAccess effective{directory, servers, names};
    access::DirectoryAccount person{"CN=P,DC=lab,DC=test", kPerson, u"p", u"P", true};
};

TEST(EffectiveAccess, NestedDenyAndOneTokenQueryPerPerson) {
    Fixture f;
    // The directory reports kInner as the person's only group, so the deny below can reach the
    // person only through the token.
    f.connection.groups = {kInner};
    // Entry type 1 denies 0x116 to kInner, and the entry after it allows 0x1F01FF to Everyone.
    access::SecurityDescriptor folder{
        kOther,
        true,
        {platform::AccessEntry{1, 0, 0x000116, kInner},
         platform::AccessEntry{0, 0, 0x1F01FF, access::kEveryoneSid}}};
    f.servers.share.status = platform::ShareSecurity::Status::Ok;
    f.servers.share.entries = {platform::AccessEntry{0, 0, 0x1200A9, access::kEveryoneSid}};
    std::string error;
    // Three rounds stand for three folders of one person; after the first round, the token and the
    // share must be reused rather than fetched again.
    for (int folderIndex = 0; folderIndex < 3; ++folderIndex) {
        auto token = f.effective.domainToken(f.person, error);
        ASSERT_TRUE(token) << error;
        const auto& share = f.effective.share(u"srv", u"data");
        auto v = access::decide(*token, &share, folder);
        // 0x1F01FF with the 0x116 bits cleared is 0x1F00E9.
        EXPECT_EQ(v.folder, 0x1F01FFu & ~0x000116u);
        EXPECT_EQ(v.share, 0x1200A9u);
        // Network access is folder AND share: 0x1F00E9 & 0x1200A9 = 0x1200A9.
        EXPECT_EQ(v.network, 0x1200A9u);  // the share caps the folder
    }
    // Three rounds, yet one directory query and one share read.
    EXPECT_EQ(f.directory.queries(), 1u);
    EXPECT_EQ(f.servers.shareReads, 1);
}

TEST(EffectiveAccess, RefusedShareLeavesTheNetworkLevelUnknown) {
    Fixture f;
    f.servers.share.status = platform::ShareSecurity::Status::Refused;
    access::SecurityDescriptor folder{
        std::nullopt, true, {platform::AccessEntry{0, 0, 0x1F01FF, kPerson}}};
    // A hand-built token with only the user, so no directory query is involved.
    access::Token token;
    token.user = kPerson;
    const auto& share = f.effective.share(u"srv", u"data");
    // With the share refused, neither the share level nor the network level is known, while the
    // folder level is still computed from the DACL.
    auto v = access::decide(token, &share, folder);
    EXPECT_FALSE(v.network);
    EXPECT_FALSE(v.share);
    EXPECT_EQ(v.folder, 0x1F01FFu);
    // A local folder has no share in the way.
    EXPECT_EQ(access::decide(token, nullptr, folder).network, 0x1F01FFu);
}

TEST(EffectiveAccess, ServerLocalGroupThroughADomainGroup) {
    Fixture f;
    // The server's Users group holds kInner, a domain group, not the person directly.
    f.servers.usersMembers = {kOther, kInner};
    access::Token token;
    token.user = kPerson;
    token.add(kInner);
    const std::vector<platform::AccessEntry> entries = {
        platform::AccessEntry{0, 0, 0x1301BF, kBuiltinUsers}};
    // Two calls for the same server and group, which must read the members only once.
    for (int i = 0; i < 2; ++i) {
        auto onServer = f.effective.onServer(token, u"srv", entries);
        EXPECT_TRUE(onServer.holds(kBuiltinUsers));
    }
    EXPECT_EQ(f.servers.memberReads, 1);
    // Someone in none of its members stays outside.
    access::Token stranger;
    // This SID is in no member list, and its token carries no groups.
    stranger.user = makeSid(5, {21, 7, 8, 9, 1999});
    EXPECT_FALSE(f.effective.onServer(stranger, u"srv", entries).holds(kBuiltinUsers));
}

// A folder without a DACL lets everyone do everything: "who has access" says so with Everyone
// as a whole, named although no server named it, rather than listing nobody.
TEST(WhoHasAccess, AFolderWithoutADaclGivesEveryoneEverything) {
    // A folder reader that reports that the folder has no DACL at all, and that can name no
    // account.
    struct NoDacl final : platform::FolderSecurity {
        platform::DaclRead readDacl(std::u16string_view) override {
            platform::DaclRead r;
            r.status = platform::DaclStatus::NoDacl;
            return r;
        }
        std::optional<platform::AccountName> lookupAccount(std::u16string_view,
                                                           const common::Sid&) override {
            return std::nullopt;
        }
    } folders;
    Fixture f;
    const auto a = access::whoHasAccess(f.effective, folders, f.servers, u"/srv/open");
    ASSERT_TRUE(a.read);
    ASSERT_EQ(a.people.size(), 1u);
    EXPECT_TRUE(a.people[0].wholeGroup);
    EXPECT_EQ(a.people[0].account, u"Everyone");
    // 0x1F01FF, the full folder mask, for everyone.
    EXPECT_EQ(a.people[0].verdict.folder, 0x1F01FFu);
    // The entries column states the no-DACL reason instead of listing entries that decided access.
    EXPECT_EQ(a.people[0].entries, u"папка: нет списка доступа");
}

// Object entries: one that names no object type applies as a plain allow or deny (as Windows'
// check without a list of object types applies it); one that names a type never to a folder.
TEST(AccessCheck, ObjectEntriesWithoutAnObjectTypeApplyToTheFolder) {
    access::Token token;
    token.user = kPerson;
    // The last field is plainObject. Types 5 and 6 are an object allow and an object deny.
    platform::AccessEntry allowObject{5, 0, 0x1200A9, kPerson, true};
    platform::AccessEntry denyObject{6, 0, 0x000116, kPerson, true};
    platform::AccessEntry allow{0, 0, 0x1301BF, kPerson};
    access::SecurityDescriptor sd{std::nullopt, true, {denyObject, allow}};
    // The object deny applies as a plain deny: 0x1301BF with 0x116 cleared is 0x1300A9.
    EXPECT_EQ(access::checkAccess(token, sd, access::kFolderMapping).granted, 0x1301BFu & ~0x116u);
    sd.dacl = {allowObject};
    EXPECT_EQ(access::checkAccess(token, sd, access::kFolderMapping).granted, 0x1200A9u);
    // Naming an object type (or read where the object flags were not seen): left out.
    allowObject.plainObject = denyObject.plainObject = false;
    sd.dacl = {denyObject, allow};
    // With plainObject false, the object deny is skipped, leaving the plain allow whole.
    EXPECT_EQ(access::checkAccess(token, sd, access::kFolderMapping).granted, 0x1301BFu);
    sd.dacl = {allowObject};
    // The only entry is skipped, so nothing is granted.
    EXPECT_EQ(access::checkAccess(token, sd, access::kFolderMapping).granted, 0u);
}

}  // namespace
