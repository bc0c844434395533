/*
 * Tests how the access reader turns each DACL entry into rows, and covers the access-level texts,
 * the SID text forms and the user-list search. ReaderFixture connects FakeSecurity, FakeText and a
 * UserList to one FolderAccessReader and names two accounts in SetUp. Its read() runs the reader
 * on a path, in a given mode, against FakeView. Each test then checks view.rows, the status
 * panels, the messages and the call logs of the security fake. Rows build up across reads, so
 * tests clear them wherever a count must cover one read.
 */
#include "scan/folder_access_reader.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "scan/access_text.h"

namespace vellora::scan {
namespace {

using testing::ace;
using testing::FakeSecurity;
using testing::FakeText;
using testing::FakeView;
using testing::sid;

// The two SIDs differ only in their last sub-authority; SetUp names both under the domain VLAB.
constexpr const char* kBob = "S-1-5-21-1000-2000-3000-1105";
constexpr const char* kAnn = "S-1-5-21-1000-2000-3000-1106";
// Rows carry the path exactly as it is passed, trailing backslash included.
const std::u16string kPath = u"\\\\srv\\docs\\";

// Matching is by exact value, not by contained bits. 0x1F01BF and 0xFFFFFFFF both hold bits of a
// named mask, yet both fall back to the generic text.
TEST(AccessLevelText, NamesExactlyTheMasksOfTheTable) {
    const std::pair<std::uint32_t, std::u16string> table[] = {
        {0x1F01FF, u"полный"},
        {0xF01FF, u"полный"},
        {0x1301BF, u"изменение"},
        {0x301BF, u"изменение"},
        {0x1200A9, u"чтение и выполнение"},
        {0x200A9, u"чтение и выполнение"},
        {0x120089, u"чтение"},
        {0x100116, u"запись"},
        {0x12019F, u"изменение без удаления"},
        {0x13019F, u"изменение без удаления дочерних папок и файлов"},
        {0x100001, u"список содержимого папки"},
        {0x100004, u"создание папок"},
        {0x4, u"cоздание папок и файлов"},
        {0x6, u"cоздание папок и файлов"},
        {0x3, u"особые разрешения"},
        {0x1F01BF, u"особые разрешения"},
        {0x120088, u"особые разрешения"},
        {0xFFFFFFFF, u"особые разрешения"},
    };
    for (const auto& [mask, text] : table)
        EXPECT_EQ(accessLevelText(mask), text) << std::hex << mask;
    // One letter tells the two "creation" texts apart: Latin c here, Cyrillic с there.
    EXPECT_EQ(accessLevelText(0x4)[0], u'c');
    EXPECT_EQ(accessLevelText(0x100004)[0], u'\u0441');
}

// The reader is built from security, text and users. Those are declared above it, so they exist
// before it.
struct ReaderFixture : ::testing::Test {
    FakeText text;
    FakeSecurity security;
    directory::UserList users{text};
    FakeView view;
    TScanState state;
    FolderAccessReader reader{security, text, users};

