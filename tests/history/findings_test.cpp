/*
 * Checks the finding rules, which read each stored folder's rows and report codes such as
 * OPEN_WRITE, FULL_CONTROL, DENY, UNKNOWN_SID, PERSON, INHERITANCE_CUT and NONCANONICAL_ORDER, and
 * then the choice of two builds to compare. Helpers make rows from a SID text, an access mask, an
 * entry type and entry flags. They put the rows into folder records that copy the path into each
 * row's first text. Each reported finding is collected as "CODE@folder" in the order addFolder
 * reports it. The inheritance cases feed parents before their children into one rules object.
 */
#include "history/findings.h"

#include <gtest/gtest.h>

namespace vellora::history {
namespace {

// The parse result is dereferenced without a check, so every SID literal passed here must parse.
common::Sid sid(const char* text) {
    return *common::parseSid(text);
}

// A domain SID prefix. Appending a relative id gives, for example, "S-1-5-21-1-2-3-512", the
// domain administrators the cases treat as expected. The cases also use 513 for domain users and
// 1104 for a person.
constexpr const char* kDomain = "S-1-5-21-1-2-3-";

// The texts are folder, account and three fixed words, with the folder left empty for folder() to
// fill. The facts are a true flag, the entry type (the cases use 1 for a deny), the entry flags,
// the mask and the parsed SID.
StoredRow entry(const char* sidText, std::uint32_t mask, std::uint8_t type = 0,
                std::uint8_t flags = 0, std::u16string account = u"DOM\\acct") {
    return StoredRow{{u"", std::move(account), u"t", u"level", u"inh"},
                     scan::RowFacts{true, type, flags, mask, sid(sidText)}};
}

// Each row's first text is overwritten with the folder path, so a row always names the folder it
// sits in. The record is in the Read state with no reason.
FolderRecord folder(std::u16string path, std::vector<StoredRow> rows) {
    for (auto& r : rows) r.texts[0] = path;
    return FolderRecord{std::move(path), FolderState::Read, {}, std::move(rows)};
}

// Every folder goes through the same rules object in order, so anything the rules keep between
// folders, as the inheritance checks need, carries from a parent to its children.
std::vector<std::u16string> codesOf(FindingRules& rules, const std::vector<FolderRecord>& folders) {
    std::vector<std::u16string> codes;
    for (const auto& f : folders)
        rules.addFolder(f, [&](const Finding& x) { codes.push_back(x.code + u"@" + x.folder); });
    return codes;
}

TEST(FindingRules, SmallAclsGiveTheirFindings) {
    const std::string admins = std::string(kDomain) + "512";
    const std::string person = std::string(kDomain) + "1104";
    // In the inheritance case, /s/ passes entries down (flags 0x03) and /s/a/ and /s/a/y/ carry
    // 0x13, which is the same plus the inherited bit 0x10. Only /s/b/ (0x03, not inherited) and
    // /s/a/x/ (0) lack the inherited bit under a parent that passes entries down, so those two are
    // the cuts. In the last case the four entries are already in canonical order, so only the two
    // deny entries are reported.
    struct Case {
        const char* name;
        std::vector<FolderRecord> folders;
        std::vector<std::u16string> expected;
    } cases[] = {
        {"everyone may write", {folder(u"/s/", {entry("S-1-1-0", 0x1201BF)})}, {u"OPEN_WRITE@/s/"}},
        {"everyone may only read", {folder(u"/s/", {entry("S-1-1-0", 0x1200A9)})}, {}},
        {"domain users full control",
         {folder(u"/s/", {entry((std::string(kDomain) + "513").c_str(), 0x1F01FF)})},
         {u"OPEN_WRITE@/s/", u"FULL_CONTROL@/s/"}},
        {"administrators and system full control",
         {folder(u"/s/", {entry("S-1-5-32-544", 0x1F01FF), entry("S-1-5-18", 0x10000000),
                          entry(admins.c_str(), 0x1F01FF)})},
         {}},
        {"a deny entry", {folder(u"/s/", {entry("S-1-5-32-545", 0x2, 1)})}, {u"DENY@/s/"}},
        {"an unknown SID",
         {folder(u"/s/", {entry((std::string(kDomain) + "9999").c_str(), 0x1200A9, 0, 0,
                                u"SID не определен")})},
         {u"UNKNOWN_SID@/s/"}},
        {"a person",
         {folder(u"/s/", {entry(person.c_str(), 0x1200A9, 0, 0, u"DOM\\ivanov")})},
         {u"PERSON@/s/"}},
        {"inheritance cut below a folder that passes entries down",
         {folder(u"/s/", {entry("S-1-5-32-544", 0x1F01FF, 0, 0x03)}),
          folder(u"/s/a/", {entry("S-1-5-32-544", 0x1F01FF, 0, 0x13)}),
          folder(u"/s/b/", {entry("S-1-5-32-544", 0x1F01FF, 0, 0x03)}),
          folder(u"/s/a/x/", {entry("S-1-5-32-544", 0x1F01FF, 0, 0)}),
          folder(u"/s/a/y/", {entry("S-1-5-32-544", 0x1F01FF, 0, 0x13)})},
         {u"INHERITANCE_CUT@/s/b/", u"INHERITANCE_CUT@/s/a/x/"}},
        {"nothing inheritable, nothing cut",
         {folder(u"/l/", {entry("S-1-5-32-544", 0x1F01FF)}),
          folder(u"/l/x/", {entry("S-1-5-32-544", 0x1F01FF)})},
         {}},
        {"a root without inherited entries is no cut",
         {folder(u"/s/", {entry("S-1-5-32-544", 0x1F01FF)})},
         {}},
        {"a deny after an allow",
         {folder(u"/s/", {entry("S-1-5-32-544", 0x1F01FF), entry("S-1-5-32-545", 0x2, 1)})},
         {u"DENY@/s/", u"NONCANONICAL_ORDER@/s/"}},
        {"an explicit entry after an inherited one",
         {folder(u"/s/", {entry("S-1-5-32-544", 0x1F01FF, 0, 0x10), entry("S-1-5-18", 0x1F01FF)})},
         {u"NONCANONICAL_ORDER@/s/"}},
        {"canonical: explicit deny, explicit allow, inherited deny, inherited allow",
         {folder(u"/s/",
                 {entry("S-1-5-32-545", 0x2, 1), entry("S-1-5-32-544", 0x1F01FF),
                  entry("S-1-5-32-546", 0x2, 1, 0x10), entry("S-1-5-18", 0x1F01FF, 0, 0x10)})},
         {u"DENY@/s/", u"DENY@/s/"}},
    };
    // Each case gets fresh rules with no code filter, so nothing learned from one case's folders
    // reaches the next. The person check says yes only for the account text DOM\ivanov.
    for (auto& c : cases) {
        FindingRules rules({}, [](const StoredRow& r) { return r.texts[1] == u"DOM\\ivanov"; });
        EXPECT_EQ(codesOf(rules, c.folders), c.expected) << c.name;
    }
}

// Two orphaned SIDs are told apart: the finding names the SID behind "SID не определен".
TEST(FindingRules, AnUnknownSidIsNamed) {
    // Default rules run every code. Each row whose account text is the unresolved-SID marker gives
    // its own finding, and the SID text at the end of that finding tells the two orphaned accounts
    // apart in row order.
    FindingRules rules;
    std::vector<std::u16string> texts;
    rules.addFolder(
        folder(u"/s/", {entry("S-1-5-21-1-2-3-9999", 0x1200A9, 0, 0, u"SID не определен"),
                        entry("S-1-5-21-1-2-3-9998", 0x1200A9, 0, 0, u"SID не определен")}),
        [&](const Finding& f) { texts.push_back(f.text); });
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], u"учетная запись не определяется (SID не определен): S-1-5-21-1-2-3-9999");
    EXPECT_EQ(texts[1], u"учетная запись не определяется (SID не определен): S-1-5-21-1-2-3-9998");
}

