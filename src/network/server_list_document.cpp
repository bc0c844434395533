#include "network/server_list_document.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "common/utf.h"
#include "network/code_pages.h"

namespace vellora::network {

// Joins the runs' texts in order; a line with no runs gives an empty string.
std::u16string ServerLine::text() const {
    std::u16string out;
    for (const auto& run : runs) out += run.text;
    return out;
}

// Counts UTF-16 units, so a surrogate pair counts as two.
std::size_t ServerLine::length() const {
    std::size_t n = 0;
    for (const auto& run : runs) n += run.text.size();
    return n;
}

// Dropping empty text keeps the no-empty-run rule; appending "ab" then "c", both black, leaves one
// run "abc".
void ServerLine::append(std::u16string_view text, std::uint32_t colour) {
    if (text.empty()) return;
    if (!runs.empty() && runs.back().colour == colour)
        runs.back().text += text;
    else
        runs.push_back(TextRun{std::u16string(text), colour});
}

// Colours are dropped; each line becomes one plain string.
std::vector<std::u16string> ServerListDocument::texts() const {
    std::vector<std::u16string> out;
    out.reserve(lines.size());
    for (const auto& line : lines) out.push_back(line.text());
    return out;
}

// An empty string gives a line with no runs, because append ignores empty text; cut stays None.
ServerListDocument ServerListDocument::fromTexts(const std::vector<std::u16string>& texts) {
    ServerListDocument doc;
    doc.lines.resize(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) doc.lines[i].append(texts[i], kBlack);
    return doc;
}

namespace {

// The UTF-8 byte-order mark, which isRtf and both readers step over.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// substr clamps to the string's size, so a string shorter than the prefix compares unequal instead
// of throwing.
bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Gathers characters into lines within the readers' limits.
class LineCollector {
  public:
    // Counts only finished lines, not current_. done() needs both a recorded cut and a full
    // document, so a LineTooLong cut alone does not stop the readers.
    bool full() const { return doc_.lines.size() >= kMaxServerLines; }
    // Nothing more can be kept: the readers stop here.
    bool done() const { return cut_ != ListCut::None && full(); }
    // The text ended before the document did (a file cut off in a copy or a write).
    void markEndsEarly() { cutBy(ListCut::EndsEarly); }

    // Characters gather in pending_ under one colour and only become a run when the colour changes
    // or the line ends. length_ counts every unit of the current line, pending ones included.
    void add(char16_t c, std::uint32_t colour) {
        // Control characters are no part of a server name (junk, or UTF-16 read as bytes).
        if ((c < 0x20 && c != u'\t') || c == 0x7F) return;
        // A surrogate pair is never cut in half at the limit.
        if (full()) {
            cutBy(ListCut::TooManyLines);  // a character of a line beyond the last one kept
            return;
        }
        // With a limit of 1024, a high surrogate arriving at length 1023 is refused rather than
        // kept as unit 1024.
        if (length_ >= kMaxLineLength ||
            (length_ + 1 == kMaxLineLength && c >= 0xD800 && c <= 0xDBFF)) {
            cutBy(ListCut::LineTooLong);
            return;
        }
        // The first character of a line sets pendingColour_ without flushing, because pending_ is
        // empty.
        if (!pending_.empty() && colour != pendingColour_) flushRun();
        pending_.push_back(c);
        pendingColour_ = colour;
        ++length_;
    }

    // A break while full would start a line that cannot be kept. A file of exactly kMaxServerLines
    // lines, each ending in a break, is not cut: the last break pushes the last line.
    void lineBreak() {
        if (full()) {
            cutBy(ListCut::TooManyLines);  // a line beyond the last one kept
            return;
        }
        // Pending characters must land in current_ before it is moved into the document.
        flushRun();
        doc_.lines.push_back(std::move(current_));
        // Resets the moved-from line explicitly, since a moved-from vector is only
        // valid-but-unspecified.
        current_ = {};
        length_ = 0;
    }

