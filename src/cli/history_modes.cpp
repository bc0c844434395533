/*
 * Keeps and reads the build history database. It lists stored builds, compares two of them, and
 * reports findings on a stored build, writing each result as one TSV or JSON line. During a live
 * build, BuildRecorder turns each folder's rows into a folder record. It reports findings on that
 * record at once and, with --save, hands records in batches to a saving thread, which writes them
 * to the database. start, then folder and folderFailed, then finish must come in that order. The
 * builder thread and the saving thread share the queue, the end flag and the save error under
 * mutex_, and they signal each other through changed_.
 */
#include "cli/history_modes.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "cli/row_format.h"
#include "common/path_text.h"
#include "common/utf.h"
#include "directory/domain_path.h"
#include "platform/directory.h"
#include "platform/history_database.h"
#include "platform/output_file.h"
#include "platform/signed_in_user.h"
#include "results/csv_export.h"
#include "view/history_commands.h"
#include "view/person_lookup.h"

namespace vellora::cli {
namespace {

constexpr int kExitCannotOpen = 73;  // EX_CANTCREAT, as for an export file

// Folders go to the saving thread in batches of this many, or of what came within this time;
// at most this many batches wait for it.
constexpr std::size_t kBatchFolders = 256;
constexpr auto kBatchTime = std::chrono::milliseconds(100);
constexpr std::size_t kBatchesQueued = 16;

// A factory is passed in rather than an open connection, so a directory connection is made only if
// the query calls for one.
history::PersonQuery personQuery(const directory::UserList& users,
                                 const platform::TextService& text) {
    return view::personQuery(users, text, directory::signedInDomain(platform::systemSignedInUser()),
                             [] { return platform::makeDirectoryConnection(); });
}

std::u16string decimal(std::int64_t v) {
    return common::fromUtf8(std::to_string(v));
}

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "2026-12-13T16:35:30Z"; empty for 0.
std::u16string utcText(std::int64_t ms) {
    // Since ms is positive here, days is never negative, so the truncating divisions below act as
    // floor division.
    if (ms <= 0) return {};
    std::int64_t secs = ms / 1000;
    std::int64_t days = secs / 86400, rest = secs % 86400;
    // Civil date from days since 1970-01-01.
    days += 719468;
    const std::int64_t era = days / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // Worked example: ms = 86400000 gives days 1, then 719469, era 4, doe 135081, yoe 369, doy
    // 307, mp 10, d 2, m 1 and y 1970, which yields 1970-01-02T00:00:00Z.
    const std::int64_t y = yoe + era * 400 + (m <= 2);
    char text[96];  // room for any 64-bit year the arithmetic can give
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", (long long)y,
                  (long long)m, (long long)d, (long long)(rest / 3600), (long long)(rest / 60 % 60),
                  (long long)(rest % 60));
    return common::fromUtf8(text);
}

std::u16string userName() {
#ifdef _WIN32
    const char* name = std::getenv("USERNAME");
#else
    // Tries the USER variable first, then LOGNAME, then the password entry of the effective user;
    // if none of these gives a name, the result is empty.
    const char* name = std::getenv("USER");
    if (!name) name = std::getenv("LOGNAME");
    if (!name) {
        const passwd* pw = ::getpwuid(::geteuid());
        name = pw ? pw->pw_name : nullptr;
    }
#endif
    return common::fromUtf8(name ? name : "");
}

std::u16string computerName() {
#ifdef _WIN32
    const char* name = std::getenv("COMPUTERNAME");
    return common::fromUtf8(name ? name : "");
#else
    char name[256] = {};
    // The buffer is zero-filled and one byte is held back, so even a truncated name ends in a NUL.
    // A failed call gives an empty name.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return common::fromUtf8(name);
#endif
}

// The options that shape the rows, as typed.
std::u16string optionsText(const Options& o) {
    // Values are appended unquoted. For example, depth 3 with --skip-system gives "--depth 3
    // --skip-system".
    std::u16string t = u"--depth " + decimal(o.depth);
    if (!o.user.empty()) t += u" --user " + o.user;
    if (o.skipSystem) t += u" --skip-system";
    if (o.displayNames) t += u" --display-names";
    if (!o.serversFile.empty()) t += u" --servers " + o.serversFile;
    if (o.hiddenShares) t += u" --hidden-shares";
    return t;
}

std::filesystem::path fsPath(const std::u16string& p) {
#ifdef _WIN32
    return std::filesystem::path(p);
#else
    return std::filesystem::path(common::localPathToBytes(p));
#endif
}

// Each message is flushed at once, so it reaches standard error before any long database work that
// follows.
void say(OutputChannel& status, std::u16string_view text) {
    std::string line;
    appendTsvLine(line, text);
    status.append(line);
    status.flush();
}

// With create false, only an existing database is opened. On failure, the result is null and the
// reason has already been written to status.
std::unique_ptr<history::HistoryStore> openStore(const std::u16string& path, bool create,
                                                 OutputChannel& status) {
    std::u16string error;
    auto store = platform::openHistoryDatabase(path, create, error);
    if (!store) say(status, u"vellora-scan: " + error);
    return store;
}

std::int64_t number(const std::u16string& digits) {
    return std::stoll(common::toUtf8(digits));
}

void appendFinding(std::string& out, const history::Finding& f, bool json) {
    // A finding is written as one JSON object on its own line, or as one TSV row of four fields:
    // code, folder, account and text.
    if (json) {
        out += "{\"code\":";
        appendJsonString(out, f.code);
        out += ",\"folder\":";
        appendJsonString(out, f.folder);
        out += ",\"account\":";
        appendJsonString(out, f.account);
        out += ",\"text\":";
        appendJsonString(out, f.text);
        out += "}\n";
    } else {
        appendTsvRow(out, {f.code, f.folder, f.account, f.text});
    }
}

const char* changeKey(history::ChangeKind kind) {
    switch (kind) {
        case history::ChangeKind::FolderAppeared:
            return "folder-appeared";
        case history::ChangeKind::FolderVanished:
            return "folder-vanished";
        case history::ChangeKind::Added:
            return "added";
        case history::ChangeKind::Removed:
            return "removed";
        case history::ChangeKind::Changed:
            return "changed";
    }
    // Reached only for a value outside the enum, which gives an empty key.
    return "";
}

}  // namespace

