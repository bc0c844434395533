/*
 * Tests the server-list reader and writer. readServerList takes raw bytes, either Rich Text Format
 * or plain text in one of several encodings, and returns a ServerListDocument: lines made of
 * coloured text runs, plus a ListCut value that says whether text was left out and why.
 * writeRtfServerList turns such a document back into RTF. The helpers below build the expected
 * lines, and EXPECT_DOC compares whole documents, printing both on a mismatch. The cases cover
 * code pages, font charsets, Unicode escapes, skipped destinations, colour tables, broken and
 * oversized input, and a round trip through the writer.
 */
#include "network/server_list_document.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/utf.h"

namespace {

using namespace vellora::network;
namespace common = vellora::common;
using vellora::common::toUtf8;

// Runs are appended in the order given, so line({{u"a", kRed}, {u"b", kBlack}}) expects a single
// line holding two runs of different colours.
ServerLine line(std::initializer_list<TextRun> runs) {
    ServerLine l;
    for (const auto& r : runs) l.append(r.text, r.colour);
    return l;
}
// One-run lines. The expectations show that black is also the colour of text that had no \cf, had
// \cf0, had \plain, or named an index outside the colour table.
ServerLine black(std::u16string_view text) {
    return line({{std::u16string(text), kBlack}});
}
ServerLine red(std::u16string_view text) {
    return line({{std::u16string(text), kRed}});
}

// What the test shows on failure: each line's runs as text#colour.
std::string describe(const ServerListDocument& doc) {
    std::string out;
    for (const auto& l : doc.lines) {
        out += "[";
        for (const auto& r : l.runs) {
            char colour[8];
            // The colour is printed as six upper-case hex digits, so 0x123456 prints as 123456;
            // eight bytes hold the six digits and the terminator.
            std::snprintf(colour, sizeof colour, "%06X", r.colour);
            out += common::toUtf8(r.text) + "#" + colour + " ";
        }
        out += "]\n";
    }
    return out;
}

// The actual expression is evaluated once into actual_, so a readServerList call inside it runs
// only once; the do/while(0) wrapper makes the macro a single statement after an if.
#define EXPECT_DOC(actual, ...)                                             \
    do {                                                                    \
        ServerListDocument expected_{{__VA_ARGS__}};                        \
        ServerListDocument actual_ = (actual);                              \
        EXPECT_EQ(actual_, expected_) << "got:\n"                           \
                                      << describe(actual_) << "expected:\n" \
                                      << describe(expected_);               \
    } while (0)

// ---- Rich Text Format as the Windows rich-text control writes it --------------------------------

// A Russian system: text in the document's code page, a red line, the automatic colour back.
TEST(RtfServerList, RussianControlWithRedLine) {
    // Colour table entry 1 is red, so \cf1 turns the second line red and \cf0 turns it back to
    // black. The \' bytes are read in the code page named by \ansicpg. The bare \par gives an
    // empty line.
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204 Times "
        "New Roman;}}\r\n"
        "{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
        "\\viewkind4\\uc1\\pard\\f0\\fs20 dc1.vlab.test\\par\r\n"
        "\\cf1 ghost.vlab.test\\par\r\n"
        "\\cf0\\'f1\\'e5\\'f0\\'e2\\'e5\\'f0-01\\par\r\n"
        "\\par\r\n"
        "files1\\par\r\n"
        "}\r\n";
    ASSERT_TRUE(isRtf(rtf));
    EXPECT_DOC(readServerList(rtf), black(u"dc1.vlab.test"), red(u"ghost.vlab.test"),
               black(u"сервер-01"), ServerLine{}, black(u"files1"));
}

// A Western system: Cyrillic either in a font of the Cyrillic character set (bytes of
// windows-1251 although the document says 1252) or as \u with fallbacks; a line of two colours.
TEST(RtfServerList, WesternControlWithUnicodeAndFontCharsets) {
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times New "
        "Roman;}{\\f1\\fnil\\fcharset204{\\*\\fname Times New Roman;}Times New Roman CYR;}}\r\n"
        "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue0;}\r\n"
        "{\\*\\generator Msftedit 5.41.21.2510;}\\viewkind4\\uc1\\pard\\cf1\\lang1049\\f1\\fs20"
        "\\'f4\\'e0\\'e9\\'eb\\par\r\n"
        "\\cf2\\lang1033\\f0\\u1057?\\u1077?\\u1088?\\u1074?\\u1077?\\u1088?2\\par\r\n"
        "\\cf1 files1\\cf2 .vlab.test\\par\r\n"
        "caf\\'e9\\par\r\n"
        "}\r\n";
    // The third line switches from \cf1 to \cf2 mid-line, so it holds two runs of different
    // colours.
    EXPECT_DOC(readServerList(rtf), red(u"файл"), black(u"Сервер2"),
               line({{u"files1", kRed}, {u".vlab.test", kBlack}}), black(u"café"));
}

// A list our writer made, opened and saved again by LibreOffice Writer 7.4: style sheet, page
// styles, \rtlch/\loch groups, a long colour table, "?" fallbacks written as \'3f.
TEST(RtfServerList, ListSavedAgainByLibreOffice) {
    const std::string rtf = R"RTF({\rtf1\ansi\deff3\adeflang1025
{\fonttbl{\f0\froman\fprq2\fcharset0 Times New Roman;}{\f1\froman\fprq2\fcharset2 Symbol;}{\f2\fswiss\fprq2\fcharset0 Arial;}{\f3\froman\fprq2\fcharset0 Liberation Serif{\*\falt Times New Roman};}{\f4\fswiss\fprq2\fcharset0 Liberation Sans{\*\falt Arial};}{\f5\froman\fprq2\fcharset0 Times New Roman;}{\f6\fnil\fprq2\fcharset0 DejaVu Sans;}}
{\colortbl;\red0\green0\blue0;\red0\green0\blue255;\red0\green255\blue255;\red0\green255\blue0;\red255\green0\blue255;\red255\green0\blue0;\red255\green255\blue0;\red255\green255\blue255;\red0\green0\blue128;\red0\green128\blue128;\red0\green128\blue0;\red128\green0\blue128;\red128\green0\blue0;\red128\green128\blue0;\red128\green128\blue128;\red192\green192\blue192;\red18\green52\blue86;}
{\stylesheet{\s0\snext0\rtlch\af6\afs24\alang1081 \ltrch\lang1033\langfe2052\hich\af3\loch\nowidctlpar\hyphpar0\ltrpar\cf0\f3\fs24\lang1033\kerning1\dbch\af6\langfe2052 Normal;}
{\s15\sbasedon0\snext16\rtlch\af6\afs28 \ltrch\hich\af4\loch\sb240\sa120\keepn\f4\fs28\dbch\af6 Heading;}
{\s16\sbasedon0\snext16\loch\sl276\slmult1\sb0\sa140 Text Body;}
{\s17\sbasedon16\snext17\loch\sl276\slmult1\sb0\sa140 List;}
{\s18\sbasedon0\snext18\rtlch\afs24\ai \ltrch\loch\sb120\sa120\noline\fs24\i Caption;}
{\s19\sbasedon0\snext19\loch\noline Index;}
}{\*\generator LibreOffice/7.4.7.2$Linux_X86_64 LibreOffice_project/40$Build-2}{\info{\creatim\yr0\mo0\dy0\hr0\min0}{\revtim\yr0\mo0\dy0\hr0\min0}{\printim\yr0\mo0\dy0\hr0\min0}}{\*\userprops}\deftab720
\hyphauto1\viewscale100
{\*\pgdsctbl
{\pgdsc0\pgdscuse451\pgwsxn12240\pghsxn15840\marglsxn1440\margrsxn1440\margtsxn1440\margbsxn1440\pgdscnxt0 Default Page Style;}}
\formshade\paperh15840\paperw12240\margl1440\margr1440\margt1440\margb1440\sectd\sbknone\pgndec\sftnnar\saftnnrlc\sectunlocked1\pgwsxn12240\pghsxn15840\marglsxn1440\margrsxn1440\margtsxn1440\margbsxn1440\ftnbj\ftnstart1\ftnrstcont\ftnnar\aenddoc\aftnrstcont\aftnstart1\aftnnrlc
{\*\ftnsep\chftnsep}\pgndec\pard\plain \s0\rtlch\af6\afs24\alang1081 \ltrch\lang1033\langfe2052\hich\af3\loch\nowidctlpar\hyphpar0\ltrpar\cf0\f3\fs24\lang1033\kerning1\dbch\af6\langfe2052\ql\ltrpar{\hich\af5\loch\cf1\fs20\f5\loch
dc1.vlab.test}
\par \pard\plain \s0\rtlch\af6\afs24\alang1081 \ltrch\lang1033\langfe2052\hich\af3\loch\nowidctlpar\hyphpar0\ltrpar\cf0\f3\fs24\lang1033\kerning1\dbch\af6\langfe2052\ql\ltrpar{\hich\af5\loch\cf6\fs20\f5\loch
ghost.vlab.test}
\par \pard\plain \s0\rtlch\af6\afs24\alang1081 \ltrch\lang1033\langfe2052\hich\af3\loch\nowidctlpar\hyphpar0\ltrpar\cf0\f3\fs24\lang1033\kerning1\dbch\af6\langfe2052\ql\ltrpar\hich\af5\loch\cf6\fs20\f5\loch

\par \pard\plain \s0\rtlch\af6\afs24\alang1081 \ltrch\lang1033\langfe2052\hich\af3\loch\nowidctlpar\hyphpar0\ltrpar\cf0\f3\fs24\lang1033\kerning1\dbch\af6\langfe2052\ql\ltrpar{\hich\af5\loch\cf6\fs20\f5\loch
\u1089\'3f\u1077\'3f\u1088\'3f\u1074\'3f\u1077\'3f\u1088\'3f-01}{\hich\af5\loch\cf1\fs20\f5\loch
.vlab.test}
\par \pard\plain \s0\rtlch\af6\afs24\alang1081 \ltrch\lang1033\langfe2052\hich\af3\loch\nowidctlpar\hyphpar0\ltrpar\cf0\f3\fs24\lang1033\kerning1\dbch\af6\langfe2052\ql\ltrpar{\hich\af5\loch\cf1\fs20\f5\loch
\u937\'3f\\\{x\}\tab \uc0 \u55357\uc1 \u56832\'3f}
\par \pard\plain \s0\rtlch\af6\afs24\alang1081 \ltrch\lang1033\langfe2052\hich\af3\loch\nowidctlpar\hyphpar0\ltrpar\cf0\f3\fs24\lang1033\kerning1\dbch\af6\langfe2052\ql\ltrpar{\hich\af5\loch\cf17\fs20\f5\loch
files1}
\par })RTF";
    // The plain groups with \cf1 read as black and \cf6 reads as red, because those are the
    // table's entries at those indexes, not because of their position.
    EXPECT_DOC(readServerList(rtf), black(u"dc1.vlab.test"), red(u"ghost.vlab.test"), ServerLine{},
               line({{u"сервер-01", kRed}, {u".vlab.test", kBlack}}), black(u"Ω\\{x}\t\U0001F600"),
               line({{u"files1", 0x123456}}));
}

