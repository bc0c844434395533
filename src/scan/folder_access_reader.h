#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "directory/user_list.h"
#include "platform/folder_security.h"
#include "platform/text_service.h"
#include "scan/scan_state.h"

namespace vellora::scan {

// What the reader needs of the window (or of whatever stands in for it). Main thread only.
class ReaderView {
  public:
    virtual ~ReaderView() = default;

    // Lets the window handle input and repaint (a click on "Прервать" is seen here).
    virtual void processPendingEvents() = 0;
    // Appends rows to the full table, in order. One call per folder at most.
    virtual void appendRows(std::vector<MatrixRow> rows) = 0;
    // The facts behind the rows of the next appendRows, one per row, in the same order; only
    // while wantsRowFacts() holds.
    virtual bool wantsRowFacts() { return false; }
    virtual void rowFacts(std::vector<RowFacts> /*facts*/) {}
    // Status bar: panel 0 status, 1 current folder, 2 folders processed.
    virtual void setStatus(int panel, std::u16string_view text) = 0;
    // A modal message with an OK button; returns once it is closed.
    virtual void showMessage(std::u16string_view text) = 0;
    // A folder got an error row, and why. The matrix keeps only the row; a log may say more.
    virtual void folderFailed(std::u16string_view /*path*/, std::u16string_view /*reason*/) {}

    virtual std::u16string userText() = 0;  // the user or group typed in (CBUser)
    virtual bool skipSystem() = 0;          // "skip system accounts" ticked (CBSystem)
    virtual bool displayNames() = 0;        // "substitute user names" ticked (CBUserName)
};

// Turns one folder's DACL into matrix rows.
class FolderAccessReader {
  public:
    FolderAccessReader(platform::FolderSecurity& security, const platform::TextService& text,
                       const directory::UserLookup& users)
        : security_(security), text_(text), users_(users) {}

    // Reads `path` (ending in its separator) in `mode`, naming accounts on `lookupServer`, and
    // appends its rows to `view`. Every failure ends up as a row or a message, never an exception.
    // `source`, when given, is where the descriptor is read from (the share behind a mounted
    // folder); the rows still show `path`. `ahead`, when given, is the descriptor read ahead on
    // another thread, taken in at the point where it would have been read.
    void ReadFolderAccess(ReaderView& view, const TScanState& state, const std::u16string& path,
                          TReaderMode mode, std::u16string_view lookupServer,
                          std::u16string_view source = {},
                          std::optional<platform::FolderRead> ahead = std::nullopt);

    void clearSeenEntries() { seen_.clear(); }
    std::size_t seenEntryCount() const { return seen_.size(); }

  private:
    void readEntries(ReaderView& view,
                     const std::vector<std::optional<platform::AccessEntry>>& entries,
                     const std::u16string& path, TReaderMode mode, std::u16string_view lookupServer,
                     std::vector<MatrixRow>& rows, std::vector<RowFacts>* facts);

    platform::FolderSecurity& security_;
    const platform::TextService& text_;
    const directory::UserLookup& users_;
    // (SID, mask) pairs of the folder being read: a repeated pair costs no look-up and no row.
    std::set<std::pair<common::Sid, std::uint32_t>> seen_;
};

}  // namespace vellora::scan