    void SetUp() override {
        security.name(kBob, u"VLAB", u"bob");
        security.name(kAnn, u"VLAB", u"ann");
        // With RootCount 1 and no walked subfolders, the reader writes the processed count itself,
        // as 1.
        state.RootCount = 1;
    }
    // The server argument is always "srv"; the mode and the path default to the plain mode and
    // kPath.
    void read(TReaderMode mode = TReaderMode::rmPlain, const std::u16string& path = kPath) {
        reader.ReadFolderAccess(view, state, path, mode, u"srv");
    }
};

// Each round replaces kPath's DACL with one allowed entry and reads again; a null level means no
// row. Masks 1 and 2 and the lone bits 0x10000000 and 0x80000000 give no row, while 3 and
// 0xFFFFFFF are kept.
TEST_F(ReaderFixture, MaskRuleDropsGenericAndNearlyEmptyMasks) {
    const std::pair<std::uint32_t, const char16_t*> table[] = {
        {0x1, nullptr},
        {0x2, nullptr},
        {0x3, u"особые разрешения"},
        {0x10000000, nullptr},
        {0x80000000, nullptr},
        {0xFFFFFFF, u"особые разрешения"},
        {0xF01FF, u"полный"},
        {0x1F01FF & ~0x40u, u"особые разрешения"},
    };
    for (const auto& [mask, level] : table) {
        view.rows.clear();
        security.set(kPath, {ace(kBob, mask)});
        read();
        if (!level) {
            EXPECT_TRUE(view.rows.empty()) << std::hex << mask;
        } else {
            ASSERT_EQ(view.rows.size(), 1u) << std::hex << mask;
            // Column 3 holds the access-level text.
            EXPECT_EQ(view.rows[0][3], level);
        }
    }
}

// The entries with flags 0x13 and 0x03 give Да and Нет in the last column, and they differ only in
// bit 0x10. Type 5 gives the three-text row.
TEST_F(ReaderFixture, WritesFiveTextsPerAllowedOrDeniedEntry) {
    security.set(kPath, {ace(kBob, 0x1200A9, 1, 0x13), ace(kAnn, 0x1F01FF, 0, 0x03),
                         ace("S-1-1-0", 0x120089), ace(kAnn, 0x120089, 5)});
    security.name("S-1-1-0", u"", u"Everyone");
    read();
    ASSERT_EQ(view.rows.size(), 4u);
    EXPECT_EQ(view.rows[0],
              (MatrixRow{kPath, u"VLAB\\bob", u"Запрещено", u"чтение и выполнение", u"Да"}));
    EXPECT_EQ(view.rows[1], (MatrixRow{kPath, u"VLAB\\ann", u"Разрешено", u"полный", u"Нет"}));
    // A well-known account without a domain still gets the backslash.
    EXPECT_EQ(view.rows[2], (MatrixRow{kPath, u"\\Everyone", u"Разрешено", u"чтение", u"Нет"}));
    // Another kind of entry: three texts only.
    EXPECT_EQ(view.rows[3], (MatrixRow{kPath, u"VLAB\\ann", u"Другое"}));
    // The whole folder arrives as one batch, then the status bar follows it.
    EXPECT_EQ(view.batches, std::vector<std::size_t>{4});
    // The status texts follow the batch, and processPendingEvents runs once for the folder.
    EXPECT_EQ(view.status[1], u"Текущая папка: " + kPath);
    EXPECT_EQ(view.status[2], u"Папок обработано: 1");
    EXPECT_EQ(view.pending, 1);
}

// Entries are de-duplicated by the pair of SID and mask, whatever their type or flags. For
// example, bob with 0x1200A9 appears three times and only the first entry, the denied one, gives a
// row. Bob with 0x1F01FF is a new pair. That makes three rows and three look-ups, and bob is
// looked up twice.
TEST_F(ReaderFixture, SeenEntriesYieldOneRowPerSidAndMask) {
    security.set(kPath, {ace(kBob, 0x1200A9, 1), ace(kBob, 0x1200A9, 0),
                         ace(kBob, 0x1200A9, 0, 0x10), ace(kBob, 0x1F01FF), ace(kAnn, 0x1200A9)});
    read();
    ASSERT_EQ(view.rows.size(), 3u);
    EXPECT_EQ(view.rows[0][2], u"Запрещено");  // the first of the repeated pair wins
    EXPECT_EQ(view.rows[1][3], u"полный");
    EXPECT_EQ(view.rows[2][1], u"VLAB\\ann");
    // Repeated pairs cost no second look-up.
    EXPECT_EQ(security.lookups.size(), 3u);

    // The set belongs to one folder: the next folder lists the same pairs again.
    security.set(u"\\\\srv\\docs\\A\\", {ace(kBob, 0x1200A9)});
    read(TReaderMode::rmPlain, u"\\\\srv\\docs\\A\\");
    // The three earlier rows plus one for the new folder.
    EXPECT_EQ(view.rows.size(), 4u);
}

TEST_F(ReaderFixture, FailuresBecomeRowsOrMessages) {
    // Query fails: the error row, and the status bar shows the folder.
    read(TReaderMode::rmPlain, u"/missing/");
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0], (MatrixRow{u"/missing/", u"ошибка", u"ошибка", u"ошибка", u"ошибка"}));
    EXPECT_EQ(view.status[1], u"Текущая папка: /missing/");