TEST(RtfServerList, UnicodeFallbacksAndSurrogates) {
    // \uc2: two fallback characters; \uc0: none; a negative \u; a pair for one character beyond
    // the basic plane; the count is scoped to its group.
    const std::string rtf =
        "{\\rtf1\\ansi{\\uc2\\u1057\\'d1\\'d1x}\\u1058?y{\\uc0\\u1059 z}\\par"
        "\\u-10179?\\u-8704?\\par"
        "{\\uc1\\u1060\\'d4}\\u1061\\'d5q\\par}";
    EXPECT_DOC(readServerList(rtf), black(u"СxТyУz"), black(u"\U0001F600"), black(u"ФХq"));
}

TEST(RtfServerList, SkipsDestinationsWithoutText) {
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\froman Times;}}{\\stylesheet{\\s0 Normal;}}"
        "{\\info{\\title list}{\\author admin}}{\\*\\unknowndest hidden}"
        "{\\pict\\wmetafile8 0a0b{}0c}{\\*\\shppict{\\pict 00}}"
        "{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt srv1}}\\par"
        "{\\b srv2}\\tab x\\par"
        "{\\header hdr}\\bin4 {}}\\srv3\\par}";
    EXPECT_DOC(readServerList(rtf), black(u"srv1"), black(u"srv2\tx"), black(u"srv3"));
}

