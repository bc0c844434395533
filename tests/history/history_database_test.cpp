/*
 * Exercises the SQLite history store on a real file in a temporary folder of its own for each
 * test. Builds are saved and read back, compared row by row, cut short by a killed process or a
 * removed file, migrated from older schemas, and foreign files are checked to be refused
 * untouched. The fixture reopens the same path through openHistoryDatabase, so one test can write
 * with one store and read with another. The save() helper follows the order of calls the store
 * expects: beginBuild, then addFolder for each folder, then endBuild. A failed folder gets
 * markFolderFailed right after its own addFolder.
 */
#include "platform/history_database.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/utf.h"

namespace vellora::history {
namespace {

namespace fs = std::filesystem;

class HistoryDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name carries the process id and the test name, so parallel runs and different
        // tests never share a database. The remove_all call clears what a crashed earlier run left
        // behind.
        dir_ = fs::temp_directory_path() /
               ("vellora-history-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "audit.db").u16string();
    }
    // Removing the whole folder also removes any journal or WAL file beside the database.
    void TearDown() override { fs::remove_all(dir_); }

    // With create false only an existing history file opens. On failure the store's error text
    // becomes the test failure message and a null pointer is returned.
    std::unique_ptr<HistoryStore> open(bool create = true) {
        std::u16string error;
        auto store = platform::openHistoryDatabase(path_, create, error);
        EXPECT_TRUE(store) << common::toUtf8(error);
        return store;
    }

    // The whole file as raw bytes, compared before and after a refused open to show that nothing
    // was written.
    std::string contents() {
        std::ifstream in(fs::path(path_), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    std::u16string path_;
};

// The texts are folder, account, a fixed allow word, level and inheritance. The facts have entry
// type 0, the given flags, the mask and the parsed SID.
StoredRow entry(std::u16string path, std::u16string account, const char* sid, std::uint32_t mask,
                std::u16string level, std::u16string inheritance, std::uint8_t flags = 0) {
    return StoredRow{{path, account, u"Разрешить", level, inheritance},
                     scan::RowFacts{true, 0, flags, mask, *common::parseSid(sid)}};
}

FolderRecord folder(std::u16string path, std::vector<StoredRow> rows) {
    return FolderRecord{std::move(path), FolderState::Read, {}, std::move(rows)};
}

// A failed folder is stored with its reason and one row whose every text is the error word, which
// is what the diff later reports as removed once the folder reads.
FolderRecord failed(std::u16string path) {
    return FolderRecord{path,
                        FolderState::Failed,
                        u"Permission denied",
                        {StoredRow{{path, u"ошибка", u"ошибка", u"ошибка", u"ошибка"}, {}}}};
}

// The build info is fixed so that the read-back test can check each field. The returned id is the
// one beginBuild handed out, and endBuild always records the end time 2000.
std::int64_t save(HistoryStore& store, const std::vector<FolderRecord>& folders,
                  BuildState state = BuildState::Finished) {
    BuildInfo info;
    info.startedMs = 1000;
    info.user = u"auditor";
    info.computer = u"host";
    info.roots = {u"/srv/share/"};
    info.options = u"--depth 2";
    const std::int64_t id = store.beginBuild(info);
    for (const auto& f : folders) {
        store.addFolder(f);
        if (f.state == FolderState::Failed) store.markFolderFailed(f.reason);
    }
    store.endBuild(state, 2000);
    return id;
}

// Edge cases for the round trip: a path holding bytes 0xFF 0xFE that are not UTF-8, an audit row
// (type 2) with three texts, a row with only two texts, a failed folder and a folder without rows.
// That makes 4 folders and 3 + 1 + 1 + 0 = 5 rows, the counts checked below.
std::vector<FolderRecord> sampleBuild() {
    // A name that is no UTF-8, a row of another type (three texts), a row without an account.
    std::u16string odd;
    common::localNameToUtf16("/srv/share/\xff\xfe-bytes/", odd);
    return {
        folder(u"/srv/share/",
               {entry(u"/srv/share/", u"BUILTIN\\Администраторы", "S-1-5-32-544", 0x1F01FF,
                      u"Полный доступ", u"Нет"),
                StoredRow{
                    {u"/srv/share/", u"DOM\\x", u"Аудит"},
                    scan::RowFacts{true, 2, 0, 0x10000, *common::parseSid("S-1-5-21-1-2-3-1105")}},
                StoredRow{{u"/srv/share/", u"SID не определен"},
                          scan::RowFacts{true, 0, 0x10, 0x1200A9,
                                         *common::parseSid("S-1-5-21-1-2-3-4242")}}}),
        failed(u"/srv/share/closed/"),
        folder(odd, {entry(odd, u"Everyone", "S-1-1-0", 0x1301BF, u"Изменение", u"Да", 0x10)}),
        folder(u"/srv/share/empty/", {}),
    };
}

TEST_F(HistoryDatabase, ABuildComesBackWithEveryTextAndFact) {
    const auto written = sampleBuild();
    std::int64_t id;
    {
        // The writing store is closed at the end of this scope, so the reopened store without
        // create can only see what reached the file.
        auto store = open();
        id = save(*store, written);
    }
    auto store = open(false);
    std::vector<FolderRecord> read;
    // Folders come back in the order they were saved, each with its state, reason, texts and facts
    // unchanged, including the folder path that was not UTF-8.
    store->readBuild(id, [&](const FolderRecord& f) { read.push_back(f); });
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].path, written[i].path);
        EXPECT_EQ(read[i].state, written[i].state);
        EXPECT_EQ(read[i].reason, written[i].reason);
        ASSERT_EQ(read[i].rows.size(), written[i].rows.size()) << i;
        for (std::size_t r = 0; r < read[i].rows.size(); ++r) {
            EXPECT_EQ(read[i].rows[r].texts, written[i].rows[r].texts) << i << "/" << r;
            EXPECT_EQ(read[i].rows[r].facts, written[i].rows[r].facts) << i << "/" << r;
        }
    }
    auto builds = store->builds();
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_EQ(builds[0].user, u"auditor");
    EXPECT_EQ(builds[0].computer, u"host");
    EXPECT_EQ(builds[0].roots, std::vector<std::u16string>{u"/srv/share/"});
    EXPECT_EQ(builds[0].options, u"--depth 2");
    EXPECT_EQ(builds[0].state, BuildState::Finished);
    EXPECT_EQ(builds[0].startedMs, 1000);
    EXPECT_EQ(builds[0].endedMs, 2000);
    EXPECT_EQ(builds[0].folderCount, 4);
    EXPECT_EQ(builds[0].rowCount, 5);
    // Reading a build id that does not exist throws StoreError rather than reading nothing.
    EXPECT_THROW(store->readBuild(99, [](const FolderRecord&) {}), StoreError);
}