    // No DACL and failed size information: a message each, no row.
    security.dacls[u"/nodacl/"].status = platform::DaclStatus::NoDacl;
    security.dacls[u"/nosize/"].status = platform::DaclStatus::SizeInfoFailed;
    read(TReaderMode::rmPlain, u"/nodacl/");
    read(TReaderMode::rmPlain, u"/nosize/");
    EXPECT_EQ(view.messages,
              (std::vector<std::u16string>{u"Список доступа пуст",
                                           u"Не получилось определить информацию об ACL"}));

    // An empty DACL: nothing at all. An entry that could not be fetched is skipped.
    security.set(u"/empty/", {});
    security.dacls[u"/gap/"].status = platform::DaclStatus::Entries;
    security.dacls[u"/gap/"].entries = {std::nullopt, ace(kBob, 0x120089)};
    read(TReaderMode::rmPlain, u"/empty/");
    read(TReaderMode::rmPlain, u"/gap/");
    // The error row of /missing/ plus the one real entry of /gap/; /empty/ adds nothing.
    EXPECT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(view.messages.size(), 2u);
}

// The wrapper hands every read and look-up to security, except that ann's look-up throws.
TEST_F(ReaderFixture, UnexpectedFailureKeepsRowsAndMarksTheFolder) {
    // The look-up of ann throws: bob's row stays, then the folder's failure row follows.
    class ThrowOnAnn final : public platform::FolderSecurity {
      public:
        explicit ThrowOnAnn(FakeSecurity& inner) : inner_(inner) {}
        platform::DaclRead readDacl(std::u16string_view p) override { return inner_.readDacl(p); }
        std::optional<platform::AccountName> lookupAccount(std::u16string_view server,
                                                           const common::Sid& id) override {
            if (id == sid(kAnn)) throw std::runtime_error("gone");
            return inner_.lookupAccount(server, id);
        }

      private:
        FakeSecurity& inner_;
    } throwing(security);
    security.set(kPath, {ace(kBob, 0x120089), ace(kAnn, 0x120089)});
    FolderAccessReader r(throwing, text, users);
    r.ReadFolderAccess(view, state, kPath, TReaderMode::rmPlain, u"srv");
    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(view.rows[0][1], u"VLAB\\bob");
    // The failure row has two texts and comes after the rows already written for the folder.
    EXPECT_EQ(view.rows[1], (MatrixRow{kPath, u"ошибка доступа к папке"}));

    // A failure before any row: the failure row alone, and the status bar is left as it was.
    view.rows.clear();
    // Cleared, so the test can see whether the failure path writes panel 1.
    view.status[1].clear();
    security.throwOnLookup = true;
    read();
    EXPECT_EQ(view.rows, (std::vector<MatrixRow>{{kPath, u"ошибка доступа к папке"}}));
    EXPECT_EQ(view.status[1], u"");
}

// A name or domain of 200 units is kept, but 201 units in either gives the unnamed text. The
// unknown SID, a denied entry with flag 0x10, gets the full unnamed row.
TEST_F(ReaderFixture, UnnamedSidsAndOverlongNames) {
    const std::u16string limit(200, u'n');
    security.name("S-1-5-21-1000-2000-3000-2000", u"VLAB", limit);
    security.name("S-1-5-21-1000-2000-3000-2001", u"VLAB", limit + u"n");
    security.name("S-1-5-21-1000-2000-3000-2002", std::u16string(201, u'd'), u"x");
    security.set(kPath, {ace("S-1-5-21-1000-2000-3000-9999", 0x120089, 1, 0x10),
                         ace("S-1-5-21-1000-2000-3000-2000", 0x120089),
                         ace("S-1-5-21-1000-2000-3000-2001", 0x120089),
                         ace("S-1-5-21-1000-2000-3000-2002", 0x120089)});
    read();
    ASSERT_EQ(view.rows.size(), 4u);
    EXPECT_EQ(view.rows[0],
              (MatrixRow{kPath, u"SID не определен", u"Запрещено", u"чтение", u"Да"}));
    EXPECT_EQ(view.rows[1][1], u"VLAB\\" + limit);
    EXPECT_EQ(view.rows[2][1], u"SID не определен");
    EXPECT_EQ(view.rows[3][1], u"SID не определен");
}