TEST(FindingRules, APersonIsToldByTheSidOrTheDirectoryAndAnOpenAnswerIsListed) {
    // The SID alone where it can tell; the directory only for domain accounts.
    struct SidCase {
        const char* sid;
        std::optional<bool> person;
    } sids[] = {
        {"S-1-22-1-1000", true},     {"S-1-22-2-100", false}, {"S-1-5-32-544", false},
        {"S-1-5-18", false},         {"S-1-1-0", false},      {"S-1-3-0", false},
        {"S-1-5-21-1-2-3-1104", {}},
    };
    // The SID decides where it can: S-1-22-1 unix users are persons, while S-1-22-2 groups,
    // BUILTIN, SYSTEM, Everyone and Creator Owner are not. A domain SID gives no value and is left
    // to the directory check.
    for (const auto& c : sids) EXPECT_EQ(personBySid(sid(c.sid)), c.person) << c.sid;

    std::vector<std::u16string> asked;
    // The check records every account it is asked about. Yes gives a plain PERSON finding, and
    // Unknown with a reason gives a PERSON finding whose text carries that reason. The default
    // answer, given here for DOM\group, gives no finding.
    FindingRules rules({}, [&](const StoredRow& r) {
        asked.push_back(r.texts[1]);
        if (r.texts[1] == u"DOM\\ivanov") return PersonAnswer{PersonAnswer::Yes, {}};
        if (r.texts[1] == u"DOM\\x")
            return PersonAnswer{PersonAnswer::Unknown, u"каталог недоступен"};
        return PersonAnswer{};
    });
    std::vector<Finding> found;
    rules.addFolder(folder(u"/s/", {entry("S-1-5-21-1-2-3-1104", 0x1200A9, 0, 0, u"DOM\\ivanov"),
                                    entry("S-1-5-21-1-2-3-1105", 0x1200A9, 0, 0, u"DOM\\x"),
                                    entry("S-1-5-21-1-2-3-1106", 0x1200A9, 0, 0, u"DOM\\group"),
                                    entry("S-1-1-0", 0x1200A9, 0, 0, u"Everyone"),
                                    entry("S-1-22-1-0", 0x1F01FF, 0, 0, u"Unix User\\root")}),
                    [&](const Finding& f) { found.push_back(f); });
    // Only the two domain accounts the check answered for appear. Unix root (S-1-22-1-0) and
    // Everyone get no PERSON finding, although S-1-22-1-1000 reads as a person by SID above.
    EXPECT_EQ(found, (std::vector<Finding>{
                         {u"PERSON", u"/s/", u"DOM\\ivanov", u"доступ выдан человеку, а не группе"},
                         {u"PERSON", u"/s/", u"DOM\\x",
                          u"не удалось определить, человек ли это: каталог недоступен"}}));
    // A broad group or an administrator is never asked about.
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"DOM\\ivanov", u"DOM\\x", u"DOM\\group"}));
}

