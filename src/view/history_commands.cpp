/*
 * Implements the history commands shared by both windows. During a build, TableHistory remembers
 * the facts of each row by its joined texts, or the info of a stored build that was loaded, and
 * converts the table into per-folder records. saveBuild, loadBuild and compareWithStored run on a
 * job thread, open stores through OpenStore, poll JobControl, and turn a store error into a
 * runtime_error with a command prefix. A stop is thrown as JobStopped from inside the work and
 * caught in the command, which then returns nullopt. The remaining functions format the texts the
 * dialogs show.
 */
#include "view/history_commands.h"

#include "access/access_words.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string_view>

#include "common/utf.h"
#include "scan/access_text.h"

namespace vellora::view {
namespace {

// Rows, or changes, handed to the window per call; progress is reported every kFoldersPerProgress
// folders.
constexpr std::size_t kRowsPerBatch = 4096;
constexpr long long kFoldersPerProgress = 256;

// Wall-clock milliseconds since the epoch, used as the end time of a save cut short by a stop.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each text is followed by a tab, so {"a","b"} becomes "a\tb\t"; folders() builds its keys the
// same way so that lookups in facts_ match.
std::u16string joined(const scan::MatrixRow& row) {
    std::u16string key;
    for (const auto& t : row) {
        key += t;
        key += u'\t';
    }
    return key;
}

// Linear search over the builds; an unknown id throws StoreError, which the command's catch turns
// into its prefixed message.
history::BuildInfo infoOf(history::HistoryStore& store, std::int64_t id) {
    for (auto& b : store.builds())
        if (b.id == id) return b;
    throw history::StoreError("в истории нет сборки " + std::to_string(id));
}

// Never returns, so the catch blocks that call it need no return after it.
[[noreturn]] void failWith(std::string_view prefix, const history::StoreError& e) {
    throw std::runtime_error(std::string(prefix) + e.what());
}

// An empty stopped function means the work is never stopped.
void stopIfAsked(const JobControl& control) {
    if (control.stopped && control.stopped()) throw JobStopped{};
}

void progress(const JobControl& control, long long done, long long total) {
    if (control.progress) control.progress(done, total);
}

}  // namespace

// Example: -12 becomes "-12", converted from UTF-8 to UTF-16.
std::u16string decimalText(long long n) {
    return common::fromUtf8(std::to_string(n));
}

// Any kind outside the five falls through to {0, 0, 0}.
Rgb changeColour(history::ChangeKind kind) {
    switch (kind) {
        case history::ChangeKind::FolderAppeared:
            return {150, 225, 150};
        case history::ChangeKind::Added:
            return {205, 245, 205};
        case history::ChangeKind::FolderVanished:
            return {240, 160, 160};
        case history::ChangeKind::Removed:
            return {255, 215, 215};
        case history::ChangeKind::Changed:
            return {255, 240, 175};
    }
    return {};
}

// ---- the table as a build ----------------------------------------------------------------------

void TableHistory::rememberFacts(const std::vector<scan::MatrixRow>& rows,
                                 const std::vector<scan::RowFacts>& facts) {
    // Walks only up to the shorter of the two vectors; facts without an entry are dropped, so that
    // row stays without facts, and rows with identical texts append in build order.
    for (std::size_t i = 0; i < rows.size() && i < facts.size(); ++i)
        if (facts[i].entry) facts_[joined(rows[i])].push_back(facts[i]);
}

std::u16string TableHistory::storedBuildStatus(
    const std::function<std::u16string(std::int64_t)>& timeText) const {
    // Empty for a table a build made; only buildLoaded sets loaded_.
    if (!loaded_) return {};
    return u"Статус: сохранённая сборка №" + decimalText(loaded_->id) + u" от " +
           timeText(loaded_->startedMs);
}

std::u16string TableHistory::saveRefusal(
    const std::function<std::u16string(std::int64_t)>& timeText) const {
    if (!loaded_) return {};
    return u"В таблице сохранённая сборка №" + decimalText(loaded_->id) + u" от " +
           timeText(loaded_->startedMs) +
           u": она уже есть в истории. Сохранить можно таблицу, построенную заново.";
}

std::u16string TableHistory::cellTip(const scan::MatrixRow& row, int column) const {
    // Rows with fewer than five texts get no tip; a negative column checks both column 1 and
    // column 3.
    if (row.size() < 5) return {};
    const bool account = (column == 1 || column < 0) && row[1] == scan::kSidUnknownText;
    const bool level = (column == 3 || column < 0) && row[3] == scan::kSpecialPermissionsText;
    if (!account && !level) return {};
    auto it = facts_.find(joined(row));
    if (it == facts_.end() || it->second.empty()) return {};
    // Only the first facts stored for identical texts are used, even if several rows share them.
    const scan::RowFacts& f = it->second.front();
    std::u16string tip;
    if (account) tip = u"SID: " + scan::SidToStr(f.sid);
    if (level) {
        if (!tip.empty()) tip += u'\n';
        tip += u"Права: " + access::rightsText(f.mask);
    }
    return tip;
}

// Drops the facts and any loaded build; endedMs_ 0 means "not ended", which info() replaces with
// now.
void TableHistory::tableCleared(std::int64_t now) {
    facts_.clear();
    loaded_.reset();
    startedMs_ = now;
    endedMs_ = 0;
}

void TableHistory::buildEnded(std::int64_t now) {
    endedMs_ = now;
}

// A loaded build's state wins over both flags, and cancelled wins over incomplete.
history::BuildState TableHistory::state(bool cancelled, bool incomplete) const {
    if (loaded_) return loaded_->state;
    if (cancelled) return history::BuildState::Cancelled;
    if (incomplete) return history::BuildState::Incomplete;
    return history::BuildState::Finished;
}

history::BuildInfo TableHistory::info(const TableSettings& s, history::BuildState state,
                                      std::int64_t now) const {
    // A loaded build's info is returned unchanged; otherwise a zero start or end time becomes
    // `now`.
    if (loaded_) return *loaded_;
    history::BuildInfo info;
    info.startedMs = startedMs_ ? startedMs_ : now;
    info.endedMs = endedMs_ ? endedMs_ : now;
    info.user = s.signedInUser;
    info.computer = s.computer;
    // The folder field takes precedence over the share list, and empty entries are skipped.
    if (!s.folder.empty()) {
        info.roots.push_back(history::rootSpelling(s.folder));
    } else {
        for (const auto& e : s.entries)
            if (!e.empty()) info.roots.push_back(history::rootSpelling(e));
    }
    // The options that shape the rows, spelled as vellora-scan spells them.
    std::u16string options = u"--depth " + decimalText(s.depth);
    // Example: depth 2, user "x" and skipSystem give "--depth 2 --user x --skip-system".
    if (!s.user.empty()) options += u" --user " + s.user;
    if (s.skipSystem) options += u" --skip-system";
    if (s.displayNames) options += u" --display-names";
    info.options = options;
    info.state = state;
    return info;
}

std::vector<history::FolderRecord> TableHistory::folders(
    const results::MatrixRows& rows,
    const std::function<std::u16string(std::size_t row)>& failureReason,
    const std::function<bool()>& stopped) const {
    std::vector<history::FolderRecord> folders;
    std::unordered_map<std::u16string_view, std::size_t> index;  // views into the table's texts
    // Facts taken so far per row text, by the facts' entry: the texts are not copied again.
    std::unordered_map<const std::vector<scan::RowFacts>*, std::size_t> used;
    std::u16string key;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        // Asked at rows 0, 1024, 2048 and so on.
        if (stopped && r % 1024 == 0 && stopped()) throw JobStopped{};
        const int count = rows.textCount(r);
        // A row with no texts is skipped entirely and creates no folder.
        if (count == 0) continue;
        history::StoredRow row;
        row.texts.reserve(static_cast<std::size_t>(count));
        key.clear();
        for (int c = 0; c < count; ++c) {
            row.texts.emplace_back(rows.text(r, c));
            key += rows.text(r, c);
            key += u'\t';
        }
        // Folders are keyed by column 0; the first appearance appends a record, and later rows
        // join it even after other folders have appeared in between.
        auto [at, added] = index.try_emplace(rows.text(r, 0), folders.size());
        if (added) {
            folders.emplace_back();
            folders.back().path = row.texts[0];
        }
        history::FolderRecord& folder = folders[at->second];
        if (auto f = facts_.find(key); f != facts_.end()) {
            std::size_t& n = used[&f->second];
            if (n < f->second.size()) row.facts = f->second[n++];
        }
        // Only rows without an entry count as errors; each later error row in the folder
        // overwrites the reason.
        const bool errorRow =
            row.texts.size() >= 2 && !row.facts.entry &&
            (row.texts[1] == scan::kFolderAccessErrorText || row.texts[1] == scan::kErrorText);
        if (errorRow) {
            folder.state = history::FolderState::Failed;
            folder.reason = failureReason ? failureReason(r) : std::u16string();
        }
        folder.rows.push_back(std::move(row));
    }
    return folders;
}