TEST(RtfServerList, EscapesLineBreaksAndColourEntries) {
    // \line ends a line as \par does. \~ becomes U+00A0 and \_ becomes "-". {\cf1 y} is green only
    // inside its group, so z is red again. \cf9 lies beyond the two-entry table and reads as
    // black, and \plain resets the colour to black. The space after the last \par only ends the
    // control word, so "last" has no leading space.
    const std::string rtf =
        "{\\rtf1{\\colortbl;\\red0\\green128\\blue0;\\red255\\green0\\blue0;}"
        "a\\\\b\\{c\\}\\line d\\~e\\_f\\par"
        "\\cf2 x{\\cf1 y}z\\cf9 w\\cf0 v\\plain\\cf2 u\\plain t\\par "
        "last}";
    EXPECT_DOC(readServerList(rtf), black(u"a\\b{c}"), black(u"d\u00A0e-f"),
               line({{u"x", kRed},
                     {u"y", 0x008000},
                     {u"z", kRed},
                     {u"wv", kBlack},
                     {u"u", kRed},
                     {u"t", kBlack}}),
               black(u"last"));
}

// Broken documents are read as far as they go: never a crash, never a hang.
TEST(RtfServerList, MalformedInput) {
    // Cut off inside a group and inside an escape: what came before the cut, marked as cut.
    const auto cutAfter = [](std::string_view rtf, std::vector<ServerLine> lines) {
        // Each truncated input must be marked EndsEarly and must still yield every line read
        // before the cut.
        const ServerListDocument doc = readServerList(rtf);
        EXPECT_EQ(doc.cut, ListCut::EndsEarly) << rtf;
        EXPECT_EQ(doc.lines, lines) << rtf << "\n" << describe(doc);
    };
    // The red group's c joins b on the same black line because this document has no colour table,
    // so index 1 falls outside it.
    cutAfter("{\\rtf1 a\\par b{\\cf1 c", {black(u"a"), black(u"bc")});
    // A \' escape cut off after one hex digit, and a lone backslash at the very end, both add
    // nothing to the line.
    cutAfter("{\\rtf1 a\\par b\\'e", {black(u"a"), black(u"b")});
    cutAfter("{\\rtf1 a\\par b\\", {black(u"a"), black(u"b")});
    // Nesting far deeper than any document.
    cutAfter("{\\rtf1 " + std::string(200000, '{') + "x", {black(u"x")});
    // Closed too early: what follows the outermost group is not read.
    EXPECT_DOC(readServerList("{\\rtf1 a\\par}} b\\par"), black(u"a"));
    // A parameter too long for any number, an overlong word, \bin beyond the end (which takes
    // the closing brace with it).
    cutAfter(
        "{\\rtf1 \\cf99999999999999999999 a\\par\\" + std::string(100, 'x') + " b\\bin999999 }",
        {black(u"a"), black(u"b")});
    // A colour index into an empty table, unknown code pages (double-byte: unreadable).
    EXPECT_DOC(readServerList("{\\rtf1\\ansicpg932\\cf3 \\'82\\'a0k}"), black(u"\uFFFD\uFFFDk"));
}

