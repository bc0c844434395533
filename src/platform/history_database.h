#pragma once
// The database that keeps builds (one file per audit history). Standard C++ only.
#include <memory>
#include <string>
#include <string_view>

#include "history/history_store.h"

namespace vellora::platform {

// Opens the history at `path`; with `create`, a missing or empty file becomes a new history.
// A file that is no history database, or one written by a newer version of the program, is
// refused and left as it is: null, with `error` saying why. An older history is brought up to
// date on opening.
std::unique_ptr<history::HistoryStore> openHistoryDatabase(std::u16string_view path, bool create,
                                                           std::u16string& error);

}  // namespace vellora::platform