bool findingsOfStoredBuild(const Options& o) {
    // Only --findings without --servers, with one or two paths, qualifies; the optional second
    // path is a build number. The first path must not be an SMB path and must be an existing
    // regular file.
    if (!o.findings || !o.serversFile.empty() || o.paths.empty() || o.paths.size() > 2)
        return false;
    if (common::isSmbPath(o.paths[0])) return false;
    std::error_code ec;
    // Passing an error_code means that a missing or unreadable path gives false instead of an
    // exception.
    return std::filesystem::is_regular_file(fsPath(o.paths[0]), ec);
}

int runHistory(const Options& o, OutputChannel& rows, OutputChannel& status) {
    auto store = openStore(o.historyFile, false, status);
    if (!store) return kExitCannotOpen;
    std::vector<history::BuildInfo> builds;
    try {
        builds = store->builds();
    } catch (const history::StoreError& e) {
        say(status, u"vellora-scan: " + common::fromUtf8(e.what()));
        return kExitNoInput;
    }
    std::string line;
    for (const auto& b : builds) {
        line.clear();
        std::u16string roots;
        // In TSV, the roots are joined with single spaces into one field; in JSON, they go out as
        // an array.
        for (const auto& r : b.roots) roots += (roots.empty() ? u"" : u" ") + r;
        if (o.json) {
            line += "{\"build\":" + std::to_string(b.id) + ",\"started\":";
            appendJsonString(line, utcText(b.startedMs));
            line += ",\"ended\":";
            appendJsonString(line, utcText(b.endedMs));
            line += ",\"state\":";
            appendJsonString(line, history::buildStateText(b.state));
            line += ",\"user\":";
            appendJsonString(line, b.user);
            line += ",\"computer\":";
            appendJsonString(line, b.computer);
            line += ",\"folders\":" + std::to_string(b.folderCount) +
                    ",\"rows\":" + std::to_string(b.rowCount) + ",\"roots\":[";
            for (std::size_t i = 0; i < b.roots.size(); ++i) {
                if (i) line += ",";
                appendJsonString(line, b.roots[i]);
            }
            line += "],\"options\":";
            appendJsonString(line, b.options);
            line += "}\n";
        } else {
            appendTsvRow(line, {decimal(b.id), utcText(b.startedMs), utcText(b.endedMs),
                                history::buildStateText(b.state), b.user, b.computer,
                                decimal(b.folderCount), decimal(b.rowCount), roots});
        }
        rows.append(line);
    }
    rows.flush();
    return kExitFinished;
}

