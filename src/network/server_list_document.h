#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The server list as a file holds it: lines of text whose characters carry a colour. Read from
// Rich Text Format (as a Windows rich-text control writes it) or from plain text, written as Rich
// Text Format. Shared by the list the window keeps between runs and by the import of a list.
// Standard C++ only.
namespace vellora::network {

// Colours are 0xRRGGBB.
inline constexpr std::uint32_t kBlack = 0x000000;
inline constexpr std::uint32_t kRed = 0xFF0000;

// A stretch of a line in one colour.
struct TextRun {
    std::u16string text;
    std::uint32_t colour = kBlack;
    bool operator==(const TextRun&) const = default;
};

// One line: its text in runs, neighbouring runs of different colours, no empty run. An empty
// line has no runs.
struct ServerLine {
    std::vector<TextRun> runs;

    std::u16string text() const;
    // Appends text in a colour, joining it to the last run when that has the same colour.
    void append(std::u16string_view text, std::uint32_t colour);
    std::size_t length() const;
    bool operator==(const ServerLine&) const = default;
};

// Why a document holds less than its file: more lines than kMaxServerLines, a line longer than
// kMaxLineLength, or a Rich Text Format file that ends before its outermost group closes.
enum class ListCut { None, TooManyLines, LineTooLong, EndsEarly };

struct ServerListDocument {
    std::vector<ServerLine> lines;
    // Not None: the reader left text out, and writing these lines back would lose the rest of
    // the file.
    ListCut cut = ListCut::None;

    std::vector<std::u16string> texts() const;
    // Plain lines, all black.
    static ServerListDocument fromTexts(const std::vector<std::u16string>& texts);
    bool operator==(const ServerListDocument&) const = default;
};

// What a reader keeps of an oversized or junk file: no list names more servers than a domain
// holds, and no server name is this long. Lines beyond the first kMaxServerLines are not read;
// characters beyond kMaxLineLength in a line are dropped; either sets the document's `cut`.
inline constexpr std::size_t kMaxServerLines = 100000;
inline constexpr std::size_t kMaxLineLength = 1024;

// Rich Text Format starts with "{\rtf" (after a UTF-8 byte-order mark, if any).
bool isRtf(std::string_view bytes);

// Reads a file's bytes: Rich Text Format with its colours, any other content as plain text.
// Never fails: whatever cannot be read is left out. A line break at the very end does not start
// another line.
ServerListDocument readServerList(std::string_view bytes);

// Rich Text Format: paragraphs (\par, also \line, \sect, \page, \row) are lines; \cfN picks the
// colour from the colour table (entry 0 or an empty entry: black); \'hh is a byte in the code page
// of the current font's character set, else of the document (\ansicpgN, windows-1251 when
// absent); \uN is a UTF-16 unit followed by \ucN (default 1) fallback characters that are
// skipped; \* groups and destinations that hold no text (font and style tables, document
// information, pictures, objects, headers, fields' instructions, ...) are skipped whole. Reading
// stops where the outermost group closes; a cut-off document gives what came before the cut, and
// is marked `cut`.
ServerListDocument readRtfServerList(std::string_view bytes);

// Plain text, one server per line (CR LF, LF or CR). The encoding comes from a byte-order mark
// (UTF-8, UTF-16 little-endian, UTF-16 big-endian); without one, text that is valid UTF-8 with at
// least one non-ASCII character is UTF-8 (as files written on Linux are), any other is
// windows-1251. Control characters other than the tab are dropped, all text is black.
ServerListDocument readPlainServerList(std::string_view bytes);

// A Rich Text Format document of the lines with their colours, in the form a Windows rich-text
// control writes (code page windows-1251, Times New Roman 10 pt, a colour table of the colours
// used; characters outside the code page as \uN with "?" as their fallback). Every line ends with
// \par.
std::string writeRtfServerList(const ServerListDocument& doc);

}  // namespace vellora::network