// ---- save --------------------------------------------------------------------------------------

std::optional<SavedBuild> saveBuild(
    const OpenStore& open, const std::u16string& path, const history::BuildInfo& info,
    const std::function<std::vector<history::FolderRecord>()>& copyTable,
    const JobControl& control) {
    try {
        // A stop during the copy leaves no file.
        const std::vector<history::FolderRecord> folders = copyTable();
        auto store = open(path, true);
        const std::int64_t id = store->beginBuild(info);
        std::size_t rows = 0;
        long long done = 0;
        for (const auto& f : folders) {
            // Checked before each folder; the partial build ends as Incomplete at the current time
            // rather than at info.endedMs.
            if (control.stopped && control.stopped()) {
                // Whatever got in stays marked as not whole.
                store->endBuild(history::BuildState::Incomplete, nowMs());
                return std::nullopt;
            }
            store->addFolder(f);
            rows += f.rows.size();
            // Reported at 256, 512 and so on; a final count that is not a multiple of 256 is not
            // reported.
            if (++done % kFoldersPerProgress == 0)
                progress(control, done, static_cast<long long>(folders.size()));
        }
        // A whole save keeps the state and end time the window described.
        store->endBuild(info.state, info.endedMs);
        return SavedBuild{id, folders.size(), rows};
    } catch (const JobStopped&) {
        return std::nullopt;
    } catch (const history::StoreError& e) {
        failWith("Сборка не сохранена: ", e);
    }
}

