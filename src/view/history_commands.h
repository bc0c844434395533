#pragma once
// The history commands of both windows ("История сборок"): what the table is as a stored build,
// saving it, loading a stored build into rows, comparing the table with a stored build, the
// findings of the table, and every text the commands show. Each window adds only its menus,
// dialogs, file dialogs and the thread the long work runs on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "history/findings.h"
#include "history/history_store.h"
#include "platform/signed_in_user.h"
#include "results/matrix_rows.h"
#include "scan/scan_state.h"

namespace vellora::view {

// Menu items (the keys are Ctrl+S, Ctrl+O, Ctrl+D and Ctrl+Shift+F in both windows).
inline constexpr std::u16string_view kHistoryMenuText = u"История сборок";
inline constexpr std::u16string_view kSaveCommandText = u"Сохранить в историю…";
inline constexpr std::u16string_view kOpenCommandText = u"Открыть сохранённую сборку…";
inline constexpr std::u16string_view kCompareCommandText = u"Сравнить с сохранённой сборкой…";
inline constexpr std::u16string_view kFindingsCommandText = u"Находки…";

// The file dialogs: their titles, the filter's name and pattern, the extension a bare name gets.
inline constexpr std::u16string_view kSaveTitle = u"Сохранить в историю";
inline constexpr std::u16string_view kOpenTitle = u"Открыть сохранённую сборку";
inline constexpr std::u16string_view kCompareTitle = u"Сравнить с сохранённой сборкой";
inline constexpr std::u16string_view kHistoryFilterName = u"История сборок";
inline constexpr std::u16string_view kHistoryFilterPattern = u"*.vellora-history";
inline constexpr std::u16string_view kAllFilesName = u"Все файлы";
inline constexpr std::u16string_view kHistoryExtension = u"vellora-history";

// Refusals and answers.
inline constexpr std::u16string_view kWaitForBuildText = u"Дождитесь окончания построения матрицы.";
inline constexpr std::u16string_view kWaitForHistoryText =
    u"Дождитесь окончания работы с историей.";
inline constexpr std::u16string_view kNothingToSaveText = u"Таблица пуста: сохранять нечего.";
inline constexpr std::u16string_view kNothingToCompareText = u"Таблица пуста: сравнивать не с чем.";
inline constexpr std::u16string_view kNothingToCheckText = u"Таблица пуста: проверять нечего.";
inline constexpr std::u16string_view kNoStoredBuildsText =
    u"В файле истории нет сохранённых сборок.";
inline constexpr std::u16string_view kNoScratchText = u"Нет места для временного файла: ";

// The progress box's label while each command works.
inline constexpr std::u16string_view kSavingLabel = u"Сохранение в историю…";
inline constexpr std::u16string_view kLoadingLabel = u"Загрузка сохранённой сборки…";
inline constexpr std::u16string_view kComparingLabel = u"Сравнение сборок…";

// The dialogs' texts.
inline constexpr std::u16string_view kBuildListLabel = u"Сохранённые сборки:";
inline constexpr std::u16string_view kChooseButtonText = u"Выбрать";
inline constexpr std::u16string_view kCancelButtonText = u"Отмена";
inline constexpr std::u16string_view kCloseButtonText = u"Закрыть";
inline constexpr std::u16string_view kLegendText = u"Обозначения:";
inline constexpr std::u16string_view kFindingsTitle = u"Находки";
inline constexpr std::u16string_view kFindingsHint =
    u"Двойной щелчок по строке показывает строки папки в таблице.";
inline constexpr std::array<std::u16string_view, 9> kBuildColumns = {
    u"№",         u"Начало", u"Окончание", u"Состояние", u"Пользователь",
    u"Компьютер", u"Папок",  u"Строк",     u"Корни"};
inline constexpr std::array<std::u16string_view, 9> kChangeColumns = {
    u"Изменение",           u"Папка",        u"Объект доступа",      u"Тип доступа",
    u"Уровень доступа",     u"Наследование", u"Прежний тип доступа", u"Прежний уровень доступа",
    u"Прежнее наследование"};
inline constexpr std::array<std::u16string_view, 4> kFindingColumns = {
    u"Код", u"Папка", u"Объект доступа", u"Описание"};
// The kinds in the order the legend lists them.
inline constexpr std::array<history::ChangeKind, 5> kLegendKinds = {
    history::ChangeKind::Added, history::ChangeKind::Removed, history::ChangeKind::Changed,
    history::ChangeKind::FolderAppeared, history::ChangeKind::FolderVanished};

// A change's row colour, by kind: greens for what came, reds for what went, yellow for changed.
struct Rgb {
    int red = 0, green = 0, blue = 0;
};
Rgb changeColour(history::ChangeKind kind);

// A command's work stopped by the user: thrown through the work and caught by the command.
struct JobStopped {};

// What a command's work on its thread may ask and say.
struct JobControl {
    std::function<bool()> stopped;  // the user stopped it
    std::function<void(long long done, long long total)> progress;
};

// Opens a history file (create: a new file may be made); throws history::StoreError with the
// database's message. The windows pass the platform's database.
using OpenStore =
    std::function<std::unique_ptr<history::HistoryStore>(const std::u16string& path, bool create)>;

// What the options of a window's build are, as the history keeps them.
struct TableSettings {
    std::u16string folder;                // the arbitrary folder field
    std::vector<std::u16string> entries;  // the list of shares, when no folder is given
    int depth = 1;
    std::u16string user;  // the user search field
    bool skipSystem = false;
    bool displayNames = false;
    std::u16string signedInUser;  // who runs the window
    std::u16string computer;
};

// The build behind a window's table, as the history sees it: the facts behind the rows a build
// handed on, when it started and ended, or the stored build it was loaded from.
class TableHistory {
  public:
    // The facts behind the rows of one folder, as a build hands them on: what a history keeps
    // beside the texts. Rows without facts (pasted, say) are kept with none.
    void rememberFacts(const std::vector<scan::MatrixRow>& rows,
                       const std::vector<scan::RowFacts>& facts);
    // The table was emptied for a new build (or a load), at `nowMs`.
    void tableCleared(std::int64_t nowMs);
    void buildEnded(std::int64_t nowMs);
    // The table holds the stored build `info` now.
    void buildLoaded(const history::BuildInfo& info) { loaded_ = info; }

