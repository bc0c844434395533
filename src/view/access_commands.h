#pragma once
// The effective-access commands of both windows ("Кто имеет доступ…", "Эффективные права
// пользователя…"): the services they ask, who the question is about, the question asked off the
// window's thread, and every text of their dialogs' rows and messages. Each window adds only its
// menu items, dialogs and the thread the question runs on.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_directory.h"
#include "access/effective_access.h"
#include "access/who_has_access.h"
#include "platform/directory.h"
#include "platform/folder_security.h"
#include "platform/server_security.h"
#include "results/matrix_rows.h"

namespace vellora::view {

// What effective access reads through: the directory, the servers' share permissions and local
// groups, the folders' descriptors. Made afresh for each question, on the thread that asks it.
struct AccessServices {
    std::unique_ptr<platform::DirectoryConnection> connection;
    std::unique_ptr<platform::ServerSecurity> servers;
    std::unique_ptr<platform::FolderSecurity> folders;
    std::unique_ptr<access::AccessDirectory> directory;
    std::unique_ptr<access::EffectiveAccess> effective;

    // Services over the given parts (the windows hand in the platform's, tests their own).
    static std::unique_ptr<AccessServices> over(
        std::unique_ptr<platform::DirectoryConnection> connection,
        std::unique_ptr<platform::ServerSecurity> servers,
        std::unique_ptr<platform::FolderSecurity> folders, std::string baseDn);
};

// Menu items, progress labels, refusals.
inline constexpr std::u16string_view kWhoCommandText = u"Кто имеет доступ…";
inline constexpr std::u16string_view kPersonCommandText = u"Эффективные права пользователя…";
inline constexpr std::u16string_view kWhoLabel = u"Кто имеет доступ к папке…";
inline constexpr std::u16string_view kPersonLabel = u"Эффективные права пользователя…";
inline constexpr std::u16string_view kChooseFolderRowText = u"Выберите строку с папкой.";
inline constexpr std::u16string_view kWaitForQueryText = u"Дождитесь окончания текущего запроса.";
inline constexpr std::u16string_view kBuildFirstText =
    u"Таблица пуста: сначала постройте матрицу прав.";

// The dialogs' texts.
inline constexpr std::u16string_view kWhoTitlePrefix = u"Кто имеет доступ: ";
inline constexpr std::u16string_view kWhoFolderPrefix = u"Папка: ";
inline constexpr std::u16string_view kReadingPermissionsText = u"Чтение разрешений…";
inline constexpr std::u16string_view kPersonTitle = u"Эффективные права пользователя";
inline constexpr std::u16string_view kPersonTitlePrefix = u"Эффективные права пользователя: ";
inline constexpr std::u16string_view kPersonFieldLabel = u"Пользователь:";
inline constexpr std::u16string_view kPersonFieldHint = u"имя входа или отображаемое имя";
inline constexpr std::u16string_view kShowButtonText = u"Показать";
inline constexpr std::array<std::u16string_view, 5> kWhoColumns = {
    u"Пользователь", u"Эффективный доступ", u"По общему ресурсу", u"По папке",
    u"Записи, давшие или отнявшие доступ"};
inline constexpr std::array<std::u16string_view, 4> kPersonColumns = {
    u"Папка", u"Эффективный доступ", u"По общему ресурсу", u"По папке"};

// The texts of a verdict: effective over the network, from the share, from the folder.
std::vector<std::u16string> levelTexts(const access::Verdict& verdict, bool onShare);

// What the who dialog says about the folder's share; `refused`: said in the colour of a problem.
std::u16string whoShareText(const access::FolderAccess& answer, bool& refused);
// Its rows: a person's account, levels and entries; a whole group's name and "(группа целиком)".
std::vector<std::vector<std::u16string>> whoRows(const access::FolderAccess& answer);
// What could not be read, one line each.
std::u16string whoProblemsText(const access::FolderAccess& answer);

// A folder's row in the person dialog: "ошибка" in each level when it could not be read.
std::vector<std::u16string> personRowTexts(std::u16string_view folder,
                                           const std::optional<access::Verdict>& verdict);

// Whom "Эффективные права пользователя…" asks about first: the selected row's account without
// its domain (`row` of `rows`, when it is a full row), else the user search field, trimmed.
std::u16string personOfRow(const results::MatrixRows& rows, std::optional<std::size_t> row,
                           std::u16string_view userField);
// The text with blanks at either end taken off.
std::u16string trimmed(std::u16string_view text);

// The folders of the table, each once, in the order they first appear.
std::vector<std::u16string> tableFolderList(const results::MatrixRows& rows);

// One person on every folder of `folders`: each folder's verdict goes to `row` as it is read,
// with progress after each; what the dialog says at the end is returned (why nothing was asked,
// or how many folders and failures). Returns early when `stopped` says so.
std::u16string askPersonAccess(
    AccessServices& services, const std::u16string& person,
    const std::vector<std::u16string>& folders, const std::function<bool()>& stopped,
    const std::function<void(const std::u16string& folder,
                             const std::optional<access::Verdict>& verdict)>& row,
    const std::function<void(long long done, long long total)>& progress);

}  // namespace vellora::view