std::u16string savedText(const SavedBuild& saved) {
    return u"Сборка сохранена в историю под номером " + decimalText(saved.id) + u" (папок: " +
           decimalText(static_cast<long long>(saved.folders)) + u", строк: " +
           decimalText(static_cast<long long>(saved.rows)) + u").";
}

// ---- stored builds -----------------------------------------------------------------------------

std::vector<history::BuildInfo> storedBuilds(const OpenStore& open, const std::u16string& path) {
    // Opened without create, so a missing file throws a StoreError, passed on unwrapped.
    return open(path, false)->builds();
}

std::vector<std::u16string> buildRowTexts(
    const history::BuildInfo& b, const std::function<std::u16string(std::int64_t)>& timeText) {
    // Non-positive times give an empty text.
    auto time = [&](std::int64_t ms) { return ms <= 0 ? std::u16string() : timeText(ms); };
    std::u16string roots;
    for (const auto& r : b.roots) {
        if (!roots.empty()) roots += u' ';
        roots += r;
    }
    // Nine texts in kBuildColumns order, with the roots joined by spaces.
    return {decimalText(b.id),
            time(b.startedMs),
            time(b.endedMs),
            history::buildStateText(b.state),
            b.user,
            b.computer,
            decimalText(b.folderCount),
            decimalText(b.rowCount),
            roots};
}

std::u16string comparisonTitle(std::int64_t id, std::u16string_view path) {
    return u"Сравнение со сборкой №" + decimalText(id) + u" (" + std::u16string(path) + u")";
}

// ---- load --------------------------------------------------------------------------------------

std::optional<history::BuildInfo> loadBuild(const OpenStore& open, const std::u16string& path,
                                            std::int64_t id, const JobControl& control,
                                            const std::function<void(LoadedRows&&)>& hand) {
    try {
        auto store = open(path, false);
        history::BuildInfo info = infoOf(*store, id);
        LoadedRows batch;
        long long folders = 0;
        // Moves the batch out and resets it; it is also called once at the end, so hand runs at
        // least once, possibly with an empty batch.
        auto handOn = [&] {
            hand(std::move(batch));
            batch = {};
        };
        store->readBuild(id, [&](const history::FolderRecord& f) {
            stopIfAsked(control);
            for (const auto& r : f.rows) {
                batch.rows.push_back(r.texts);
                batch.facts.push_back(r.facts);
            }
            if (f.state == history::FolderState::Failed)
                batch.failures.emplace_back(f.path, f.reason);
            // Checked after a whole folder, so a batch can go past kRowsPerBatch rows.
            if (batch.rows.size() >= kRowsPerBatch) handOn();
            // Progress is measured against the stored folderCount.
            if (++folders % kFoldersPerProgress == 0) progress(control, folders, info.folderCount);
        });
        handOn();
        return info;
    } catch (const JobStopped&) {
        return std::nullopt;
    } catch (const history::StoreError& e) {
        failWith("Сборка загружена не полностью: ", e);
    }
}