// SID texts of 13 and 50 characters are dropped and those of 14 and 49 are kept.
TEST_F(ReaderFixture, SkipSystemKeepsSidTextsOf14To49Characters) {
    const char* s13 = "S-1-5-21-1234";
    const char* s14 = "S-1-5-21-12345";
    const char* s49 = "S-1-5-21-1111111111-2222222222-3333333333-4444444";
    const char* s50 = "S-1-5-21-1111111111-2222222222-3333333333-44444444";
    ASSERT_EQ(SidToStr(sid(s13)).size(), 13u);
    ASSERT_EQ(SidToStr(sid(s14)).size(), 14u);
    ASSERT_EQ(SidToStr(sid(s49)).size(), 49u);
    ASSERT_EQ(SidToStr(sid(s50)).size(), 50u);
    for (const char* s : {s13, s14, s49, s50})
        security.name(s, u"D", std::u16string(u"n") + char16_t(u'0' + std::string(s).size() % 10));
    security.set(kPath,
                 {ace(s13, 0x120089), ace(s14, 0x120089), ace(s49, 0x120089), ace(s50, 0x120089)});
    read(TReaderMode::rmSkipSystem);
    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(view.rows[0][1], u"D\\n4");
    EXPECT_EQ(view.rows[1][1], u"D\\n9");

    // Unnamed SIDs always get a row; only ordinary ones get their remaining texts.
    view.rows.clear();
    // parseSid accepts sixteen sub-authorities, yet valid() is false and the text is empty.
    common::Sid absurd = sid("S-1-5-21-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16");
    ASSERT_FALSE(absurd.valid());
    ASSERT_EQ(SidToStr(absurd), u"");
    // "S-1-5-21-99" has 11 characters and the invalid SID's text is empty, so both get the
    // two-text row. The 9999 SID's text has 28 characters and gets all five.
    security.dacls[kPath].entries = {ace("S-1-5-21-99", 0x120089),
                                     ace("S-1-5-21-1000-2000-3000-9999", 0x120089),
                                     platform::AccessEntry{0, 0, 0x120089, absurd}};
    read(TReaderMode::rmSkipSystem);
    ASSERT_EQ(view.rows.size(), 3u);
    EXPECT_EQ(view.rows[0], (MatrixRow{kPath, u"SID не определен"}));
    EXPECT_EQ(view.rows[1],
              (MatrixRow{kPath, u"SID не определен", u"Разрешено", u"чтение", u"Нет"}));
    EXPECT_EQ(view.rows[2], (MatrixRow{kPath, u"SID не определен"}));
}

// Here the length rule does not decide. "S-1-22-1-1000" has 13 characters, fewer than 14, and is
// kept anyway.
TEST_F(ReaderFixture, SkipSystemJudgesLocalUnixAccountsByTheirId) {
    // People's ids are 1000 to 59999 on Debian, whatever the length of the SID text.
    const struct {
        const char* sid;
        bool kept;
    } cases[] = {
        {"S-1-22-1-0", false},     {"S-1-22-1-999", false},  {"S-1-22-1-1000", true},
        {"S-1-22-2-1000", true},   {"S-1-22-1-59999", true}, {"S-1-22-1-60000", false},
        {"S-1-22-1-65534", false}, {"S-1-22-2-100", false},  {"S-1-22-3-1000", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sid);
        view.rows.clear();
        // Every case is named, so only the filter decides.
        security.name(c.sid, u"Unix User", u"someone");
        security.set(kPath, {ace(c.sid, 0x120089)});
        read(TReaderMode::rmSkipSystem);
        EXPECT_EQ(view.rows.size(), c.kept ? 1u : 0u);
    }
}