TEST(FindingRules, OnlyTheChosenCodesRun) {
    std::set<std::u16string> codes;
    std::u16string bad;
    // The lower-case "deny" is accepted as the DENY code. With only OPEN_WRITE and DENY chosen,
    // the Everyone full-control row yields no FULL_CONTROL finding.
    ASSERT_TRUE(FindingRules::parseCodes(u"deny,OPEN_WRITE", codes, bad));
    FindingRules rules(codes);
    EXPECT_EQ(codesOf(rules, {folder(u"/s/",
                                     {entry("S-1-1-0", 0x1F01FF), entry("S-1-5-32-545", 0x2, 1)})}),
              (std::vector<std::u16string>{u"OPEN_WRITE@/s/", u"DENY@/s/"}));
    std::set<std::u16string> none;
    // Parsing fails on the first unknown code and stores it in bad. An empty list also fails.
    EXPECT_FALSE(FindingRules::parseCodes(u"DENY,NOPE", none, bad));
    EXPECT_EQ(bad, u"NOPE");
    EXPECT_FALSE(FindingRules::parseCodes(u"", none, bad));
}

TEST(DefaultDiffPair, TakesTheLastTwoFinishedBuildsOfTheSameRoots) {
    auto build = [](std::int64_t id, std::u16string root, BuildState state) {
        BuildInfo b;
        b.id = id;
        b.roots = {std::move(root)};
        b.state = state;
        return b;
    };
    std::int64_t o = 0, n = 0;
    std::vector<BuildInfo> builds{
        build(1, u"/a/", BuildState::Finished), build(2, u"/b/", BuildState::Finished),
        build(3, u"/a/", BuildState::Finished), build(4, u"/a/", BuildState::Cancelled),
        build(5, u"/a/", BuildState::Running)};
    // Builds 4 (Cancelled) and 5 (Running) are skipped. The newest finished build is 3 on /a/, and
    // the older finished build with the same roots is 1; build 2 has other roots.
    ASSERT_TRUE(defaultDiffPair(builds, o, n));
    EXPECT_EQ(o, 1);
    EXPECT_EQ(n, 3);
    builds.resize(2);
    // After the cut, builds 1 (/a/) and 2 (/b/) share no roots, so no pair is found.
    EXPECT_FALSE(defaultDiffPair(builds, o, n));
    // The window stored a share's root without its separator, the command line with it: the same
    // root either way.
    builds = {build(1, u"\\\\dc1\\data", BuildState::Finished),
              build(2, u"\\\\dc1\\data\\", BuildState::Finished)};
    ASSERT_TRUE(defaultDiffPair(builds, o, n));
    EXPECT_EQ(o, 1);
    EXPECT_EQ(n, 2);
    // Trailing separators are dropped unless the root would become bare. For example, "/srv/a//"
    // becomes "/srv/a", while "/" and "C:\\" are kept as they are.
    EXPECT_EQ(rootSpelling(u"\\\\dc1\\data\\"), u"\\\\dc1\\data");
    EXPECT_EQ(rootSpelling(u"/srv/a//"), u"/srv/a");
    EXPECT_EQ(rootSpelling(u"/"), u"/");
    EXPECT_EQ(rootSpelling(u"C:\\"), u"C:\\");
}

}  // namespace
}  // namespace vellora::history