// ---- compare -----------------------------------------------------------------------------------

std::optional<ChangeCounts> compareWithStored(
    const OpenStore& open, const std::u16string& path, std::int64_t id,
    const std::u16string& scratchPath, const history::BuildInfo& current,
    const std::function<std::vector<history::FolderRecord>()>& copyTable, const JobControl& control,
    const std::function<void(std::vector<history::Change>&&)>& hand) {
    try {
        const std::vector<history::FolderRecord> folders = copyTable();
        auto source = open(path, false);
        const history::BuildInfo old = infoOf(*source, id);
        // The store compares two stored builds: the chosen one and the table side by side.
        auto work = open(scratchPath, true);
        // Example: 300 stored folders and 212 in the table give 512, with progress reported at 256
        // and 512 across both copy phases.
        const long long total = old.folderCount + static_cast<long long>(folders.size());
        long long done = 0;
        const std::int64_t oldId = work->beginBuild(old);
        source->readBuild(id, [&](const history::FolderRecord& f) {
            stopIfAsked(control);
            work->addFolder(f);
            if (++done % kFoldersPerProgress == 0) progress(control, done, total);
        });
        // Both copies end as Finished whatever their real state; each keeps its own end time.
        work->endBuild(history::BuildState::Finished, old.endedMs);
        const std::int64_t newId = work->beginBuild(current);
        for (const auto& f : folders) {
            stopIfAsked(control);
            work->addFolder(f);
            if (++done % kFoldersPerProgress == 0) progress(control, done, total);
        }
        work->endBuild(history::BuildState::Finished, current.endedMs);
        ChangeCounts counts{};
        std::vector<history::Change> batch;
        auto handOn = [&] {
            hand(std::move(batch));
            batch = {};
        };
        work->diff(oldId, newId, [&](const history::Change& c) {
            stopIfAsked(control);
            // Indexed by the kind's numeric value; ChangeCounts has five slots, one per kind.
            ++counts[static_cast<std::size_t>(c.kind)];
            batch.push_back(c);
            if (batch.size() >= kRowsPerBatch) handOn();
        });
        handOn();
        return counts;
    } catch (const JobStopped&) {
        return std::nullopt;
    } catch (const history::StoreError& e) {
        failWith("Сравнение не выполнено: ", e);
    }
}

std::u16string comparisonSummary(const ChangeCounts& counts) {
    using K = history::ChangeKind;
    auto n = [&](K k) { return decimalText(counts[static_cast<std::size_t>(k)]); };
    long long all = 0;
    for (long long c : counts) all += c;
    // All counts zero gives a single fixed sentence; otherwise every kind is listed in a fixed
    // order.
    if (all == 0) return u"Различий нет.";
    return u"Добавлено строк: " + n(K::Added) + u", удалено: " + n(K::Removed) + u", изменено: " +
           n(K::Changed) + u"; папок появилось: " + n(K::FolderAppeared) + u", исчезло: " +
           n(K::FolderVanished) + u".";
}

std::u16string builderName(const platform::SignedInUser& user, std::u16string localAccount) {
    std::u16string signedIn = user.nameInDnsDomainForm();
    // The signed-in name in DNS-domain form is preferred; when it is empty, the local account is
    // used.
    return signedIn.empty() ? localAccount : signedIn;
}

// ---- findings ----------------------------------------------------------------------------------

std::vector<history::Finding> tableFindings(std::vector<history::FolderRecord> folders,
                                            history::PersonQuery isPerson) {
    // The rules meet a folder's parent before the folder itself, whatever the table's order.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
    // Folders reach the rules in path order, comparing UTF-16 code units; equal paths keep their
    // order from the table, and findings are collected as the rules emit them.
    history::FindingRules rules({}, std::move(isPerson));
    std::vector<history::Finding> found;
    for (const auto& f : folders)
        rules.addFolder(f, [&](const history::Finding& x) { found.push_back(x); });
    return found;
}

std::vector<std::u16string> findingTexts(const history::Finding& f) {
    // Four texts in kFindingColumns order.
    return {f.code, f.folder, f.account, f.text};
}

std::u16string findingsSummary(std::size_t found) {
    // Zero gives a fixed sentence; otherwise the count.
    return found == 0 ? u"Ничего не найдено."
                      : u"Найдено: " + decimalText(static_cast<long long>(found)) + u".";
}

}  // namespace vellora::view