// When display names are on, the reader looks up the account name in the user list and shows the
// display part of the entry it finds. "ivanov" occurs in the second entry, while bob's name is in
// no entry and keeps domain\name.
TEST_F(ReaderFixture, DisplayNamesReplaceAccountNamesFoundInTheUserList) {
    security.name(kAnn, u"VLAB", u"ivanov");
    security.set(kPath, {ace(kAnn, 0x120089), ace(kBob, 0x120089)});
    users.setEntries({u"petrova;Петрова Анна", u"ivanov;Иванов Иван"});
    read();
    EXPECT_EQ(view.rows[0][1], u"VLAB\\ivanov");  // not ticked
    view.rows.clear();
    view.display = true;
    read();
    EXPECT_EQ(view.rows[0][1], u"Иванов Иван");
    EXPECT_EQ(view.rows[1][1], u"VLAB\\bob");
    view.rows.clear();
    read(TReaderMode::rmSkipSystem);  // the same rule in the skip-system mode
    EXPECT_EQ(view.rows[0][1], u"Иванов Иван");
}

// The filter is lowered to "ivan". "ivanov" contains it and "iv" is contained in it, so both are
// kept, along with ivan; petrov matches neither way. Rows carry the bare account name without its
// domain.
TEST_F(ReaderFixture, UserFilterWithoutUserList) {
    security.name("S-1-5-21-1000-2000-3000-3001", u"VLAB", u"ivan");
    security.name("S-1-5-21-1000-2000-3000-3002", u"VLAB", u"ivanov");
    security.name("S-1-5-21-1000-2000-3000-3003", u"VLAB", u"IV");
    security.name("S-1-5-21-1000-2000-3000-3004", u"VLAB", u"petrov");
    security.set(kPath, {ace("S-1-5-21-1000-2000-3000-3001", 0x120089),
                         ace("S-1-5-21-1000-2000-3000-3002", 0x120089),
                         ace("S-1-5-21-1000-2000-3000-3003", 0x120089),
                         ace("S-1-5-21-1000-2000-3000-3004", 0x120089),
                         ace("S-1-5-21-1000-2000-3000-9999", 0x120089, 1)});
    view.user = u"Ivan";
    view.display = true;  // plays no part in this mode
    read(TReaderMode::rmUserFilter);
    ASSERT_EQ(view.rows.size(), 4u);
    EXPECT_EQ(view.rows[0], (MatrixRow{kPath, u"ivan", u"Разрешено", u"чтение", u"Нет"}));
    EXPECT_EQ(view.rows[1][1], u"ivanov");
    EXPECT_EQ(view.rows[2][1], u"IV");
    // An unnamed SID passes whatever the filter, with its full texts.
    EXPECT_EQ(view.rows[3],
              (MatrixRow{kPath, u"SID не определен", u"Запрещено", u"чтение", u"Нет"}));
}

// "ИВАНОВ" finds the single entry through its display part. The accounts ivanov and Иван both
// appear there with that display part, and petrov is dropped.
TEST_F(ReaderFixture, UserFilterThroughTheUserList) {
    security.name("S-1-5-21-1000-2000-3000-3001", u"VLAB", u"ivanov");
    security.name("S-1-5-21-1000-2000-3000-3002", u"VLAB", u"Иван");
    security.name("S-1-5-21-1000-2000-3000-3003", u"VLAB", u"petrov");
    security.set(kPath, {ace("S-1-5-21-1000-2000-3000-3001", 0x120089),
                         ace("S-1-5-21-1000-2000-3000-3002", 0x1F01FF),
                         ace("S-1-5-21-1000-2000-3000-3003", 0x120089)});
    users.setEntries({u"ivanov;Иванов Иван"});
    view.user = u"ИВАНОВ";  // found by display name, in any case
    read(TReaderMode::rmUserFilter);
    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(view.rows[0][1], u"Иванов Иван");
    EXPECT_EQ(view.rows[1][1], u"Иванов Иван");  // "иван" occurs in the entry found
}