int runDiff(const Options& o, OutputChannel& rows, OutputChannel& status) {
    auto store = openStore(o.diffFile, false, status);
    if (!store) return kExitCannotOpen;
    std::unique_ptr<platform::OutputFile> csvFile;
    try {
        std::int64_t oldId = 0, newId = 0;
        // Two paths are taken as the old and new build numbers. Otherwise defaultDiffPair picks
        // the pair, and its refusal ends the run.
        if (o.paths.size() == 2) {
            oldId = number(o.paths[0]);
            newId = number(o.paths[1]);
        } else if (!history::defaultDiffPair(store->builds(), oldId, newId)) {
            say(status, u"vellora-scan: " + o.diffFile +
                            u": нет двух завершенных сборок с одними и теми же корнями");
            return kExitNoInput;
        }
        std::string csv;
        if (!o.csvFile.empty()) {
            std::u16string error;
            csvFile = platform::createOutputFile(o.csvFile, error);
            if (!csvFile) {
                say(status, u"vellora-scan: " + o.csvFile + u": " + error);
                return kExitCannotOpen;
            }
            csv = "\xFF\xFE";  // UTF-16LE, as the matrix's CSV export
        }
        auto csvLine = [&](const std::vector<std::u16string>& texts) {
            for (std::size_t i = 0; i < texts.size(); ++i) {
                // Separators and line ends are written as UTF-16LE bytes, matching the byte order
                // mark above.
                if (i) csv.append(",\0", 2);
                results::appendCsvField(csv, texts[i]);
            }
            csv.append("\r\0\n\0", 4);
        };
        std::string line;
        say(status, u"Сравнение сборок " + decimal(oldId) + u" и " + decimal(newId));
        // The header row is written only when a CSV file was asked for.
        if (csvFile)
            csvLine({u"Изменение", u"Папка", u"Объект доступа", u"Тип доступа", u"Уровень доступа",
                     u"Наследование", u"Прежний тип доступа", u"Прежний уровень доступа",
                     u"Прежнее наследование"});
        store->diff(oldId, newId, [&](const history::Change& c) {
            line.clear();
            if (o.json) {
                const scan::MatrixRow& row =
                    c.kind == history::ChangeKind::Removed ? c.oldRow : c.newRow;
                // appendJsonRow ends its object with "}\n". That tail is cut off, so the change
                // kind and any old row can be added inside the same object. A change that has no
                // row is written as a row holding only its folder.
                appendJsonRow(line, row.empty() ? scan::MatrixRow{c.folder} : row);
                line.resize(line.size() - 2);  // reopen the object: "}\n"
                line += std::string(",\"change\":\"") + changeKey(c.kind) + "\"";
                if (c.kind == history::ChangeKind::Changed) {
                    line += ",\"old\":";
                    appendJsonRow(line, c.oldRow);
                    // Only the trailing newline is removed here. The old row's own closing brace
                    // stays, and the outer object is then closed after it.
                    line.pop_back();
                }
                line += "}\n";
            } else {
                appendTsvRow(line, history::changeTexts(c));
            }
            if (!o.noRows) rows.append(line);
            if (csvFile) {
                csvLine(history::changeTexts(c));
                // The CSV text is written out once it passes 1 MiB. A write failure is thrown as a
                // StoreError, so it leaves store->diff and is reported by the catch below.
                if (csv.size() > (1 << 20)) {
                    if (!csvFile->write(csv.data(), csv.size()))
                        throw history::StoreError(
                            common::toUtf8(o.csvFile + u": " + csvFile->error()));
                    csv.clear();
                }
            }
        });
        // The remaining buffer is written, and then the file is committed; a failure in either
        // step ends the run with kExitOutputFailed.
        if (csvFile && (!csvFile->write(csv.data(), csv.size()) || !csvFile->commit())) {
            say(status, u"vellora-scan: " + o.csvFile + u": " + csvFile->error());
            return kExitOutputFailed;
        }
    } catch (const history::StoreError& e) {
        say(status, u"vellora-scan: " + common::fromUtf8(e.what()));
        return kExitNoInput;
    }
    rows.flush();
    return kExitFinished;
}

