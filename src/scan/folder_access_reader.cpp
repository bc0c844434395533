#include "scan/folder_access_reader.h"

#include <exception>

#include "common/utf.h"
#include "scan/access_text.h"

namespace vellora::scan {
namespace {

bool occursIn(std::u16string_view needle, std::u16string_view haystack) {
    // An empty text occurs in nothing.
    return !needle.empty() && haystack.find(needle) != std::u16string_view::npos;
}

}  // namespace

void FolderAccessReader::ReadFolderAccess(ReaderView& view, const TScanState& state,
                                          const std::u16string& path, TReaderMode mode,
                                          std::u16string_view lookupServer,
                                          std::u16string_view source,
                                          std::optional<platform::FolderRead> ahead) {
    view.processPendingEvents();

    std::vector<MatrixRow> rows;
    std::vector<RowFacts> facts;
    const bool withFacts = view.wantsRowFacts();
    bool failed = false;       // an unexpected failure: the rows so far stay, one more marks it
    bool queryFailed = false;  // the descriptor could not be read: the error row
    std::u16string reason;
    try {
        platform::DaclRead dacl = ahead ? security_.accept(std::move(*ahead))
                                        : security_.readDacl(source.empty() ? path : source);
        switch (dacl.status) {
            case platform::DaclStatus::QueryFailed:
                rows.push_back({path, std::u16string(kErrorText), std::u16string(kErrorText),
                                std::u16string(kErrorText), std::u16string(kErrorText)});
                queryFailed = true;
                reason = std::move(dacl.error);
                break;
            case platform::DaclStatus::NoDacl:
                view.showMessage(kEmptyAclMessage);
                return;
            case platform::DaclStatus::SizeInfoFailed:
                view.showMessage(kAclInfoMessage);
                return;
            case platform::DaclStatus::Entries:
                readEntries(view, dacl.entries, path, mode, lookupServer, rows,
                            withFacts ? &facts : nullptr);
                break;
        }
    } catch (const std::exception& e) {
        // Whatever went wrong, the rows read so far stay and the folder is marked; the build
        // goes on with the next folder.
        failed = true;
        reason = common::fromUtf8(e.what());
    } catch (...) {
        failed = true;
    }

    const bool anyRow = !rows.empty();
    if (failed) rows.push_back({path, std::u16string(kFolderAccessErrorText)});
    if (rows.empty()) return;
    if (withFacts) {
        facts.resize(rows.size());  // error rows carry no entry
        view.rowFacts(std::move(facts));
    }
    view.appendRows(std::move(rows));
    if (failed || queryFailed) view.folderFailed(path, reason);
    if (anyRow) {
        view.setStatus(1, std::u16string(kCurrentFolderPrefix) + path);
        // Once the walk has reported a folder, the folder count is the walk's to show.
        if (state.SubfolderCount == 0)
            view.setStatus(2, std::u16string(kFoldersDonePrefix) + decimalText(state.RootCount));
    }
}

void FolderAccessReader::readEntries(
    ReaderView& view, const std::vector<std::optional<platform::AccessEntry>>& entries,
    const std::u16string& path, TReaderMode mode, std::u16string_view lookupServer,
    std::vector<MatrixRow>& rows, std::vector<RowFacts>* facts) {
    // Read once per folder: the options cannot change while one folder is read.
    const bool displayNames = mode != TReaderMode::rmUserFilter && view.displayNames();
    std::u16string filterText;
    std::optional<std::u16string> filterEntry;
    std::u16string filterLower;
    if (mode == TReaderMode::rmUserFilter) {
        filterText = view.userText();
        filterEntry = users_.FindUserEntry(text_.lower(filterText));
        filterLower = text_.lower(filterEntry ? *filterEntry : filterText);
    }

    seen_.clear();
    for (const auto& fetched : entries) {
        if (!fetched) continue;
        const platform::AccessEntry& e = *fetched;
        auto key = std::make_pair(e.sid, e.mask);
        if (seen_.count(key)) continue;
        if (!maskYieldsRow(e.mask)) continue;
        seen_.insert(std::move(key));

        std::optional<platform::AccountName> account = security_.lookupAccount(lookupServer, e.sid);
        if (account && (account->name.size() > platform::kAccountNameLimit ||
                        account->domain.size() > platform::kAccountNameLimit))
            account.reset();

        MatrixRow row;
        row.reserve(5);  // a row grown text by text would move its texts three times
        row.push_back(path);
        bool fullRow = true;
        if (!account) {
            row.push_back(std::u16string(kSidUnknownText));
            if (mode == TReaderMode::rmSkipSystem) fullRow = isOrdinaryAccount(e.sid);
        } else if (mode == TReaderMode::rmUserFilter) {
            const std::u16string nameLower = text_.lower(account->name);
            if (!occursIn(nameLower, filterLower) && !occursIn(filterLower, nameLower)) continue;
            row.push_back(filterEntry ? directory::displayNamePart(*filterEntry) : account->name);
        } else {
            if (mode == TReaderMode::rmSkipSystem && !isOrdinaryAccount(e.sid)) continue;
            // The display name of this very account (its logon name, whole), and only when it
            // has one: an empty display name would leave the row nameless.
            std::u16string shown;
            if (displayNames) {
                if (auto user = users_.findUserEntryByLogon(text_.lower(account->name)))
                    shown = directory::displayNamePart(*user);
            }
            if (!shown.empty()) {
                row.push_back(std::move(shown));
            } else {
                std::u16string& who = row.emplace_back();
                who.reserve(account->domain.size() + 1 + account->name.size());
                who.append(account->domain).append(1, u'\\').append(account->name);
            }
        }

        if (fullRow) {
            row.push_back(accessTypeText(e.type));
            if (e.type == 0 || e.type == 1) {
                row.push_back(accessLevelText(e.mask));
                row.push_back(inheritanceText(e.flags));
            }
        }
        rows.push_back(std::move(row));
        if (facts) facts->push_back(RowFacts{true, e.type, e.flags, e.mask, e.sid});
    }
}

}  // namespace vellora::scan