// With a walked subfolder counted, the reader leaves panel 2 as it found it but still writes panel
// 1.
TEST_F(ReaderFixture, FolderCountBelongsToTheWalkOnceItReportedAFolder) {
    security.set(kPath, {ace(kBob, 0x120089)});
    state.RootCount = 3;
    state.SubfolderCount = 1;
    view.status[2] = u"Папок обработано: 3";
    read();
    EXPECT_EQ(view.status[2], u"Папок обработано: 3");
    EXPECT_EQ(view.status[1], u"Текущая папка: " + kPath);
}

// An authority above 32 bits prints in hex with 0x, and any revision other than 1 gives empty
// text. parseSid rejects a missing sub-authority, a non-digit, a negative value and anything above
// 4294967295.
TEST(SidText, StandardFormsAndInvalidSids) {
    EXPECT_EQ(SidToStr(sid("S-1-5-32-544")), u"S-1-5-32-544");
    common::Sid big;
    big.authority = 0x123456789ABCull;
    big.subAuthorities = {7};
    EXPECT_EQ(SidToStr(big), u"S-1-0x123456789ABC-7");
    common::Sid wrongRevision = sid("S-1-5-18");
    wrongRevision.revision = 2;
    EXPECT_EQ(SidToStr(wrongRevision), u"");
    EXPECT_FALSE(common::parseSid("S-1"));
    EXPECT_FALSE(common::parseSid("S-1-5-x"));
    EXPECT_FALSE(common::parseSid("S-1-5-4294967296"));
    EXPECT_FALSE(common::parseSid("S-1-5--1"));
    EXPECT_TRUE(common::parseSid("S-1-5-4294967295"));
}

// Before setEntries, no probe finds anything.
TEST(UserList, FindsTheFirstEntryContainingTheProbe) {
    FakeText text;
    directory::UserList users(text);
    EXPECT_FALSE(users.FindUserEntry(u"ivan"));  // not loaded
    users.setEntries({u"ivanov;Ivanov Petr", u"ivan;Ivan Sidorov", u"solo"});
    EXPECT_EQ(users.findUserEntryIndex(u"ivan"), 0);
    EXPECT_EQ(users.findUserEntryIndex(u"sidorov"), 1);
    // Each word occurs in some entry, but the phrase occurs in none, so the search matches within
    // one entry only.
    EXPECT_EQ(users.findUserEntryIndex(u"petr sidorov"), -1);
    // "Ivan" appears literally in the second entry and is still not found, so the search compares
    // the probe, as given, with lowered entry text.
    EXPECT_EQ(users.findUserEntryIndex(u"Ivan"), -1);  // the probe is not lowered
    // An empty probe finds nothing, although every entry contains the empty string.
    EXPECT_EQ(users.findUserEntryIndex(u""), -1);
    EXPECT_EQ(directory::displayNamePart(u"ivan;Ivan Sidorov"), u"Ivan Sidorov");
    EXPECT_EQ(directory::displayNamePart(u"ivan;"), u"");
    EXPECT_EQ(directory::displayNamePart(u"solo"), u"solo");
    // The text splits at the first semicolon; text without one is wholly its own display part.
    EXPECT_EQ(directory::displayNamePart(u"a;b;c"), u"b;c");
    // The display part is cut to 250 units, with a semicolon or without one.
    EXPECT_EQ(directory::displayNamePart(u"x;" + std::u16string(300, u'y')).size(), 250u);
    EXPECT_EQ(directory::displayNamePart(std::u16string(300, u'y')).size(), 250u);
}

}  // namespace
}  // namespace vellora::scan