    // What follows the last line break is a line only when it holds something.
    ServerListDocument finish() {
        // A trailing break leaves current_ empty, so no extra line is added. A line whose
        // characters were all dropped control characters has no runs and is left out too.
        flushRun();
        if (!current_.runs.empty() && !full()) doc_.lines.push_back(std::move(current_));
        doc_.cut = cut_;
        // Moves the document out; the collector must not be used after finish.
        return std::move(doc_);
    }

  private:
    // The first reason found is the one told.
    void cutBy(ListCut why) {
        if (cut_ == ListCut::None) cut_ = why;
    }
    void flushRun() {
        current_.append(pending_, pendingColour_);
        pending_.clear();
    }

    // Finished lines; cut_ is copied into it only by finish.
    ServerListDocument doc_;
    ServerLine current_;
    // Characters of the current colour not yet appended to current_ as a run.
    std::u16string pending_;
    std::uint32_t pendingColour_ = kBlack;
    // Reset to 0 by each line break.
    std::size_t length_ = 0;
    ListCut cut_ = ListCut::None;
};

// ---- Rich Text Format --------------------------------------------------------------------------

enum class Destination { Text, FontTable, ColourTable, Skip };

// Destinations that hold no text of the document.
bool isSkippedDestination(std::string_view word) {
    // Must stay sorted in plain byte order, uppercase before lowercase as in "mmathPr", because
    // binary_search depends on that order.
    static constexpr std::string_view kSkipped[] = {
        "annotation",
        "atnauthor",
        "atndate",
        "atnid",
        "atnref",
        "author",
        "bkmkend",
        "bkmkstart",
        "blipuid",
        "buptim",
        "category",
        "colorschememapping",
        "comment",
        "company",
        "creatim",
        "datafield",
        "datastore",
        "defchp",
        "defpap",
        "do",
        "doccomm",
        "docvar",
        "dptxbxtext",
        "factoidname",
        "falt",
        "fchars",
        "ffdeftext",
        "ffentrymcr",
        "ffexitmcr",
        "ffformat",
        "ffhelptext",
        "ffl",
        "ffname",
        "ffstattext",
        "file",
        "filetbl",
        "fldinst",
        "fldtype",
        "fname",
        "fontemb",
        "fontfile",
        "footer",
        "footerf",
        "footerl",
        "footerr",
        "footnote",
        "formfield",
        "ftncn",
        "ftnsep",
        "ftnsepc",
        "g",
        "generator",
        "gridtbl",
        "header",
        "headerf",
        "headerl",
        "headerr",
        "hl",
        "hlfr",
        "hlinkbase",
        "hlloc",
        "hlsrc",
        "hsv",
        "info",
        "keycode",
        "keywords",
        "latentstyles",
        "lchars",
        "levelnumbers",
        "leveltext",
        "lfolevel",
        "list",
        "listname",
        "listoverride",
        "listoverridetable",
        "listpicture",
        "liststylename",
        "listtable",
        "listtext",
        "manager",
        "mmathPr",
        "nextfile",
        "nonesttables",
        "nonshppict",
        "objalias",
        "objclass",
        "objdata",
        "object",
        "objname",
        "objsect",
        "objtime",
        "oldcprops",
        "oldpprops",
        "oldsprops",
        "oldtprops",
        "operator",
        "panose",
        "password",
        "passwordhash",
        "pgdsc",
        "pgdsctbl",
        "pgp",
        "pgptbl",
        "picprop",
        "pict",
        "pn",
        "pnseclvl",
        "pntext",
        "pntxta",
        "pntxtb",
        "printim",
        "private",
        "propname",
        "protend",
        "protstart",
        "protusertbl",
        "pxe",
        "result",
        "revtbl",
        "revtim",
        "rsidtbl",
        "rxe",
        "shp",
        "shpgrp",
        "shpinst",
        "shppict",
        "shprslt",
        "shptxt",
        "sn",
        "sp",
        "staticval",
        "stylesheet",
        "subject",
        "sv",
        "svb",
        "tc",
        "template",
        "themedata",
        "title",
        "txe",
        "ud",
        "upr",
        "userprops",
        "wgrffmtfilter",
        "windowcaption",
        "writereservation",
        "writereservhash",
        "xe",
        "xform",
        "xmlattrname",
        "xmlattrvalue",
        "xmlclose",
        "xmlname",
        "xmlnstbl",
        "xmlopen",
    };
    // Exact, case-sensitive comparison of the control word's letters.
    return std::binary_search(std::begin(kSkipped), std::end(kSkipped), word);
}

// Returns 0 for words that stand for no character, which the caller reads as "nothing to emit".
// \cell gives a tab, so the cells of a table row stay on one line while \row ends the line.
char16_t specialCharacter(std::string_view word) {
    if (word == "tab" || word == "cell") return u'\t';
    if (word == "emdash") return 0x2014;
    if (word == "endash") return 0x2013;
    if (word == "bullet") return 0x2022;
    if (word == "lquote") return 0x2018;
    if (word == "rquote") return 0x2019;
    if (word == "ldblquote") return 0x201C;
    if (word == "rdblquote") return 0x201D;
    if (word == "emspace") return 0x2003;
    if (word == "enspace") return 0x2002;
    if (word == "qmspace") return 0x2005;
    return 0;
}

// Control words that end the current line.
bool isLineBreak(std::string_view word) {
    return word == "par" || word == "line" || word == "sect" || word == "page" || word == "row";
}

// One forward pass over the bytes: pos_ only moves forward, and each construct consumes its own
// bytes.
class RtfReader {
  public:
    explicit RtfReader(std::string_view in) : in_(in) {}