int runStoredFindings(const Options& o, const directory::UserList& users,
                      const platform::TextService& text, OutputChannel& rows,
                      OutputChannel& status) {
    auto store = openStore(o.paths[0], false, status);
    if (!store) return kExitCannotOpen;
    std::set<std::u16string> codes;
    std::u16string bad;
    if (!o.rules.empty()) history::FindingRules::parseCodes(o.rules, codes, bad);
    history::FindingRules rules(codes, personQuery(users, text));
    try {
        std::int64_t id = 0;
        if (o.paths.size() == 2) {
            const auto& n = o.paths[1];
            // Limiting the number to 18 digits keeps it below the int64 maximum, so the conversion
            // cannot overflow.
            if (n.empty() || n.size() > 18 || n.find_first_not_of(u"0123456789") != n.npos) {
                say(status, u"vellora-scan: '" + n + u"' is no build number");
                return kExitUsage;
            }
            id = number(n);
        } else {
            // The id ends up as the last finished build in the order builds() lists them. If it
            // stays 0, no finished build exists.
            for (const auto& b : store->builds())
                if (b.state == history::BuildState::Finished) id = b.id;
            if (!id) {
                say(status, u"vellora-scan: " + o.paths[0] + u": нет завершенных сборок");
                return kExitNoInput;
            }
        }
        std::string line;
        // Each stored folder goes through the rules as it is read, and its findings are written as
        // they come.
        store->readBuild(id, [&](const history::FolderRecord& f) {
            rules.addFolder(f, [&](const history::Finding& x) {
                line.clear();
                appendFinding(line, x, o.json);
                rows.append(line);
            });
        });
    } catch (const history::StoreError& e) {
        say(status, u"vellora-scan: " + common::fromUtf8(e.what()));
        return kExitNoInput;
    }
    rows.flush();
    return kExitFinished;
}

BuildRecorder::BuildRecorder(const Options& options, const directory::UserList& users,
                             const platform::TextService& text, OutputChannel& rows,
                             OutputChannel& status)
    : options_(options), rows_(rows), status_(status) {
    // The finding rules exist only with --findings; folder() checks rules_ before using them.
    if (options.findings) {
        std::set<std::u16string> codes;
        std::u16string bad;
        if (!options.rules.empty()) history::FindingRules::parseCodes(options.rules, codes, bad);
        rules_.emplace(codes, personQuery(users, text));
    }
}

BuildRecorder::~BuildRecorder() {
    // Joins the saving thread if it is still running, after it has written what was queued.
    stopSaving();
}

int BuildRecorder::open() {
    // A return of -1 means "go on": either no --save was given or the database opened. Any other
    // value is the exit status.
    if (options_.saveFile.empty()) return -1;
    store_ = openStore(options_.saveFile, true, status_);
    return store_ ? -1 : kExitCannotOpen;
}

void BuildRecorder::storeFailed(const std::string& what) {
    // Said once, when it happens. The build goes on (its rows are still written out), its
    // outcome says that it was not kept; what was committed stays in the history, unfinished.
    if (storeFailed_) return;
    storeFailed_ = true;
    say(status_, u"vellora-scan: " + common::fromUtf8(what) +
                     (started_ ? u"; сохранение прервано, сборка в истории не завершена"
                               : u"; сборка не сохранена"));
}

void BuildRecorder::start(const std::vector<std::u16string>& roots) {
    if (!store_) return;
    history::BuildInfo info;
    info.startedMs = nowMs();
    info.user = view::builderName(platform::systemSignedInUser(), userName());
    info.computer = computerName();
    for (const auto& r : roots) info.roots.push_back(history::rootSpelling(r));
    info.options = optionsText(options_);
    try {
        // If beginBuild fails, the store is dropped and started_ stays false, so later folders are
        // never queued. finish will still report the failure.
        store_->beginBuild(info);
    } catch (const history::StoreError& e) {
        storeFailed(e.what());
        store_.reset();
        return;
    }
    started_ = true;
    // The thread starts only after the build is begun, so the saving thread never writes to a
    // build that has not been started.
    saver_ = std::thread([this] { saveLoop(); });
}

void BuildRecorder::queue(Work work) {
    // The time limit is checked only when another folder arrives. A batch left waiting after the
    // last folder is handed over by finish.
    if (batch_.empty()) batchStart_ = std::chrono::steady_clock::now();
    batch_.push_back(std::move(work));
    // A slow build (a remote share) still hands its folders on within a moment.
    if (batch_.size() >= kBatchFolders ||
        std::chrono::steady_clock::now() - batchStart_ >= kBatchTime)
        handOver();
}

