// The history of builds in an SQLite database: one file, WAL (readers never wait for a build
// being saved), rows in large transactions, the schema versioned by user_version.
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/sid.h"
#include "common/utf.h"
#include "platform/history_database.h"

namespace vellora::platform {
namespace {

using history::StoreError;

// "VELH": tells our files from other SQLite databases.
constexpr int kApplicationId = 0x56454C48;

// Migration i takes the schema from version i to i + 1; a new database runs all of them.
constexpr const char* kMigrations[] = {
    // 1: builds, their roots, folders, rows. Texts other than paths are kept once each.
    R"(CREATE TABLE builds(id INTEGER PRIMARY KEY, started INTEGER NOT NULL,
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
                            PRIMARY KEY(folder, pos)) WITHOUT ROWID;)",
    // 2: counts of folders and rows per build, so the list of builds reads no rows.
    R"(ALTER TABLE builds ADD COLUMN folder_count INTEGER NOT NULL DEFAULT 0;
       ALTER TABLE builds ADD COLUMN row_count INTEGER NOT NULL DEFAULT 0;
       UPDATE builds SET
         folder_count = (SELECT count(*) FROM folders f WHERE f.build = builds.id),
         row_count = (SELECT count(*) FROM folders f JOIN entries e ON e.folder = f.id
                      WHERE f.build = builds.id);)",
    // 3: the rows of a folder are kept once for all folders with the same rows (most folders
    // inherit theirs): a build writes a folder row, and rows only for a set it has not seen.
    // A set's content is its rows in a binary form of the writer's (see aclKey); the sets of
    // older builds become one per folder, marked so that no written content equals them.
    R"(CREATE TABLE acl_sets(id INTEGER PRIMARY KEY, content BLOB NOT NULL UNIQUE);
       CREATE TABLE acl_entries(acl INTEGER NOT NULL, pos INTEGER NOT NULL,
                                count INTEGER NOT NULL, account INTEGER, type INTEGER,
                                level INTEGER, inherit INTEGER, sid INTEGER, mask INTEGER,
                                ace_type INTEGER, ace_flags INTEGER, who INTEGER NOT NULL,
                                nth INTEGER NOT NULL, PRIMARY KEY(acl, pos)) WITHOUT ROWID;
       ALTER TABLE folders ADD COLUMN acl INTEGER;
       INSERT INTO acl_sets(id, content)
         SELECT DISTINCT folder, CAST('folder ' || folder AS BLOB) FROM entries;
       UPDATE folders SET acl = id WHERE id IN (SELECT id FROM acl_sets);
       INSERT INTO acl_entries SELECT folder, pos, count, account, type, level, inherit, sid,
                                      mask, ace_type, ace_flags, who, nth FROM entries;
       DROP TABLE entries;)",
};
constexpr int kSchemaVersion = sizeof kMigrations / sizeof kMigrations[0];

// A transaction is committed after this many rows or this long, whichever comes first.
constexpr std::int64_t kRowsPerTransaction = 200000;
constexpr auto kTransactionTime = std::chrono::seconds(2);
// Sets of rows a writer remembers by content before it starts over.
constexpr std::size_t kAclsRemembered = 100000;

// Texts are stored as the bytes a local name has (UTF-8 where it is valid), so every text,
// even a folder name that is no UTF-8, comes back exactly.
std::string bytesOf(std::u16string_view text) {
    return common::localPathToBytes(text);
}

std::u16string textOf(const void* data, int size) {
    std::u16string out;
    if (data) common::localNameToUtf16({static_cast<const char*>(data), std::size_t(size)}, out);
    return out;
}

