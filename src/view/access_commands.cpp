/*
 * Builds every text of the two effective-access dialogs and asks one person's access over the
 * table's folders. AccessServices::over ties the platform connections to a directory and an
 * EffectiveAccess that read through them. askPersonAccess finds the account in that directory,
 * takes its domain token once, then asks each folder in order and passes each verdict and the
 * progress to the caller's callbacks. The row helpers turn a verdict into three level texts; the
 * share column is filled only when the folder lies on a share.
 */
#include "view/access_commands.h"

#include <unordered_set>

#include "access/access_words.h"
#include "common/utf.h"
#include "view/history_commands.h"

namespace vellora::view {
namespace {

// Copies `absent` when no level was granted, for example when the network level is unknown.
std::u16string levelOr(const std::optional<std::uint32_t>& granted, std::u16string_view absent) {
    return granted ? access::effectiveLevelText(*granted) : std::u16string(absent);
}

// Counts the ASCII tab-through-carriage-return controls and the Unicode space characters as blank;
// 0x200B lies past 0x200A, so it is kept.
bool blank(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

std::unique_ptr<AccessServices> AccessServices::over(
    std::unique_ptr<platform::DirectoryConnection> connection,
    std::unique_ptr<platform::ServerSecurity> servers,
    std::unique_ptr<platform::FolderSecurity> folders, std::string baseDn) {
    auto s = std::make_unique<AccessServices>();
    s->connection = std::move(connection);
    s->servers = std::move(servers);
    s->folders = std::move(folders);
    // Must follow the moves: it dereferences the members, whose parameters are empty by now, and
    // `effective` is then built on the directory.
    s->directory = std::make_unique<access::AccessDirectory>(*s->connection, std::move(baseDn));
    s->effective =
        std::make_unique<access::EffectiveAccess>(*s->directory, *s->servers, *s->folders);
    return s;
}

// Three columns: the network level, or "неизвестно" when it is absent; the share level, the
// refused text when unknown, or "-" off a share; then the folder level.
std::vector<std::u16string> levelTexts(const access::Verdict& v, bool onShare) {
    return {levelOr(v.network, u"неизвестно"),
            onShare ? levelOr(v.share, access::kShareRefusedText) : std::u16string(u"-"),
            access::effectiveLevelText(v.folder)};
}

std::u16string whoShareText(const access::FolderAccess& a, bool& refused) {
    // Reset on every call, so a flag left from an earlier answer never colours this one.
    refused = false;
    if (!a.share) return u"Папка не на общем ресурсе: доступ определяет только она.";
    if (a.share->status == platform::ShareSecurity::Status::Ok)
        return u"Разрешения общего ресурса прочитаны.";
    // Unknown share permissions are no "no restriction": every effective level stays open.
    refused = true;
    return u"Общий ресурс: " + std::u16string(access::kShareRefusedText) +
           (a.share->error.empty() ? std::u16string() : u" (" + a.share->error + u")") +
           u". Эффективный доступ по сети неизвестен.";
}

std::vector<std::vector<std::u16string>> whoRows(const access::FolderAccess& a) {
    std::vector<std::vector<std::u16string>> rows;
    // An unread folder gives no rows at all; whoProblemsText then carries the message.
    if (!a.read) return rows;
    for (const auto& p : a.people) {
        std::vector<std::u16string> texts{p.wholeGroup ? p.account + u" (группа целиком)"
                                                       : p.account};
        // Each row has five texts (account, three levels, entries), matching kWhoColumns.
        for (auto& t : levelTexts(p.verdict, a.share.has_value())) texts.push_back(std::move(t));
        texts.push_back(p.entries);
        rows.push_back(std::move(texts));
    }
    return rows;
}

std::u16string whoProblemsText(const access::FolderAccess& a) {
    if (!a.read) return u"Не удалось прочитать разрешения папки.";
    std::u16string text;
    for (const auto& p : a.problems) {
        // Problems are joined by newlines; no problems gives an empty text.
        if (!text.empty()) text += u'\n';
        text += p.text;
    }
    return text;
}

std::vector<std::u16string> personRowTexts(std::u16string_view folder,
                                           const std::optional<access::Verdict>& verdict) {
    std::vector<std::u16string> texts{std::u16string(folder)};
    if (!verdict) {
        texts.insert(texts.end(), {u"ошибка", u"ошибка", u"ошибка"});
        return texts;
    }
    // Whether the share column applies is judged from the folder path alone.
    for (auto& t :
         levelTexts(*verdict, access::serverAndShareOf(std::u16string(folder)).has_value()))
        texts.push_back(std::move(t));
    return texts;
}

std::u16string trimmed(std::u16string_view text) {
    // For u"  bob\t", `first` stops at 2 and `last` at 5, giving "bob"; an all-blank text gives an
    // empty string.
    std::size_t first = 0, last = text.size();
    while (first < last && blank(text[first])) ++first;
    while (last > first && blank(text[last - 1])) --last;
    return std::u16string(text.substr(first, last - first));
}

std::u16string personOfRow(const results::MatrixRows& rows, std::optional<std::size_t> row,
                           std::u16string_view userField) {
    // Only a row with at least five texts counts; column 1 holds the account, and only the part
    // after its last backslash is kept.
    if (row && *row < rows.size() && rows.textCount(*row) >= 5) {
        const std::u16string_view account = rows.text(*row, 1);
        const std::size_t slash = account.rfind(u'\\');
        return std::u16string(slash == std::u16string_view::npos ? account
                                                                 : account.substr(slash + 1));
    }
    return trimmed(userField);
}

std::vector<std::u16string> tableFolderList(const results::MatrixRows& rows) {
    std::vector<std::u16string> folders;
    // The set holds views into the rows' own texts, so `rows` must not change during the call;
    // only the first occurrence of a folder is kept.
    std::unordered_set<std::u16string_view> seen;
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (seen.insert(rows.text(r, 0)).second) folders.emplace_back(rows.text(r, 0));
    return folders;
}

std::u16string askPersonAccess(
    AccessServices& s, const std::u16string& name, const std::vector<std::u16string>& folders,
    const std::function<bool()>& stopped,
    const std::function<void(const std::u16string& folder,
                             const std::optional<access::Verdict>& verdict)>& row,
    const std::function<void(long long done, long long total)>& progress) {
    std::string error;
    // "VLAB\\bob", as the matrix shows the account, names bob.
    const std::u16string bare =
        name.substr(name.rfind(u'\\') == std::u16string::npos ? 0 : name.rfind(u'\\') + 1);
    auto account = s.directory->findPerson(bare, error);
    // The group check runs only when the lookup failed without an error. If it fails with an
    // error, the next branch reports a directory failure.
    if (!account && error.empty() && s.directory->isGroupName(bare, error))
        return u"«" + name +
               u"» — группа, а не пользователь: выберите строку с человеком или "
               u"введите имя человека.";
    if (!account)
        return error.empty() ? u"В домене нет пользователя «" + name + u"»."
                             : u"Не удалось обратиться к каталогу: " + common::fromUtf8(error);
    // One token serves every folder, so the directory is asked only once per question.
    auto token = s.effective->domainToken(*account, error);
    if (!token)
        return u"Не удалось прочитать группы пользователя " + account->logon + u": " +
               common::fromUtf8(error);
    long long done = 0, failed = 0;
    for (const auto& folder : folders) {
        // A stop returns an empty outcome; rows already sent stay in the dialog.
        if (stopped && stopped()) return {};
        auto verdict = access::personAccess(*s.effective, *s.folders, *token, folder);
        // A failed folder is still sent to `row` (as no verdict) and counted as done.
        if (!verdict) ++failed;
        row(folder, verdict);
        ++done;
        if (progress) progress(done, static_cast<long long>(folders.size()));
    }
    // For example, 10 folders with 2 failures give "папок 10, не прочитано: 2".
    std::u16string outcome = u"Пользователь " + account->logon + u": папок " + decimalText(done);
    if (failed) outcome += u", не прочитано: " + decimalText(failed);
    return outcome + u".";
}

}  // namespace vellora::view