TEST(RtfServerList, JunkStaysWithinTheLimits) {
    // A fixed seed makes the junk the same on every run, so a failure can be repeated.
    std::mt19937 random(11);
    std::string junk = "{\\rtf1 ";
    junk.reserve(8 << 20);
    // The alphabet holds three backslashes and characters used by control words, escapes and
    // groups. sizeof minus one leaves out the terminating NUL, so it is never drawn.
    const char alphabet[] = "{}\\\\\\'abcdefpar019u- \r\n\x80\xff";
    while (junk.size() < (8u << 20)) junk.push_back(alphabet[random() % (sizeof alphabet - 1)]);
    const ServerListDocument doc = readServerList(junk);
    EXPECT_LE(doc.lines.size(), kMaxServerLines);
    for (const auto& l : doc.lines) EXPECT_LE(l.length(), kMaxLineLength);

    // A huge number of paragraphs stops at the line limit; a huge line is cut.
    std::string many = "{\\rtf1 ";
    for (int i = 0; i < 150000; ++i) many += "s\\par ";
    // 150000 paragraphs are expected to stop at exactly kMaxServerLines lines.
    EXPECT_EQ(readServerList(many).lines.size(), kMaxServerLines);
    const ServerListDocument longLine = readServerList("{\\rtf1 " + std::string(5000, 'a') + "}");
    ASSERT_EQ(longLine.lines.size(), 1u);
    // A single 5000-character line is kept cut to kMaxLineLength characters rather than dropped.
    EXPECT_EQ(longLine.lines[0].length(), kMaxLineLength);
}

// ---- plain text --------------------------------------------------------------------------------

struct PlainCase {
    // name becomes the suffix of the instantiated test's name; lines holds the expected text of
    // each line.
    const char* name;
    std::string bytes;
    std::vector<std::u16string> lines;
};