// Rows are matched by account and inheritance, not by position. A new level alone is Changed, a
// switch between explicit and inherited is an Added plus a Removed, and a reordered folder gives
// no change. Within a folder, Added comes before Removed, and folder changes come in path order
// (/a/new/ before /a/old/).
TEST_F(HistoryDatabase, DiffNamesWhatChanged) {
    const auto admins = [](std::u16string p, std::u16string level = u"Полный доступ",
                           std::u16string inh = u"Нет") {
        return entry(p, u"BUILTIN\\Администраторы", "S-1-5-32-544", 0x1F01FF, level, inh);
    };
    const auto users = [](std::u16string p) {
        return entry(p, u"BUILTIN\\Пользователи", "S-1-5-32-545", 0x1200A9, u"Чтение", u"Да");
    };
    using K = ChangeKind;
    struct Case {
        const char* name;
        std::vector<FolderRecord> before, after;
        std::vector<std::pair<K, std::u16string>> expected;  // kind and the row's account
    } cases[] = {
        {"nothing", {folder(u"/a/", {admins(u"/a/")})}, {folder(u"/a/", {admins(u"/a/")})}, {}},
        {"added",
         {folder(u"/a/", {admins(u"/a/")})},
         {folder(u"/a/", {admins(u"/a/"), users(u"/a/")})},
         {{K::Added, u"BUILTIN\\Пользователи"}}},
        {"removed",
         {folder(u"/a/", {users(u"/a/"), admins(u"/a/")})},
         {folder(u"/a/", {admins(u"/a/")})},
         {{K::Removed, u"BUILTIN\\Пользователи"}}},
        {"changed level",
         {folder(u"/a/", {admins(u"/a/")})},
         {folder(u"/a/", {admins(u"/a/", u"Изменение")})},
         {{K::Changed, u"BUILTIN\\Администраторы"}}},
        {"an explicit entry that became inherited is another entry",
         {folder(u"/a/", {admins(u"/a/")})},
         {folder(u"/a/", {admins(u"/a/", u"Полный доступ", u"Да")})},
         {{K::Added, u"BUILTIN\\Администраторы"}, {K::Removed, u"BUILTIN\\Администраторы"}}},
        {"an explicit entry added before an inherited one of the same account",
         {folder(u"/a/", {admins(u"/a/", u"Чтение", u"Да")})},
         {folder(u"/a/", {admins(u"/a/", u"Изменение"), admins(u"/a/", u"Чтение", u"Да")})},
         {{K::Added, u"BUILTIN\\Администраторы"}}},
        {"an explicit entry changed beside an inherited one",
         {folder(u"/a/", {admins(u"/a/", u"Изменение"), admins(u"/a/", u"Чтение", u"Да")})},
         {folder(u"/a/", {admins(u"/a/"), admins(u"/a/", u"Чтение", u"Да")})},
         {{K::Changed, u"BUILTIN\\Администраторы"}}},
        {"folder vanished and appeared",
         {folder(u"/a/", {admins(u"/a/")}), folder(u"/a/old/", {admins(u"/a/old/")})},
         {folder(u"/a/", {admins(u"/a/")}), folder(u"/a/new/", {admins(u"/a/new/")})},
         {{K::FolderAppeared, u""}, {K::FolderVanished, u""}}},
        {"error row now readable",
         {failed(u"/a/")},
         {folder(u"/a/", {admins(u"/a/")})},
         {{K::Added, u"BUILTIN\\Администраторы"}, {K::Removed, u"ошибка"}}},
        {"moved within the folder is no change",
         {folder(u"/a/", {admins(u"/a/"), users(u"/a/")})},
         {folder(u"/a/", {users(u"/a/"), admins(u"/a/")})},
         {}},
    };
    // Every case saves its two builds into the same store, so ids keep growing and the diff must
    // compare only the two builds it is given.
    auto store = open();
    for (const auto& c : cases) {
        const std::int64_t before = save(*store, c.before);
        const std::int64_t after = save(*store, c.after);
        std::vector<std::pair<K, std::u16string>> got;
        store->diff(before, after, [&](const Change& ch) {
            // A Removed change is read from its old row, and every other change from its new row.
            // A row with fewer than two texts gives an empty account, as the folder cases expect.
            const auto& row = ch.kind == K::Removed ? ch.oldRow : ch.newRow;
            got.emplace_back(ch.kind, row.size() > 1 ? row[1] : u"");
            if (ch.kind == K::Changed) {
                // A Changed report must carry rows that really differ.
                EXPECT_NE(ch.oldRow, ch.newRow) << c.name;
            }
        });
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(HistoryDatabase, AKilledSaveLeavesTheBuildUnfinished) {
    { open(); }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child adds folders in an endless loop and never reaches endBuild, so only the kill ends
    // it.
    if (child == 0) {
        std::u16string error;
        auto store = platform::openHistoryDatabase(path_, false, error);
        // _exit leaves without running the test framework's exit handlers inherited from the
        // parent.
        if (!store) ::_exit(3);
        BuildInfo info;
        info.roots = {u"/big/"};
        store->beginBuild(info);
        for (int i = 0;; ++i) {
            const std::u16string p = u"/big/" + common::fromUtf8(std::to_string(i)) + u"/";
            store->addFolder(
                folder(p, {entry(p, u"Everyone", "S-1-1-0", 0x1200A9, u"Чтение", u"Да", 0x10)}));
        }
    }
    // Let it commit a few transactions, then kill it in the middle of one.
    bool committed = false;
    // The parent reopens the file every 50 ms, up to 200 times (about 10 s), until one build shows
    // committed rows. It then waits 300 ms more, so the SIGKILL lands while a later transaction is
    // open and no destructor or rollback code runs.
    for (int i = 0; i < 200 && !committed; ++i) {
        ::usleep(50000);
        auto store = open(false);
        auto builds = store->builds();
        committed = builds.size() == 1 && builds[0].rowCount > 0;
    }
    ::usleep(300000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(committed);

    sqlite3* db = nullptr;
    // Raw SQLite is used here so the integrity check does not depend on the store's own opening
    // code.
    ASSERT_EQ(sqlite3_open(common::toUtf8(path_).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
    sqlite3_close(db);

    auto store = open(false);
    auto builds = store->builds();
    ASSERT_EQ(builds.size(), 1u);
    // With endBuild never run, the build stays Running. The rows read back equal the stored row
    // count, so the count and the rows are committed in the same transaction.
    EXPECT_EQ(builds[0].state, BuildState::Running);
    std::int64_t rows = 0;
    store->readBuild(builds[0].id, [&](const FolderRecord& f) { rows += f.rows.size(); });
    EXPECT_EQ(rows, builds[0].rowCount);  // the counts are those of the last commit
}

// An ASSERT inside a void helper returns only from the helper, so a failed statement fails the
// test while the caller goes on.
void execSql(sqlite3* db, const char* sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << message;
}

// The file is removed after a folder has been added but before endBuild. Ending the build must
// then throw StoreError whose text contains the removed-or-moved message; returning normally is
// reported as a failure.
TEST_F(HistoryDatabase, AFileRemovedWhileSavingFailsTheBuild) {
    auto store = open();
    BuildInfo info;
    info.roots = {u"/r/"};
    store->beginBuild(info);
    store->addFolder(
        folder(u"/r/", {entry(u"/r/", u"Everyone", "S-1-1-0", 0x1200A9, u"Чтение", u"Нет")}));
    fs::remove(fs::path(path_));
    try {
        store->endBuild(BuildState::Finished, 5);
        ADD_FAILURE() << "a build saved into a removed file ended well";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("удален или перемещен"), std::string::npos)
            << e.what();
    }
}

TEST_F(HistoryDatabase, AnOlderSchemaIsMigrated) {
    // The first schema, as the first version wrote it, with one build; the second added counts.
    const char* const first = R"(
        CREATE TABLE builds(id INTEGER PRIMARY KEY, started INTEGER NOT NULL,
                            ended INTEGER NOT NULL DEFAULT 0, user TEXT NOT NULL,
                            computer TEXT NOT NULL, options TEXT NOT NULL, state INTEGER NOT NULL);
        CREATE TABLE build_roots(build INTEGER NOT NULL, pos INTEGER NOT NULL, path TEXT NOT NULL,
                                 PRIMARY KEY(build, pos)) WITHOUT ROWID;
        CREATE TABLE texts(id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE);
        CREATE TABLE folders(id INTEGER PRIMARY KEY, build INTEGER NOT NULL, path TEXT NOT NULL,
                             state INTEGER NOT NULL, reason TEXT NOT NULL DEFAULT '');
        CREATE INDEX folders_by_path ON folders(build, path);
        CREATE TABLE entries(folder INTEGER NOT NULL, pos INTEGER NOT NULL, count INTEGER NOT NULL,
                             account INTEGER, type INTEGER, level INTEGER, inherit INTEGER,
                             sid INTEGER, mask INTEGER, ace_type INTEGER, ace_flags INTEGER,
                             who INTEGER NOT NULL, nth INTEGER NOT NULL,
                             PRIMARY KEY(folder, pos)) WITHOUT ROWID;
        INSERT INTO builds VALUES(1, 5, 6, 'u', 'c', '', 1);
        INSERT INTO build_roots VALUES(1, 0, '/r/');
        INSERT INTO texts VALUES(1, 'Everyone');
        INSERT INTO folders VALUES(1, 1, '/r/', 0, '');
        INSERT INTO folders VALUES(2, 1, '/r/gone/', 0, '');
        INSERT INTO entries VALUES(1, 0, 2, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 1, 0);
        INSERT INTO entries VALUES(2, 0, 2, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 1, 0);
        PRAGMA application_id = 1447382088;)";
    const char* const second = R"(
        ALTER TABLE builds ADD COLUMN folder_count INTEGER NOT NULL DEFAULT 0;
        ALTER TABLE builds ADD COLUMN row_count INTEGER NOT NULL DEFAULT 0;
        UPDATE builds SET folder_count = 2, row_count = 2;)";
    // Each version gets a fresh file built with raw SQL. Version 1 has no count columns, version 2
    // adds them and sets both to 2, and user_version records which schema the file has. Opening
    // must migrate both so that the counts read 2 and each entry comes back as its folder path
    // plus its account text.
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(common::toUtf8(path_).c_str(), &db), SQLITE_OK);
        execSql(db, first);
        if (version == 2) execSql(db, second);
        execSql(db, ("PRAGMA user_version = " + std::to_string(version)).c_str());
        sqlite3_close(db);

        auto store = open(false);
        auto builds = store->builds();
        ASSERT_EQ(builds.size(), 1u);
        EXPECT_EQ(builds[0].folderCount, 2);
        EXPECT_EQ(builds[0].rowCount, 2);
        EXPECT_EQ(builds[0].roots, std::vector<std::u16string>{u"/r/"});
        std::vector<scan::MatrixRow> rows;
        store->readBuild(1, [&](const FolderRecord& f) {
            for (const auto& r : f.rows) rows.push_back(r.texts);
        });
        EXPECT_EQ(rows, (std::vector<scan::MatrixRow>{{u"/r/", u"Everyone"},
                                                      {u"/r/gone/", u"Everyone"}}));

        // A new build compares with the migrated one row by row: only the vanished folder and
        // the changed one differ.
        const std::int64_t next = save(
            *store,
            {FolderRecord{u"/r/", FolderState::Read, {}, {StoredRow{{u"/r/", u"Everyone"}, {}}}},
             FolderRecord{u"/r/new/", FolderState::Read, {}, {}}});
        // The new build continues the migrated ids, so it gets id 2 after the one old build.
        EXPECT_EQ(next, 2);
        std::vector<std::pair<ChangeKind, std::u16string>> changes;
        // The /r/ row written now matches the migrated row, so the only changes are /r/gone/
        // vanishing and /r/new/ appearing, listed in path order.
        store->diff(1, 2, [&](const Change& c) { changes.emplace_back(c.kind, c.folder); });
        EXPECT_EQ(changes, (std::vector<std::pair<ChangeKind, std::u16string>>{
                               {ChangeKind::FolderVanished, u"/r/gone/"},
                               {ChangeKind::FolderAppeared, u"/r/new/"}}));
    }
}