    // When the table holds a stored build: the status that says which ("Статус: сохранённая
    // сборка №3 от 2026-12-14 10:00:00"), and why saving it again is refused (it would add a copy
    // with the old date). Empty for a table a build made. `timeText` writes a time.
    std::u16string storedBuildStatus(
        const std::function<std::u16string(std::int64_t)>& timeText) const;
    std::u16string saveRefusal(const std::function<std::u16string(std::int64_t)>& timeText) const;

    // What a cell's tooltip adds to its text, from the facts behind its row: for the access
    // level "особые разрешения" the rights the entry holds, in words; for "SID не определен" the
    // SID. Empty for any other cell, or a row without facts. `column` -1: the row's (both).
    std::u16string cellTip(const scan::MatrixRow& row, int column) const;

    // How the build behind the table ended: the stored one's state, else the window's build's.
    history::BuildState state(bool cancelled, bool incomplete) const;
    history::BuildInfo info(const TableSettings& settings, history::BuildState state,
                            std::int64_t nowMs) const;

    // The table's rows as folders in the order they first appear, each with its rows and the
    // facts remembered for them; a folder with an error row and no facts failed, for the reason
    // `failureReason(row)` gives. `stopped` is asked every 1024 rows; a true answer throws
    // JobStopped.
    std::vector<history::FolderRecord> folders(
        const results::MatrixRows& rows,
        const std::function<std::u16string(std::size_t row)>& failureReason,
        const std::function<bool()>& stopped = {}) const;

  private:
    // Row texts joined by tabs -> the facts of rows with those texts, in build order.
    std::unordered_map<std::u16string, std::vector<scan::RowFacts>> facts_;
    std::optional<history::BuildInfo> loaded_;
    std::int64_t startedMs_ = 0;
    std::int64_t endedMs_ = 0;
};

// "Сохранить в историю": adds the folders `copyTable` gives (called here, so that a window runs
// the copy on the job's thread and frees it there) to the history at `path` as one build. Nothing
// when stopped: a build that got in stays marked as not whole. A store's failure is thrown as
// "Сборка не сохранена: ...".
struct SavedBuild {
    std::int64_t id = 0;
    std::size_t folders = 0, rows = 0;
};
std::optional<SavedBuild> saveBuild(
    const OpenStore& open, const std::u16string& path, const history::BuildInfo& info,
    const std::function<std::vector<history::FolderRecord>()>& copyTable,
    const JobControl& control);
std::u16string savedText(const SavedBuild& saved);

// The builds of a history file, oldest first; a store's failure is thrown as it is.
std::vector<history::BuildInfo> storedBuilds(const OpenStore& open, const std::u16string& path);
// A build's row in the list of stored builds (as `vellora-scan --history` lists it), its times
// written by `timeText` (milliseconds since 1970 -> local time; 0 -> empty).
std::vector<std::u16string> buildRowTexts(
    const history::BuildInfo& build, const std::function<std::u16string(std::int64_t)>& timeText);
// "Сравнение со сборкой №N (path)".
std::u16string comparisonTitle(std::int64_t id, std::u16string_view path);

// Rows of a stored build on their way into the table, a batch at a time.
struct LoadedRows {
    std::vector<scan::MatrixRow> rows;
    std::vector<scan::RowFacts> facts;
    std::vector<std::pair<std::u16string, std::u16string>> failures;  // folder, reason
};
// "Открыть сохранённую сборку": hands the build's rows over in batches; its description, or
// nothing when stopped. A store's failure is thrown as "Сборка загружена не полностью: ...".
std::optional<history::BuildInfo> loadBuild(const OpenStore& open, const std::u16string& path,
                                            std::int64_t id, const JobControl& control,
                                            const std::function<void(LoadedRows&&)>& hand);

// "Сравнить с сохранённой сборкой": the stored build and the table (`copyTable`, described by
// `current`) side by side in a scratch history at `scratchPath`, compared there; the changes
// are handed over in batches. Counts by kind, or nothing when stopped. A store's failure is
// thrown as "Сравнение не выполнено: ...".
using ChangeCounts = std::array<long long, 5>;
std::optional<ChangeCounts> compareWithStored(
    const OpenStore& open, const std::u16string& path, std::int64_t id,
    const std::u16string& scratchPath, const history::BuildInfo& current,
    const std::function<std::vector<history::FolderRecord>()>& copyTable, const JobControl& control,
    const std::function<void(std::vector<history::Change>&&)>& hand);
std::u16string comparisonSummary(const ChangeCounts& counts);

// Who made a build, as a stored build names them: the account that read the servers (the signed-in
// domain user, "LAB.VLAB.TEST\\labuser"), else the local account that ran the program.
std::u16string builderName(const platform::SignedInUser& user, std::u16string localAccount);

// "Находки": the findings of the table's folders (any order; a folder's parent is taken first).
std::vector<history::Finding> tableFindings(std::vector<history::FolderRecord> folders,
                                            history::PersonQuery isPerson);
std::vector<std::u16string> findingTexts(const history::Finding& finding);
std::u16string findingsSummary(std::size_t found);

// The number as the windows write it.
std::u16string decimalText(long long n);

}  // namespace vellora::view