    // Reading stops at the end of the input, when the outermost group closes (done_), or once the
    // collector can keep nothing more.
    ServerListDocument read() {
        // The mark is skipped so the first '{' opens the root group.
        if (startsWith(in_, kUtf8Bom)) pos_ = kUtf8Bom.size();
        while (pos_ < in_.size() && !done_ && !out_.done()) {
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                openGroup();
            } else if (c == '}') {
                ++pos_;
                closeGroup();
            } else if (c == '\\') {
                ++pos_;
                control();
            } else {
                ++pos_;
                // Raw CR and LF in RTF are layout only; lines come from \par and its kin.
                if (c == '\r' || c == '\n') continue;
                textByte(static_cast<unsigned char>(c));
            }
        }
        // Text runs out before the outermost group closes: the rest of the list is missing.
        if (!done_) out_.markEndsEarly();
        return out_.finish();
    }

  private:
    // Per-group properties: a child group starts as a copy of its parent's, and popping it on '}'
    // restores the parent.
    struct State {
        Destination dest = Destination::Text;
        int colourIndex = 0;
        int font = -1;
        int unicodeSkip = 1;  // \ucN
    };

    // Deeper nesting than this is junk: the groups are still counted but share their parent's
    // state, so memory stays bounded whatever the file holds.
    static constexpr std::size_t kMaxDepth = 256;

    // The first '{' pushes a fresh state; every later one copies the top state, unless the depth
    // limit is reached.
    void openGroup() {
        skipPending_ = 0;  // a fallback never reaches into a group
        if (!started_) {
            started_ = true;
            stack_.push_back(State{});
        } else if (stack_.size() < kMaxDepth) {
            stack_.push_back(stack_.back());
        } else {
            // Groups beyond kMaxDepth are only counted; their contents change the top state shared
            // with the parent.
            ++overflow_;
        }
    }

    void closeGroup() {
        skipPending_ = 0;
        // Overflowed groups close first, without popping, so the stack lines up again once depth
        // falls below the limit.
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        // A '}' with nothing open also ends reading, so input starting with "}" yields nothing.
        if (!stack_.empty()) stack_.pop_back();
        // The document ends where its outermost group closes; whatever follows is not read.
        if (stack_.empty()) done_ = true;
    }

    // Never returns from an empty stack: text before any group gets a default state.
    State& state() {
        if (stack_.empty()) stack_.push_back(State{});  // text before any group
        return stack_.back();
    }

