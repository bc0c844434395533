#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace vellora::cli {

// A matrix row as UTF-8 text for standard output, appended to `out`.
//
// Tab-separated: the texts joined by tabs, CR LF at the end. A control character inside a text
// (U+0000..U+001F, U+007F) is written as its Unicode control picture (U+2400 + code, U+2421 for
// DEL), so every row keeps exactly its texts and its line end. A byte of a local name that is no
// UTF-8 (kept as U+DC80..U+DCFF) is written back as that byte, so a printed path opens the folder.
void appendTsvRow(std::string& out, const std::vector<std::u16string>& row);
// One text written as a row's texts are, LF at the end (a status line).
void appendTsvLine(std::string& out, std::u16string_view text);

// JSON Lines: one object per row with the fields "folder", "account", "type", "level" and
// "inherited" (a field the row does not have is absent), LF at the end. Texts are exact; a byte of
// a local name that is no UTF-8 is written as the escape \udcXX (XX its value), which Python reads
// back with os.fsencode().
void appendJsonRow(std::string& out, const std::vector<std::u16string>& row);
// One text as a JSON string, with its quotes, escaped as the rows' texts are.
void appendJsonString(std::string& out, std::u16string_view text);

}  // namespace vellora::cli