void BuildRecorder::handOver() {
    if (batch_.empty()) return;
    std::string error;
    {
        common::MutexLock lock(mutex_);
        // A database slower than the build holds the build back rather than filling memory.
        changed_.wait(mutex_, [&]() REQUIRES(mutex_) {
            return work_.size() < kBatchesQueued || !saveError_.empty();
        });
        if (saveError_.empty()) {
            work_.push_back(std::move(batch_));
            // The saving thread waits only while the queue is empty, so a wake-up is needed only
            // when the queue gains its first batch.
            if (work_.size() == 1) changed_.notify_all();
        }
        error = saveError_;
    }
    batch_.clear();
    // After a save error, the batch is dropped. storeFailed reports the failure only the first
    // time.
    if (!error.empty()) storeFailed(error);
}

void BuildRecorder::saveLoop() {
    common::MutexLock lock(mutex_);
    std::deque<Batch> taken;
    for (;;) {
        changed_.wait(mutex_, [&]() REQUIRES(mutex_) { return !work_.empty() || ending_; });
        // The thread returns only when the queue is empty and the end flag is set, so batches
        // queued before stopSaving are still written.
        if (work_.empty()) return;
        taken.swap(work_);
        // All queued batches are taken in one swap. This frees room for a handOver that is
        // waiting, and the database writes then run without the lock.
        changed_.notify_all();
        lock.unlock();
        std::string error;
        try {
            for (Batch& batch : taken) {
                for (Work& work : batch) {
                    if (work.failedMark)
                        store_->markFolderFailed(work.folder.reason);
                    else
                        store_->addFolder(work.folder);
                }
            }
        } catch (const history::StoreError& e) {
            error = e.what();
        }
        taken.clear();
        lock.lock();
        if (!error.empty()) {
            saveError_ = error;
            // The queued work is dropped and the builder is woken: its next handOver sees the
            // error instead of waiting for room.
            work_.clear();
            changed_.notify_all();
            return;
        }
    }
}

void BuildRecorder::stopSaving() {
    if (!saver_.joinable()) return;
    {
        common::MutexLock lock(mutex_);
        // The flag is set under the lock, so the saving thread cannot check its condition and then
        // miss the flag before it waits.
        ending_ = true;
    }
    changed_.notify_all();
    saver_.join();
}

void BuildRecorder::folder(std::vector<scan::MatrixRow> rows, std::vector<scan::RowFacts> facts) {
    if (rows.empty()) return;
    history::FolderRecord record;
    // The record's path is the first cell of the first row. Facts are paired with rows by index,
    // and a row without facts gets empty ones.
    record.path = rows.front().empty() ? std::u16string() : rows.front()[0];
    record.rows.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        record.rows.push_back(history::StoredRow{
            std::move(rows[i]), i < facts.size() ? std::move(facts[i]) : scan::RowFacts{}});
    if (rules_) {
        // Findings are written as soon as each folder arrives, whether or not the build is being
        // saved.
        rules_->addFolder(record, [&](const history::Finding& f) {
            line_.clear();
            appendFinding(line_, f, options_.json);
            rows_.append(line_);
        });
    }
    if (started_) queue(Work{std::move(record), false});
}

void BuildRecorder::folderFailed(std::u16string_view reason) {
    // Queued as a mark among the folders, so it keeps its place in the order the saving thread
    // writes them.
    if (!started_) return;
    Work work;
    work.failedMark = true;
    work.folder.reason = std::u16string(reason);
    queue(std::move(work));
}

int BuildRecorder::finish(history::BuildState state) {
    if (started_) {
        // The last, partial batch is handed over first; stopSaving then waits until the saving
        // thread has written it.
        handOver();
        stopSaving();
        std::string saveError;
        {
            common::MutexLock lock(mutex_);
            saveError = saveError_;
        }
        if (!saveError.empty()) {
            storeFailed(saveError);
        } else {
            try {
                // The build is ended only when every folder was saved. A build whose saving failed
                // is left unfinished in the history.
                store_->endBuild(state, nowMs());
            } catch (const history::StoreError& e) {
                storeFailed(e.what());
            }
        }
        started_ = false;
    }
    // Returns kExitOutputFailed after any store failure, including a failure to begin the build;
    // otherwise returns -1. Because started_ is cleared above, a second call saves nothing more.
    return storeFailed_ ? kExitOutputFailed : -1;
}

}  // namespace vellora::cli