class PlainServerList : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainServerList, ReadsLinesInItsEncoding) {
    const PlainCase& c = GetParam();
    // No plain-text case may be detected as RTF, or it would be read by the RTF rules instead.
    EXPECT_FALSE(isRtf(c.bytes));
    EXPECT_EQ(readServerList(c.bytes), ServerListDocument::fromTexts(c.lines));
}

// Writes the byte-order mark, then each UTF-16 unit in the chosen order: 'a' (0x0061) becomes 61
// 00 for little-endian and 00 61 for big-endian.
std::string utf16(std::u16string_view text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

// A final line break adds no line, so "\n" gives one empty line and "" gives none. "\r\n" counts
// as a single break but "\n\r" counts as two, so "a\rb\r\n\r\nc\n\rd" reads as a, b, "", c, "", d.
// A trailing odd byte in UTF-16 is dropped. Tabs and spaces are kept, while NUL, 0x01, ESC and DEL
// are removed.
INSTANTIATE_TEST_SUITE_P(
    Encodings, PlainServerList,
    ::testing::Values(
        PlainCase{"Ascii", "dc1\r\nfiles1\r\nghost\r\n", {u"dc1", u"files1", u"ghost"}},
        PlainCase{"NoFinalBreak", "dc1\nfiles1", {u"dc1", u"files1"}},
        PlainCase{"BlankLineKept", "dc1\n\nfiles1\n", {u"dc1", u"", u"files1"}},
        PlainCase{"OnlyABreak", "\n", {u""}}, PlainCase{"Empty", "", {}},
        PlainCase{"MixedBreaks", "a\rb\r\n\r\nc\n\rd", {u"a", u"b", u"", u"c", u"", u"d"}},
        PlainCase{"SpacesKept", " srv \t\n", {u" srv \t"}},
        PlainCase{"Windows1251", "\xf1\xe5\xf0\xe2\xe5\xf0\r\n", {u"сервер"}},
        PlainCase{
            "Utf8Bom", "\xEF\xBB\xBF\xd1\x81\xd0\xb5\xd1\x80\xd0\xb2\r\nx\r\n", {u"серв", u"x"}},
        PlainCase{"Utf8WithoutBom", "\xd1\x81\xd0\xb5\xd1\x80\xd0\xb2\nx", {u"серв", u"x"}},
        PlainCase{"Utf16Le", utf16(u"сервер1\r\nsrv2\r\n", false), {u"сервер1", u"srv2"}},
        PlainCase{"Utf16Be", utf16(u"сервер1\nsrv2", true), {u"сервер1", u"srv2"}},
        PlainCase{"Utf16LeOddByte", utf16(u"ab", false) + "\x41", {u"ab"}},
        // Text that is not UTF-8 all through is windows-1251, even where it starts like UTF-8.
        PlainCase{"BrokenUtf8IsAnsi", "\xd1\x81\xd1", {u"С\u0403С"}},
        PlainCase{
            "ControlCharactersDropped", std::string("a\0b\x01\x1b", 5) + "c\x7f\n", {u"abc"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlainServerListLimits, HugeFilesStopAtTheLimits) {
    std::string many;
    for (int i = 0; i < 150000; ++i) many += "srv\n";
    EXPECT_EQ(readServerList(many).lines.size(), kMaxServerLines);
    // 20 MiB of one byte with no line break reads as one line cut to kMaxLineLength.
    const ServerListDocument junk = readServerList(std::string(20 << 20, '\xAA'));
    ASSERT_EQ(junk.lines.size(), 1u);
    EXPECT_EQ(junk.lines[0].length(), kMaxLineLength);
}

// A document that lost text at the limits says so (it must not be written back); one that fits
// exactly does not.
TEST(ServerListLimits, CutOnlyWhenSomethingIsLeftOut) {
    // Every line, the last one included, is followed by the break string, so a plain case with n
    // lines really ends with a break.
    auto lines = [](std::size_t n, const std::string& line, const std::string& brk) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += line + brk;
        return out;
    };
    const std::string longest(kMaxLineLength, 'a');
    struct Case {
        const char* name;
        std::string bytes;
        ListCut cut;
    };
    // The "empty line more" case adds one extra "\n" after the final break; that makes an empty
    // line number kMaxServerLines + 1, so it counts as a cut. The last case is also unclosed, yet
    // it expects LineTooLong: the surrogate pair needs two units where only one is left.
    const Case cases[] = {
        {"plain, as many lines as kept", lines(kMaxServerLines, "s", "\n"), ListCut::None},
        {"plain, one line more", lines(kMaxServerLines + 1, "s", "\n"), ListCut::TooManyLines},
        {"plain, an empty line more", lines(kMaxServerLines, "s", "\n") + "\n",
         ListCut::TooManyLines},
        {"plain, the longest line", longest + "\nb", ListCut::None},
        {"plain, a character more", longest + "a\nb", ListCut::LineTooLong},
        {"rtf, as many lines as kept", "{\\rtf1 " + lines(kMaxServerLines, "s", "\\par ") + "}",
         ListCut::None},
        {"rtf, one line more", "{\\rtf1 " + lines(kMaxServerLines + 1, "s", "\\par ") + "}",
         ListCut::TooManyLines},
        {"rtf, a character more", "{\\rtf1 " + longest + "a\\par b}", ListCut::LineTooLong},
        {"rtf, cut off before it closes", "{\\rtf1 {\\colortbl;}a\\par b", ListCut::EndsEarly},
        {"rtf, closed, with what follows it", "{\\rtf1 a\\par b}\r\n\0junk", ListCut::None},
        {"rtf, a line cut before a surrogate pair, then cut off",
         "{\\rtf1 " + std::string(kMaxLineLength - 1, 'a') + "\\u-10179?\\u-8704?\\par b",
         ListCut::LineTooLong},
    };
    for (const Case& c : cases) {
        const ServerListDocument doc = readServerList(c.bytes);
        EXPECT_EQ(doc.cut, c.cut) << c.name;
        // Whatever the cut, no case may keep more than kMaxServerLines lines.
        EXPECT_LE(doc.lines.size(), kMaxServerLines) << c.name;
    }
    // The lines after a cut line are still read.
    const ServerListDocument afterLong = readServerList(longest + "a\nb");
    ASSERT_EQ(afterLong.lines.size(), 2u);
    EXPECT_EQ(afterLong.lines[1].text(), u"b");
}

// ---- writing
// -------------------------------------------------------------------------------------

TEST(RtfServerListWriter, RoundTripKeepsLinesAndColours) {
    // The document holds an empty line, a line with three colours, backslashes, braces, a tab, a
    // character beyond the basic plane, and spaces at both ends, all of which must survive the
    // round trip.
    const ServerListDocument doc{{
        black(u"dc1.vlab.test"),
        red(u"ghost.vlab.test"),
        ServerLine{},
        line({{u"сервер", kRed}, {u"-01", kBlack}, {u" x", 0x123456}}),
        black(u"\\\\srv{1}\tΩ\U0001F600"),
        red(u" trailing "),
    }};
    const std::string rtf = writeRtfServerList(doc);
    EXPECT_TRUE(isRtf(rtf));
    // Reading the written text back must give an equal document, runs and colours included.
    EXPECT_EQ(readServerList(rtf), doc) << rtf;
    // As the Windows control writes: its code page, bytes for Cyrillic, \u beyond the code page,
    // every line closed by \par, the colours in a table.
    EXPECT_NE(rtf.find("\\ansicpg1251"), std::string::npos);
    EXPECT_NE(rtf.find("\\'f1\\'e5\\'f0\\'e2\\'e5\\'f0"), std::string::npos);
    EXPECT_NE(rtf.find("\\u937?"), std::string::npos);
    EXPECT_NE(rtf.find("\\u-10179?\\u-8704?"), std::string::npos);
    // The table starts with an empty entry and then lists black, red and 0x123456 as red18 green52
    // blue86. That is the order in which these colours first appear in doc.
    EXPECT_NE(rtf.find("{\\colortbl ;\\red0\\green0\\blue0;\\red255\\green0\\blue0;"
                       "\\red18\\green52\\blue86;}"),
              std::string::npos);
    // The last nine characters are \par, CRLF, the closing brace and CRLF, so the last line is
    // closed by \par too.
    EXPECT_EQ(rtf.substr(rtf.size() - 9), "\\par\r\n}\r\n");
    // Only 7-bit bytes: the file is the same in any code page.
    for (char c : rtf) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
}

TEST(RtfServerListWriter, EmptyListIsAValidDocument) {
    // Writing a document with no lines still yields text that isRtf accepts and that reads back
    // with no lines.
    const std::string rtf = writeRtfServerList({});
    EXPECT_TRUE(isRtf(rtf));
    EXPECT_TRUE(readServerList(rtf).lines.empty());
}

}  // namespace