class Statement {
  public:
    Statement(sqlite3* db, const char* sql, const std::string& where) : db_(db), where_(where) {
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) fail();
    }
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, std::int64_t v) {
        check(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    Statement& bind(int i, const std::string& v, bool blob = false) {
        check(blob ? sqlite3_bind_blob(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT)
                   : sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bindNull(int i) {
        check(sqlite3_bind_null(s_, i));
        return *this;
    }
    // True while there is a row.
    bool step() {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) fail();
        return false;
    }
    void run() {
        step();
        reset();
    }
    void reset() {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    std::int64_t integer(int c) const { return sqlite3_column_int64(s_, c); }
    bool null(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }
    std::u16string text(int c) const {
        const void* p = sqlite3_column_blob(s_, c);
        return textOf(p, sqlite3_column_bytes(s_, c));
    }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail();
    }
    [[noreturn]] void fail() { throw StoreError(where_ + ": " + sqlite3_errmsg(db_)); }

    sqlite3* db_;
    sqlite3_stmt* s_ = nullptr;
    const std::string& where_;
};

class SqliteHistory final : public history::HistoryStore {
  public:
    SqliteHistory(sqlite3* db, std::string where) : db_(db), where_(std::move(where)) {}
    ~SqliteHistory() override {
        // What was added is kept; a build never ended stays marked running.
        try {
            if (inTransaction_) commit();
        } catch (...) {
        }
        statements_ = {};
        sqlite3_close_v2(db_);
    }

    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            throw StoreError(where_ + ": " + text);
        }
    }

    std::int64_t beginBuild(const history::BuildInfo& info) override {
        if (build_) throw StoreError(where_ + ": a build is being saved already");
        // 32 MiB for the writer: a transaction's pages stay in memory. Readers keep the default.
        exec("PRAGMA cache_size = -32768");
        exec("BEGIN IMMEDIATE");
        try {
            Statement add(db_,
                          "INSERT INTO builds(started, ended, user, computer, options, state) "
                          "VALUES(?, 0, ?, ?, ?, 0)",
                          where_);
            add.bind(1, info.startedMs)
                .bind(2, bytesOf(info.user))
                .bind(3, bytesOf(info.computer))
                .bind(4, bytesOf(info.options))
                .run();
            build_ = sqlite3_last_insert_rowid(db_);
            Statement root(db_, "INSERT INTO build_roots(build, pos, path) VALUES(?, ?, ?)",
                           where_);
            for (std::size_t i = 0; i < info.roots.size(); ++i)
                root.bind(1, build_).bind(2, std::int64_t(i)).bind(3, bytesOf(info.roots[i])).run();
            exec("COMMIT");
        } catch (...) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            build_ = 0;
            throw;
        }
        folderCount_ = rowCount_ = 0;
        return build_;
    }

    void addFolder(const history::FolderRecord& folder) override {
        if (!build_) throw StoreError(where_ + ": no build is being saved");
        if (!inTransaction_) {
            exec("BEGIN IMMEDIATE");
            inTransaction_ = true;
            transactionStart_ = std::chrono::steady_clock::now();
            transactionRows_ = 0;
        }
        if (!statements_.addFolder) prepareWriting();
        Statement& add = *statements_.addFolder;
        add.bind(1, build_)
            .bind(2, bytesOf(folder.path))
            .bind(3, std::int64_t(folder.state))
            .bind(4, bytesOf(folder.reason));
        if (folder.rows.empty())
            add.bindNull(5);
        else
            add.bind(5, aclId(folder.rows));
        add.run();
        folder_ = sqlite3_last_insert_rowid(db_);
        ++folderCount_;
        rowCount_ += std::int64_t(folder.rows.size());
        transactionRows_ += std::int64_t(folder.rows.size()) + 1;
        if (transactionRows_ >= kRowsPerTransaction ||
            std::chrono::steady_clock::now() - transactionStart_ >= kTransactionTime)
            commit();
    }

    void markFolderFailed(const std::u16string& reason) override {
        if (!folder_) return;
        Statement mark(db_, "UPDATE folders SET state = 1, reason = ? WHERE id = ?", where_);
        mark.bind(1, bytesOf(reason)).bind(2, folder_).run();
    }

    void endBuild(history::BuildState state, std::int64_t endedMs) override {
        if (!build_) return;
        if (!inTransaction_) {
            exec("BEGIN IMMEDIATE");
            inTransaction_ = true;
        }
        Statement end(db_, "UPDATE builds SET state = ?, ended = ? WHERE id = ?", where_);
        end.bind(1, std::int64_t(state)).bind(2, endedMs).bind(3, build_).run();
        commit();
        build_ = folder_ = 0;
    }

    std::vector<history::BuildInfo> builds() override {
        std::vector<history::BuildInfo> out;
        Statement list(db_,
                       "SELECT id, started, ended, user, computer, options, state, folder_count, "
                       "row_count FROM builds ORDER BY id",
                       where_);
        while (list.step()) {
            history::BuildInfo b;
            b.id = list.integer(0);
            b.startedMs = list.integer(1);
            b.endedMs = list.integer(2);
            b.user = list.text(3);
            b.computer = list.text(4);
            b.options = list.text(5);
            b.state = history::BuildState(list.integer(6));
            b.folderCount = list.integer(7);
            b.rowCount = list.integer(8);
            out.push_back(std::move(b));
        }
        Statement roots(db_, "SELECT build, path FROM build_roots ORDER BY build, pos", where_);
        std::size_t i = 0;
        while (roots.step()) {
            const std::int64_t build = roots.integer(0);
            while (i < out.size() && out[i].id < build) ++i;
            if (i < out.size() && out[i].id == build) out[i].roots.push_back(roots.text(1));
        }
        return out;
    }

    void readBuild(std::int64_t id,
                   const std::function<void(const history::FolderRecord&)>& folder) override {
        requireBuild(id);
        Statement rows(db_,
                       "SELECT f.id, f.path, f.state, f.reason, e.count, e.account, e.type, "
                       "e.level, e.inherit, e.sid, e.mask, e.ace_type, e.ace_flags "
                       "FROM folders f LEFT JOIN acl_entries e ON e.acl = f.acl "
                       "WHERE f.build = ? ORDER BY f.id, e.pos",
                       where_);
        rows.bind(1, id);
        history::FolderRecord record;
        std::int64_t current = 0;
        while (rows.step()) {
            const std::int64_t folderId = rows.integer(0);
            if (folderId != current) {
                if (current) folder(record);
                current = folderId;
                record = {};
                record.path = rows.text(1);
                record.state = history::FolderState(rows.integer(2));
                record.reason = rows.text(3);
            }
            if (rows.null(4)) continue;  // a folder without rows
            history::StoredRow row;
            row.texts = rowTexts(rows, record.path, 4);
            if (!rows.null(10)) {
                row.facts.entry = true;
                if (!rows.null(9)) {
                    if (auto sid = common::parseSid(common::toUtf8(text(rows.integer(9)))))
                        row.facts.sid = *sid;
                }
                row.facts.mask = std::uint32_t(rows.integer(10));
                row.facts.type = std::uint8_t(rows.integer(11));
                row.facts.flags = std::uint8_t(rows.integer(12));
            }
            record.rows.push_back(std::move(row));
        }
        if (current) folder(record);
    }

    void diff(std::int64_t oldId, std::int64_t newId,
              const std::function<void(const history::Change&)>& change) override {
        requireBuild(oldId);
        requireBuild(newId);
        // Only what differs leaves SQL, sorted by folder; folders with the same set of rows are
        // passed over. Rows of a folder in both builds are matched by account, access type and
        // inheritance (and their order among such rows): an entry added beside an untouched one
        // of the same account is an addition, not a change of the other; a match differs only
        // in its level (or texts). Memory does not grow with the builds.
        Statement d(db_, R"(
            WITH eo AS (SELECT e.*, row_number() OVER (PARTITION BY e.acl, e.who, e.type, e.inherit
                                                       ORDER BY e.pos) AS k
                          FROM acl_entries e
                         WHERE e.acl IN (SELECT acl FROM folders WHERE build = ?1)),
                 en AS (SELECT e.*, row_number() OVER (PARTITION BY e.acl, e.who, e.type, e.inherit
                                                       ORDER BY e.pos) AS k
                          FROM acl_entries e
                         WHERE e.acl IN (SELECT acl FROM folders WHERE build = ?2))
            SELECT 0, n.path, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL
              FROM folders n WHERE n.build = ?2 AND NOT EXISTS
                (SELECT 1 FROM folders x WHERE x.build = ?1 AND x.path = n.path)
            UNION ALL
            SELECT 1, o.path, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL
              FROM folders o WHERE o.build = ?1 AND NOT EXISTS
                (SELECT 1 FROM folders x WHERE x.build = ?2 AND x.path = o.path)
            UNION ALL
            SELECT CASE WHEN en.acl IS NULL THEN 3 ELSE 4 END, o.path, eo.pos,
                   eo.count, eo.account, eo.type, eo.level, eo.inherit,
                   en.count, en.account, en.type, en.level, en.inherit
              FROM folders o JOIN folders n ON n.build = ?2 AND n.path = o.path
                                           AND n.acl IS NOT o.acl
              JOIN eo ON eo.acl = o.acl
              LEFT JOIN en ON en.acl = n.acl AND en.who = eo.who AND en.type IS eo.type
                          AND en.inherit IS eo.inherit AND en.k = eo.k
             WHERE o.build = ?1 AND (en.acl IS NULL OR en.count IS NOT eo.count
                   OR en.account IS NOT eo.account OR en.level IS NOT eo.level)
            UNION ALL
            SELECT 2, n.path, en.pos, NULL, NULL, NULL, NULL, NULL,
                   en.count, en.account, en.type, en.level, en.inherit
              FROM folders n JOIN folders o ON o.build = ?1 AND o.path = n.path
                                           AND o.acl IS NOT n.acl
              JOIN en ON en.acl = n.acl
              LEFT JOIN eo ON eo.acl = o.acl AND eo.who = en.who AND eo.type IS en.type
                          AND eo.inherit IS en.inherit AND eo.k = en.k
             WHERE n.build = ?2 AND eo.acl IS NULL
            ORDER BY 2, 3, 1)",
                    where_);
        d.bind(1, oldId).bind(2, newId);
        static constexpr history::ChangeKind kKinds[] = {
            history::ChangeKind::FolderAppeared, history::ChangeKind::FolderVanished,
            history::ChangeKind::Added, history::ChangeKind::Removed, history::ChangeKind::Changed};
        history::Change c;
        while (d.step()) {
            c.kind = kKinds[d.integer(0)];
            c.folder = d.text(1);
            c.oldRow = d.null(3) ? scan::MatrixRow{} : rowTexts(d, c.folder, 3);
            c.newRow = d.null(8) ? scan::MatrixRow{} : rowTexts(d, c.folder, 8);
            change(c);
        }
    }

  private:
    struct Statements {
        std::unique_ptr<Statement> addFolder, addEntry, findAcl, addAcl, findText, addText,
            readText;
    };

    void prepareWriting() {
        statements_.addFolder = std::make_unique<Statement>(
            db_, "INSERT INTO folders(build, path, state, reason, acl) VALUES(?, ?, ?, ?, ?)",
            where_);
        statements_.addEntry = std::make_unique<Statement>(
            db_,
            "INSERT INTO acl_entries(acl, pos, count, account, type, level, inherit, sid, mask, "
            "ace_type, ace_flags, who, nth) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            where_);
        statements_.findAcl =
            std::make_unique<Statement>(db_, "SELECT id FROM acl_sets WHERE content = ?", where_);
        statements_.addAcl =
            std::make_unique<Statement>(db_, "INSERT INTO acl_sets(content) VALUES(?)", where_);
    }

    // What a row is stored as: the number of its texts, the numbers of the texts after the
    // folder, and the facts of its access entry (sid 0 for none, mask -1 for a row without one).
    struct RowCode {
        std::int64_t count = 0;
        std::int64_t text[4] = {};
        std::int64_t sid = 0, mask = -1, type = 0, flags = 0;
    };

    static void appendNumber(std::string& out, std::int64_t v) {
        auto u = std::uint64_t(v);
        do {
            const auto low = static_cast<unsigned char>(u & 0x7F);
            u >>= 7;
            out.push_back(static_cast<char>(u ? low | 0x80 : low));
        } while (u);
    }

    // The number of the set of rows `rows` make, added to the store when it is new. Sets are
    // told apart by their content: the codes of their rows, after a format byte (1) that no
    // migrated set's content begins with.
    std::int64_t aclId(const std::vector<history::StoredRow>& rows) {
        // Folders come in walk order, and a folder mostly has the rows of the one before it:
        // comparing with those is cheaper than looking each text up.
        if (lastAcl_ && sameRows(rows, lastRows_)) return lastAcl_;
        lastRows_.resize(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            lastRows_[i].facts = rows[i].facts;
            lastRows_[i].texts.assign(rows[i].texts.begin() + (rows[i].texts.empty() ? 0 : 1),
                                      rows[i].texts.end());
        }
        lastAcl_ = aclOfCodes(rows);
        return lastAcl_;
    }

    // Whether `rows` are `last` but for the folder (last's texts leave it out).
    static bool sameRows(const std::vector<history::StoredRow>& rows,
                         const std::vector<history::StoredRow>& last) {
        if (rows.size() != last.size()) return false;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& a = rows[i];
            const auto& b = last[i];
            if (a.texts.empty() || a.texts.size() != b.texts.size() + 1 || !(a.facts == b.facts))
                return false;
            for (std::size_t c = 1; c < a.texts.size(); ++c)
                if (a.texts[c] != b.texts[c - 1]) return false;
        }
        return true;
    }

    std::int64_t aclOfCodes(const std::vector<history::StoredRow>& rows) {
        codes_.resize(rows.size());
        aclKey_.assign(1, '\x01');
        for (std::size_t pos = 0; pos < rows.size(); ++pos) {
            const history::StoredRow& row = rows[pos];
            RowCode& code = codes_[pos];
            code = {};
            code.count = std::int64_t(std::min<std::size_t>(row.texts.size(), 5));
            for (int c = 1; c < code.count; ++c) code.text[c - 1] = textId(row.texts[c]);
            if (row.facts.entry) {
                code.sid = sidId(row.facts.sid);
                code.mask = std::int64_t(row.facts.mask);
                code.type = row.facts.type;
                code.flags = row.facts.flags;
            }
            appendNumber(aclKey_, code.count);
            for (int c = 1; c < code.count; ++c) appendNumber(aclKey_, code.text[c - 1]);
            appendNumber(aclKey_, code.sid);
            appendNumber(aclKey_, code.mask + 1);
            appendNumber(aclKey_, code.type);
            appendNumber(aclKey_, code.flags);
        }
        if (auto it = aclIds_.find(aclKey_); it != aclIds_.end()) return it->second;

        std::int64_t id = 0;
        Statement& find = *statements_.findAcl;
        find.bind(1, aclKey_, true);
        if (find.step()) id = find.integer(0);
        find.reset();
        if (!id) {
            statements_.addAcl->bind(1, aclKey_, true).run();
            id = sqlite3_last_insert_rowid(db_);
            addEntries(id);
        }
        // A build with very many different sets looks the older ones up in the store again.
        if (aclIds_.size() >= kAclsRemembered) aclIds_.clear();
        aclIds_.emplace(aclKey_, id);
        return id;
    }

    // The rows of a new set, from codes_.
    void addEntries(std::int64_t acl) {
        nth_.clear();
        Statement& add = *statements_.addEntry;
        for (std::size_t pos = 0; pos < codes_.size(); ++pos) {
            const RowCode& code = codes_[pos];
            add.bind(1, acl).bind(2, std::int64_t(pos)).bind(3, code.count);
            for (int c = 1; c < 5; ++c) {
                if (c < code.count)
                    add.bind(3 + c, code.text[c - 1]);
                else
                    add.bindNull(3 + c);
            }
            // Rows are matched by account between builds: the SID where the row has one.
            std::int64_t who = code.count > 1 ? code.text[0] : 0;
            if (code.mask >= 0) {
                if (code.sid) {
                    who = code.sid;
                    add.bind(8, code.sid);
                } else {
                    add.bindNull(8);
                }
                add.bind(9, code.mask).bind(10, code.type).bind(11, code.flags);
            } else {
                for (int c = 8; c <= 11; ++c) add.bindNull(c);
            }
            add.bind(12, who).bind(13, nth_[who]++);
            add.run();
        }
    }

    void commit() {
        // A file removed or renamed while the build is saved would take the build with it
        // unseen: SQLite writes on into the file it holds open.
        int moved = 0;
        if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
            moved) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            inTransaction_ = false;
            throw StoreError(where_ + ": файл базы истории удален или перемещен");
        }
        Statement counts(db_, "UPDATE builds SET folder_count = ?, row_count = ? WHERE id = ?",
                         where_);
        counts.bind(1, folderCount_).bind(2, rowCount_).bind(3, build_).run();
        exec("COMMIT");
        inTransaction_ = false;
    }

    void requireBuild(std::int64_t id) {
        Statement find(db_, "SELECT 1 FROM builds WHERE id = ?", where_);
        find.bind(1, id);
        if (!find.step()) throw StoreError(where_ + ": нет сборки " + std::to_string(id));
    }

    // The number of a text, added to the store when it is new.
    std::int64_t textId(const std::u16string& text) {
        auto it = textIds_.find(text);
        if (it != textIds_.end()) return it->second;
        if (!statements_.findText) {
            statements_.findText =
                std::make_unique<Statement>(db_, "SELECT id FROM texts WHERE text = ?", where_);
            statements_.addText =
                std::make_unique<Statement>(db_, "INSERT INTO texts(text) VALUES(?)", where_);
        }
        const std::string bytes = bytesOf(text);
        std::int64_t id;
        statements_.findText->bind(1, bytes);
        if (statements_.findText->step()) {
            id = statements_.findText->integer(0);
        } else {
            statements_.addText->bind(1, bytes).run();
            id = sqlite3_last_insert_rowid(db_);
        }
        statements_.findText->reset();
        textIds_.emplace(text, id);
        texts_.emplace(id, text);
        return id;
    }

    // The number of a SID's text form; 0 for a SID that has none. A build names a few dozen
    // SIDs, so each is written out as text once.
    std::int64_t sidId(const common::Sid& sid) {
        auto it = sidIds_.find(sid);
        if (it != sidIds_.end()) return it->second;
        const auto text = common::sidToString(sid);
        return sidIds_.emplace(sid, text ? textId(*text) : 0).first->second;
    }

    const std::u16string& text(std::int64_t id) {
        auto it = texts_.find(id);
        if (it != texts_.end()) return it->second;
        if (!statements_.readText)
            statements_.readText =
                std::make_unique<Statement>(db_, "SELECT text FROM texts WHERE id = ?", where_);
        statements_.readText->bind(1, id);
        std::u16string t = statements_.readText->step() ? statements_.readText->text(0) : u"";
        statements_.readText->reset();
        return texts_.emplace(id, std::move(t)).first->second;
    }

    // The row's texts from `count` and the four text numbers after it.
    scan::MatrixRow rowTexts(const Statement& s, const std::u16string& folder, int first) {
        scan::MatrixRow row{folder};
        const int count = int(s.integer(first));
        for (int c = 1; c < count; ++c) row.push_back(text(s.integer(first + c)));
        return row;
    }

    sqlite3* db_;
    std::string where_;  // the file, for messages
    Statements statements_;
    std::int64_t build_ = 0;
    std::int64_t folder_ = 0;
    std::int64_t folderCount_ = 0;
    std::int64_t rowCount_ = 0;
    bool inTransaction_ = false;
    std::int64_t transactionRows_ = 0;
    std::chrono::steady_clock::time_point transactionStart_;
    std::unordered_map<std::u16string, std::int64_t> textIds_;
    std::unordered_map<std::int64_t, std::u16string> texts_;
    std::map<common::Sid, std::int64_t> sidIds_;
    std::unordered_map<std::int64_t, std::int64_t> nth_;    // per account, in the set being added
    std::vector<RowCode> codes_;                            // of the folder being added
    std::string aclKey_;                                    // its content
    std::unordered_map<std::string, std::int64_t> aclIds_;  // sets of this build, by content
    std::vector<history::StoredRow> lastRows_;              // the last folder's, folder left out
    std::int64_t lastAcl_ = 0;                              // their set
};