    // Reads a control word or symbol after its backslash.
    void control() {
        // A backslash at the very end of the input is ignored.
        if (pos_ >= in_.size()) return;
        const char c = in_[pos_];
        // Any non-letter after the backslash is a one-character control symbol, such as \' \* \{
        // or a backslash before a line end.
        if (!isLetter(c)) {
            ++pos_;
            controlSymbol(c);
            return;
        }
        const std::size_t start = pos_;
        while (pos_ < in_.size() && isLetter(in_[pos_]) && pos_ - start < 32) ++pos_;
        const std::string_view word = in_.substr(start, pos_ - start);
        // Skip the rest of an overlong word.
        while (pos_ < in_.size() && isLetter(in_[pos_])) ++pos_;
        std::optional<long> param;
        bool negative = false;
        // '-' is a sign only when a digit follows it.
        if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() &&
            isDigit(in_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        if (pos_ < in_.size() && isDigit(in_[pos_])) {
            long value = 0;
            std::size_t digits = 0;
            while (pos_ < in_.size() && isDigit(in_[pos_])) {
                if (digits++ < 10) value = value * 10 + (in_[pos_] - '0');
                ++pos_;
            }
            param = negative ? -value : value;
        }
        // Only one space is consumed; any other delimiter is left for the main loop.
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the word's delimiter
        controlWord(word, param);
    }

    void controlSymbol(char c) {
        // Marks the current group, so everything up to its closing brace is skipped and the
        // parent's state then returns.
        if (c == '*') {
            // An ignorable destination: we know none that holds text of the list.
            state().dest = Destination::Skip;
            return;
        }
        if (c == '\'') {
            const int hi = pos_ < in_.size() ? hexValue(in_[pos_]) : -1;
            const int lo = pos_ + 1 < in_.size() ? hexValue(in_[pos_ + 1]) : -1;
            if (hi < 0 || lo < 0) {
                // Half an escape (cut off or junk) stands for nothing.
                if (hi >= 0) ++pos_;
                return;
            }
            pos_ += 2;
            // Goes through textByte, so fallback skipping, table parsing and code-page decoding
            // apply as for a literal byte.
            textByte(static_cast<unsigned char>(hi * 16 + lo));
            return;
        }
        if (consumeFallback()) return;
        if (state().dest != Destination::Text) return;
        switch (c) {
            case '\\':
            case '{':
            case '}':
                emit(static_cast<char16_t>(c));
                break;
            case '~':
                emit(0x00A0);
                break;
            case '_':
                emit(u'-');
                break;
            case '\r':
            case '\n':
                out_.lineBreak();  // a backslash before a line end stands for \par
                break;
            case '\t':
                emit(u'\t');
                break;
            default:  // \- optional hyphen, \| \: and unknown symbols
                break;
        }
    }

    void controlWord(std::string_view word, std::optional<long> param) {
        // Handled before fallback and destination checks, so its bytes are skipped even inside
        // skipped groups. The count is capped at the bytes left.
        if (word == "bin") {
            // Binary data: its bytes are not RTF (they may hold braces).
            const long n = param.value_or(0);
            if (n > 0)
                pos_ += std::min<std::size_t>(static_cast<std::size_t>(n), in_.size() - pos_);
            return;
        }
        if (consumeFallback()) return;
        State& s = state();
        // Inside a skipped group every control word is ignored, \par and \fonttbl included.
        if (s.dest == Destination::Skip) return;
        // Destinations are set in the current group's state only, so they end with that group's
        // closing brace.
        if (word == "fonttbl") {
            s.dest = Destination::FontTable;
            return;
        }
        if (word == "colortbl") {
            s.dest = Destination::ColourTable;
            colourEntry_ = {};
            return;
        }
        if (isSkippedDestination(word)) {
            s.dest = Destination::Skip;
            return;
        }
        // The clamp keeps the narrowing cast in range. A missing parameter reads as 0, so a bare
        // "\cf" selects entry 0.
        const int value = param ? static_cast<int>(std::clamp<long>(*param, -1000000, 1000000)) : 0;
        if (s.dest == Destination::FontTable) {
            // \fN starts a font definition; \fcharset and \cpg then write the same map entry, and
            // whichever comes later wins.
            if (word == "f" && param) fontBeingDefined_ = value;
            if (word == "fcharset" && param && fontBeingDefined_)
                fontCodePages_[*fontBeingDefined_] = codePageOfCharset(value);
            if (word == "cpg" && param && fontBeingDefined_)
                fontCodePages_[*fontBeingDefined_] =
                    isKnownCodePage(value) ? value : codePageOfUnknown(value);
            return;
        }
        if (s.dest == Destination::ColourTable) {
            // Components are clamped to 0–255 so the packed value stays in 24 bits: \red300 stores
            // 255.
            const auto component = static_cast<std::uint32_t>(std::clamp(value, 0, 255));
            if (word == "red") colourEntry_.red = component;
            if (word == "green") colourEntry_.green = component;
            if (word == "blue") colourEntry_.blue = component;
            return;
        }
        // Text.
        if (isLineBreak(word)) {
            out_.lineBreak();
            return;
        }
        if (word == "u" && param) {
            long unit = *param;
            if (unit < 0) unit += 65536;
            emit(static_cast<char16_t>(unit & 0xFFFF));
            skipPending_ = s.unicodeSkip;
            return;
        }
        if (word == "uc" && param) {
            s.unicodeSkip = std::clamp(value, 0, 16);
            return;
        }
        if (word == "cf") {
            s.colourIndex = value;
            return;
        }
        if (word == "f" && param) {
            s.font = value;
            return;
        }
        if (word == "plain") {
            s.colourIndex = 0;
            s.font = -1;
            return;
        }
        if (word == "ansicpg" && param) {
            // Unknown code pages are replaced; double-byte ones become -1, whose bytes decode as
            // U+FFFD.
            documentCodePage_ = isKnownCodePage(value) ? value : codePageOfUnknown(value);
            return;
        }
        if (word == "deff" && param) {
            // The font used when the group has set no \f.
            defaultFont_ = value;
            return;
        }
        // Control words that are neither handled above nor special characters are ignored.
        if (char16_t special = specialCharacter(word)) emit(special);
    }

    // The code page of one we have no table for: the double-byte ones cannot be read, anything
    // else is read as the Russian one.
    static int codePageOfUnknown(int codePage) {
        // Maps double-byte East Asian code pages to -1 and every other unknown one to
        // windows-1251.
        switch (codePage) {
            case 932:
            case 936:
            case 949:
            case 950:
            case 1361:
                return -1;
            default:
                return kRussianCodePage;
        }
    }

    // A character right after \uN is its fallback for readers without Unicode: skipped.
    bool consumeFallback() {
        // Each call uses up one pending fallback character. Bytes, symbols and control words all
        // call it, so each counts as one.
        if (skipPending_ <= 0) return false;
        --skipPending_;
        return true;
    }

    void textByte(unsigned char b) {
        if (consumeFallback()) return;
        State& s = state();
        if (s.dest == Destination::ColourTable) {
            // ';' closes a colour entry; an entry with no component is stored empty. "{\colortbl
            // ;\red255\green0\blue0;}" gives [empty, 0xFF0000], so \cf1 is red.
            if (b == ';') {
                colours_.push_back(colourEntry_.any()
                                       ? std::optional<std::uint32_t>(colourEntry_.rgb())
                                       : std::nullopt);
                colourEntry_ = {};
            }
            return;
        }
        if (s.dest == Destination::FontTable) {
            // ';' ends the font definition, so later \fcharset words outside a definition set
            // nothing.
            if (b == ';') fontBeingDefined_.reset();
            return;
        }
        if (s.dest != Destination::Text) return;
        if (b == '\t') {
            emit(u'\t');
            return;
        }
        // ASCII bytes are kept as they are, whatever the code page.
        if (b < 0x80) {
            emit(b);
            return;
        }
        const int cp = codePage();
        // -1 marks a code page that cannot be decoded, so the byte becomes U+FFFD.
        emit(cp < 0 ? char16_t(0xFFFD) : decodeByte(b, cp));
    }

    void emit(char16_t c) {
        if (state().dest != Destination::Text) return;
        out_.add(c, colour());
    }

    // Font precedence: the group's \f, then \deff. A font missing from the table, or mapped to 0,
    // uses the document's code page.
    int codePage() {
        int font = state().font >= 0 ? state().font : defaultFont_;
        auto it = fontCodePages_.find(font);
        if (it == fontCodePages_.end() || it->second == 0) return documentCodePage_;
        return it->second;
    }

    // Negative and out-of-range indexes read as black. Index 0 uses the table's first entry if
    // that entry holds a colour.
    std::uint32_t colour() {
        const int i = state().colourIndex;
        if (i <= 0 || static_cast<std::size_t>(i) >= colours_.size()) {
            // Entry 0 is the automatic colour; a missing entry reads as it too.
            if (i == 0 && !colours_.empty() && colours_[0]) return *colours_[0];
            return kBlack;
        }
        return colours_[static_cast<std::size_t>(i)].value_or(kBlack);
    }

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Components are optional so an entry with none can be told apart from black.
    struct ColourEntry {
        std::optional<std::uint32_t> red, green, blue;
        bool any() const { return red || green || blue; }
        std::uint32_t rgb() const {
            // Packs 0xRRGGBB with missing components as 0: "\red255;" gives 0xFF0000.
            return (red.value_or(0) << 16) | (green.value_or(0) << 8) | blue.value_or(0);
        }
    };

    std::string_view in_;
    std::size_t pos_ = 0;
    LineCollector out_;
    std::vector<State> stack_;
    // Groups opened beyond kMaxDepth that have not yet closed.
    std::size_t overflow_ = 0;
    // Whether the first '{' has been seen.
    bool started_ = false;
    // Set once the outermost group closes; ends reading.
    bool done_ = false;
    int skipPending_ = 0;
    // Stays windows-1251 unless \ansicpg sets another code page.
    int documentCodePage_ = kRussianCodePage;
    int defaultFont_ = 0;
    // Font number to code page: 0 means the document's, -1 means it cannot be decoded.
    std::map<int, int> fontCodePages_;
    // The font number whose definition is being read in the font table, until its ';'.
    std::optional<int> fontBeingDefined_;
    // Colour-table entries in order; an empty entry reads as the default colour.
    std::vector<std::optional<std::uint32_t>> colours_;
    ColourEntry colourEntry_;
};

// ---- plain text
// ----------------------------------------------------------------------------------

std::u16string decodeUtf16(std::string_view bytes, bool bigEndian) {
    // A trailing odd byte is dropped, so 5 bytes give 2 units. Surrogates pass through unchanged.
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        // In little-endian order the second byte is the high one.
        out.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return out;
}

// Valid UTF-8 holding at least one multi-byte character.
bool isUtf8WithNonAscii(std::string_view bytes) {
    // Pure ASCII returns false. It then goes to windows-1251 decoding, which leaves ASCII
    // unchanged.
    bool nonAscii = false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        nonAscii = true;
        std::size_t n;
        char32_t cp;
        // Leads 0xC0, 0xC1 and 0xF5 or above are rejected outright, since they only begin overlong
        // or out-of-range forms.
        if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // Bytes i+1 through i+n must exist, so i+n has to be below the size.
        if (i + n >= bytes.size()) return false;  // cut off
        for (std::size_t k = 1; k <= n; ++k) {
            const auto c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are no UTF-8.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return nonAscii;
}

}  // namespace

// Case-sensitive; the mark is removed only from this local view.
bool isRtf(std::string_view bytes) {
    if (startsWith(bytes, kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
    return startsWith(bytes, "{\\rtf");
}

ServerListDocument readRtfServerList(std::string_view bytes) {
    return RtfReader(bytes).read();
}

ServerListDocument readPlainServerList(std::string_view bytes) {
    std::u16string text;
    // Byte-order marks decide first; the UTF-8 check applies only when there is none.
    if (startsWith(bytes, kUtf8Bom)) {
        text = common::fromUtf8(bytes.substr(kUtf8Bom.size()));
    } else if (startsWith(bytes, "\xFF\xFE")) {
        text = decodeUtf16(bytes.substr(2), false);
    } else if (startsWith(bytes, "\xFE\xFF")) {
        text = decodeUtf16(bytes.substr(2), true);
    } else if (isUtf8WithNonAscii(bytes)) {
        text = common::fromUtf8(bytes);
    } else {
        text = decodeBytes(bytes, kRussianCodePage);
    }
    LineCollector out;
    // Stops once the collector can keep nothing more.
    for (std::size_t i = 0; i < text.size() && !out.done(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r') {
            // CR LF counts as one break; a lone CR is also a break.
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
            out.lineBreak();
        } else if (c == u'\n') {
            out.lineBreak();
        } else {
            // add drops the control characters, so they never reach a line.
            out.add(c, kBlack);
        }
    }
    return out.finish();
}

ServerListDocument readServerList(std::string_view bytes) {
    return isRtf(bytes) ? readRtfServerList(bytes) : readPlainServerList(bytes);
}

// The output is read back by readRtfServerList with the same lines and colours.
std::string writeRtfServerList(const ServerListDocument& doc) {
    // The colour table: black first (the list's usual colour), then every other colour in the
    // order it first appears.
    std::vector<std::uint32_t> table{kBlack};
    // Linear search per run; each distinct colour is added once.
    for (const auto& line : doc.lines)
        for (const auto& run : line.runs)
            if (std::find(table.begin(), table.end(), run.colour) == table.end())
                table.push_back(run.colour);

    // The table opens with an empty entry (" ;"), so table[0] is RTF index 1.
    std::string out =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049"
        "{\\fonttbl{\\f0\\froman\\fprq2\\fcharset204 Times New Roman;}}\r\n{\\colortbl ;";
    for (std::uint32_t c : table) {
        out += "\\red" + std::to_string((c >> 16) & 0xFF) + "\\green" +
               std::to_string((c >> 8) & 0xFF) + "\\blue" + std::to_string(c & 0xFF) + ";";
    }
    // \cf1 selects black from the start, matching current = 1.
    out += "}\r\n\\viewkind4\\uc1\\pard\\cf1\\f0\\fs20 ";

    static const char hex[] = "0123456789abcdef";
    std::size_t current = 1;  // colour table index in force
    for (const auto& line : doc.lines) {
        for (const auto& run : line.runs) {
            // Position plus one, for the empty entry 0. Every run's colour was added in the first
            // pass.
            const auto index = static_cast<std::size_t>(
                std::find(table.begin(), table.end(), run.colour) - table.begin() + 1);
            // \cfN is written only when the colour changes, including across lines, since current
            // carries over.
            if (index != current) {
                out += "\\cf" + std::to_string(index) + " ";
                current = index;
            }
            for (char16_t c : run.text) {
                unsigned char b = 0;
                if (c == u'\\' || c == u'{' || c == u'}') {
                    out.push_back('\\');
                    out.push_back(static_cast<char>(c));
                } else if (c == u'\t') {
                    out += "\\tab ";
                } else if (c >= 0x20 && c < 0x7F) {
                    out.push_back(static_cast<char>(c));
                } else if (c >= 0x80 && encodeUnit(c, kRussianCodePage, b)) {
                    out += "\\'";
                    out.push_back(hex[b >> 4]);
                    out.push_back(hex[b & 0xF]);
                } else {
                    // Signed 16-bit, as the format wants it; "?" for readers without Unicode.
                    out += "\\u" + std::to_string(static_cast<std::int16_t>(c)) + "?";
                }
            }
        }
        // Every line, the last included, ends with \par. On reading back, the final \par pushes
        // the last line and no empty extra line follows.
        out += "\\par\r\n";
    }
    out += "}\r\n";
    return out;
}

}  // namespace vellora::network
