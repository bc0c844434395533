#include "walker/content_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "walker/criteria.h"
#include "walker_test_support.h"

namespace vellora::walker {
namespace {

using platform::systemFileSystem;
using testing::u16;

class ContentTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::useSystemCaseTables(); }

    // Does the file with these bytes match the phrase under the options?
    bool contains(const std::string& bytes, const std::u16string& phrase,
                  TContentSearchOptions options = {}) {
        std::string path = tree_.make("f" + std::to_string(counter_++), bytes);
        TContentCriteria c;
        c.setPhrase(phrase);
        c.setOptions(options);
        return c.Matches(systemFileSystem(), u16(path));
    }

    static std::string utf16(const std::u16string& s, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t c : s) {
            char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
            out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    }

    testing::TempTree tree_;
    int counter_ = 0;
};

TEST_F(ContentTest, EachEncodingIsSearchedForItsVariant) {
    EXPECT_TRUE(contains(utf16(u"Привет, мир", true), u"МИР"));
    EXPECT_TRUE(contains(utf16(u"Привет, мир", false), u"мир"));
    EXPECT_FALSE(contains(utf16(u"Привет, мир", true), u"мир", {csoNegate}));
    EXPECT_FALSE(contains(utf16(u"Привет, мир", true), u"МИР", {csoCaseSensitive}));
    EXPECT_TRUE(
        contains("\xEF\xBB\xBF"
                 "caf\xC3\xA9 au lait",
                 u"CAFé AU"));
    EXPECT_TRUE(
        contains("\xEF\xBB\xBF"
                 "Report",
                 u"REPORT"));
    // windows-1251 Cyrillic: "Отчёт за май"
    EXPECT_TRUE(contains("\xCE\xF2\xF7\xB8\xF2 \xE7\xE0 \xEC\xE0\xE9", u"ОТЧЁТ"));
    EXPECT_TRUE(contains("\xCE\xF2\xF7\xB8\xF2 \xE7\xE0 \xEC\xE0\xE9", u"май", {csoCaseSensitive}));
    // The mark decides: UTF-8 text without a mark is read as ANSI bytes, which still finds ASCII.
    EXPECT_TRUE(contains("plain ascii", u"ASCII"));
    EXPECT_FALSE(contains("", u"x"));
    EXPECT_TRUE(contains("", u"x", {csoNegate}));
    // EF BB without BF is no mark: the whole file is searched as ANSI from its first byte.
    EXPECT_TRUE(contains("\xEF\xBBx", u"\x043F\x00BBx"));  // "п»x" in windows-1251
}

TEST_F(ContentTest, WholeWord) {
    EXPECT_TRUE(contains("a cat.", u"cat", {csoWholeWord}));
    EXPECT_FALSE(contains("concat", u"cat", {csoWholeWord}));
    EXPECT_FALSE(contains("cats", u"cat", {csoWholeWord}));
    EXPECT_TRUE(contains("cats cat", u"cat", {csoWholeWord}));
    EXPECT_TRUE(contains("cat", u"cat", {csoWholeWord}));
    EXPECT_TRUE(contains(utf16(u"кот, котёнок", false), u"кот", {csoWholeWord}));
    EXPECT_FALSE(contains(utf16(u"котёнок", true), u"кот", {csoWholeWord}));
    EXPECT_FALSE(
        contains("\xEF\xBB\xBF"
                 "котёнок",
                 u"кот", {csoWholeWord}));
    EXPECT_TRUE(
        contains("\xEF\xBB\xBF"
                 "«кот»",
                 u"кот", {csoWholeWord}));
    EXPECT_FALSE(
        contains("\xEF\xBB\xBF"
                 "мкот",
                 u"кот", {csoWholeWord}));
    EXPECT_FALSE(
        contains("\xEA\xEE\xF2\xB8\xED\xEE\xEA", u"кот", {csoWholeWord}));  // котёнок, 1251
    EXPECT_TRUE(contains("concat", u"cat", {csoWholeWord, csoNegate}));
}

TEST_F(ContentTest, ScanNeverStepsBackAfterAMismatch) {
    EXPECT_FALSE(contains("aaab", u"aab"));
    EXPECT_TRUE(contains("aabaab", u"aab"));
    EXPECT_FALSE(contains(utf16(u"aaab", false), u"aab"));
    EXPECT_FALSE(
        contains("\xEF\xBB\xBF"
                 "aaab",
                 u"aab"));
}

TEST_F(ContentTest, PhraseAcrossTheChunkBoundary) {
    const std::string phrase = "boundary";
    for (std::size_t offset : {kContentChunkSize - 4, kContentChunkSize - 1, kContentChunkSize}) {
        std::string body(offset, ' ');
        body += phrase;
        EXPECT_TRUE(contains(body, u"BOUNDARY")) << offset;
    }
    // A whole-word match that ends exactly at the chunk's end looks ahead into the next chunk.
    std::string body(kContentChunkSize - phrase.size(), ' ');
    EXPECT_FALSE(contains(body + phrase + "s and more", u"boundary", {csoWholeWord}));
    EXPECT_TRUE(contains(body + phrase + " and more", u"boundary", {csoWholeWord}));
    // ...and the bytes read ahead are scanned again: the next word is found in the next chunk.
    EXPECT_TRUE(contains(body + phrase + "x boundary.", u"boundary", {csoWholeWord}));
    // UTF-16: the chunk holds whole units.
    std::u16string wide(kContentChunkSize / 2 - 2, u' ');
    EXPECT_TRUE(contains(utf16(wide + u"граница", false), u"ГРАНИЦА"));
}

TEST_F(ContentTest, UnreadableFilesNeverMatch) {
    TContentCriteria c;
    c.setPhrase(u"x");
    EXPECT_FALSE(c.Matches(systemFileSystem(), u16(tree_.root() + "/missing")));
    c.setOptions({csoNegate});
    EXPECT_FALSE(c.Matches(systemFileSystem(), u16(tree_.root() + "/missing")));
    EXPECT_THROW(FileContainsPhrase(systemFileSystem(), u16(tree_.root() + "/missing"),
                                    c.phraseVariants(), {}),
                 EFileError);
    if (geteuid() != 0) {  // root reads every file
        std::string p = tree_.make("locked", "x");
        chmod(p.c_str(), 0);
        EXPECT_FALSE(c.Matches(systemFileSystem(), u16(p)));
    }
    c.setPhrase(u"");
    EXPECT_TRUE(c.Matches(systemFileSystem(), u16(tree_.root() + "/missing")));
}

}  // namespace
}  // namespace vellora::walker