std::int64_t pragma(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return value;
}

}  // namespace

std::unique_ptr<history::HistoryStore> openHistoryDatabase(std::u16string_view path, bool create,
                                                           std::u16string& error) {
    const std::string file = common::localPathToBytes(path);
    sqlite3* db = nullptr;
    // One thread at a time uses a store: SQLite's own locking of each call is not needed.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = std::u16string(path) + u": не удается открыть базу истории (" +
                common::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory") + u")";
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 10000);
    sqlite3_extended_result_codes(db, 1);

    // Nothing is written before the file is known to be ours (or empty).
    const std::int64_t tables = pragma(db, "SELECT count(*) FROM sqlite_master");
    const std::int64_t application = pragma(db, "PRAGMA application_id");
    const std::int64_t version = pragma(db, "PRAGMA user_version");
    const bool fresh = tables == 0 && application == 0 && version == 0;
    if (tables < 0 || (!fresh && application != kApplicationId) || (fresh && !create)) {
        error = std::u16string(path) + u": файл не является базой истории сборок";
        sqlite3_close_v2(db);
        return nullptr;
    }
    if (version > kSchemaVersion) {
        error = std::u16string(path) +
                u": база истории записана более новой версией программы "
                u"(схема " +
                common::fromUtf8(std::to_string(version)) + u", эта версия знает до " +
                common::fromUtf8(std::to_string(kSchemaVersion)) + u")";
        sqlite3_close_v2(db);
        return nullptr;
    }

    auto store = std::make_unique<SqliteHistory>(db, common::toUtf8(path));
    try {
        store->exec("PRAGMA synchronous = NORMAL");
        if (pragma(db, "SELECT journal_mode = 'wal' FROM pragma_journal_mode") != 1)
            store->exec("PRAGMA journal_mode = WAL");
        if (version < kSchemaVersion) {
            // Under the write lock, so that two programs opening the same old file migrate once.
            store->exec("BEGIN IMMEDIATE");
            try {
                std::int64_t at = pragma(db, "PRAGMA user_version");
                for (; at < kSchemaVersion; ++at) store->exec(kMigrations[at]);
                store->exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
                store->exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
                store->exec("COMMIT");
            } catch (...) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        }
    } catch (const StoreError& e) {
        error = common::fromUtf8(e.what());
        return nullptr;
    }
    return store;
}

}  // namespace vellora::platform