TEST_F(HistoryDatabase, OtherFilesAreRefusedAndLeftAsTheyAre) {
    struct Case {
        const char* name;
        // make builds the foreign file, and says is a phrase that the error text must contain.
        std::function<void()> make;
        const char16_t* says;
    } cases[] = {
        {"text file",
         [&] { std::ofstream(fs::path(path_)) << "not a database at all, just some text\n"; },
         u"не является базой истории"},
        {"another program's database",
         [&] {
             sqlite3* db = nullptr;
             sqlite3_open(common::toUtf8(path_).c_str(), &db);
             execSql(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);");
             sqlite3_close(db);
         },
         u"не является базой истории"},
        {"newer schema",
         [&] {
             { open(); }
             sqlite3* db = nullptr;
             sqlite3_open(common::toUtf8(path_).c_str(), &db);
             // Switching the journal mode to DELETE leaves only the database file in the folder,
             // so the check that no journal or WAL stays beside it tests the refused open alone.
             execSql(db, "PRAGMA journal_mode = DELETE; PRAGMA user_version = 99;");
             sqlite3_close(db);
         },
         u"более новой версией"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        c.make();
        const std::string before = contents();
        // A file is refused both with and without create, so create never overwrites a foreign
        // file.
        for (bool create : {false, true}) {
            std::u16string error;
            EXPECT_FALSE(platform::openHistoryDatabase(path_, create, error)) << c.name;
            EXPECT_NE(error.find(c.says), std::u16string::npos)
                << c.name << ": " << common::toUtf8(error);
        }
        EXPECT_EQ(contents(), before) << c.name;
        // The folder holds only the original file, so a refused open leaves no journal or WAL
        // behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
            << c.name << ": no journal or WAL left beside it";
    }
    std::u16string error;
    // A missing path opened without create fails and does not create the file.
    EXPECT_FALSE(platform::openHistoryDatabase((dir_ / "missing.db").u16string(), false, error));
    EXPECT_FALSE(fs::exists(dir_ / "missing.db"));
}

}  // namespace
}  // namespace vellora::history
