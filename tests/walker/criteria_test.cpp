/*
 * Checks the walker's criteria classes through their public calls. It covers parsing path lines
 * into a folder with recursion and level overrides, building and caching target folders with their
 * masks, name filters, and attribute, size and date bounds. It also covers copying and clearing
 * whole criteria, and the order of the combined test. Each fixture loads the system case tables
 * first, because several cases expect names that differ only in letter case to count as the same.
 * fileTime builds file times from UTC calendar moments, so the date tests can state their inputs
 * as clock readings.
 */
#include "walker/criteria.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/file_system.h"
#include "walker/target_paths.h"
#include "walker_test_support.h"

namespace vellora::walker {
namespace {

using platform::systemFileSystem;
using testing::u16;

class CriteriaTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { testing::useSystemCaseTables(); }
};

struct PrefixCase {
    const char16_t* text;
    bool recursive;
    int minLevel;
    int maxLevel;
};

// Runs one ParsePathInfo call per table row, each starting from the same flag and levels.
class PrefixTest : public ::testing::TestWithParam<PrefixCase> {
  protected:
    static void SetUpTestSuite() { testing::useSystemCaseTables(); }
};

// Starting settings: not recursive, levels 1 to 7.
TEST_P(PrefixTest, OverridesRecursionAndLevels) {
    const auto& c = GetParam();
    bool recursive = false;
    std::uint16_t minL = 1, maxL = 7;
    // Every row names the same folder, so only the flag and the two levels differ between cases.
    std::u16string folder = ParsePathInfo(c.text, recursive, minL, maxL, systemFileSystem());
    EXPECT_EQ(folder, u"\\\\srv\\docs\\");
    EXPECT_EQ(recursive, c.recursive);
    EXPECT_EQ(minL, c.minLevel);
    EXPECT_EQ(maxL, c.maxLevel);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrefixTest,
    ::testing::Values(
        PrefixCase{u"\\\\srv\\docs", false, 1, 7}, PrefixCase{u"2-5>\\\\srv\\docs\\", true, 2, 5},
        PrefixCase{u"3>\\\\srv\\docs\\", true, 0, 3}, PrefixCase{u">\\\\srv\\docs\\", true, 1, 7},
        PrefixCase{u"<\\\\srv\\docs\\", false, 1, 7}, PrefixCase{u"x>\\\\srv\\docs", true, 0, 7},
        PrefixCase{u"-3>\\\\srv\\docs", true, 1, 3}, PrefixCase{u" 4 - >\\\\srv\\docs", true, 4, 7},
        PrefixCase{u"2--1>\\\\srv\\docs", true, 2, 65535},
        PrefixCase{u"2-70000>//srv/docs/", true, 2, 70000 % 65536},
        PrefixCase{u"  smb://srv/docs  ", false, 1, 7}));

// Relative paths resolve against the working folder. Dot and dot-dot steps and doubled slashes
// fold away, and a trailing slash is added. Only the returned folder is checked here; r, a and b
// are just out-parameters.
TEST_F(CriteriaTest, LocalPathsBecomeFullAndEndInSlash) {
    bool r = true;
    std::uint16_t a = 0, b = 0;
    auto cwd = u16(std::filesystem::current_path().string());
    EXPECT_EQ(ParsePathInfo(u"sub/./x/../y", r, a, b, systemFileSystem()), cwd + u"/sub/y/");
    EXPECT_EQ(ParsePathInfo(u"/data/", r, a, b, systemFileSystem()), u"/data/");
    EXPECT_EQ(ParsePathInfo(u"/data//a", r, a, b, systemFileSystem()), u"/data/a/");
}

TEST_F(CriteriaTest, PathLinesMakeTargets) {
    TFileCriteria files;
    files.setMinLevel(2);
    files.setMaxLevel(4);
    files.Paths().Add(u"\\\\server1\\docs\\");
    files.Paths().Add(u"   ");
    files.Paths().Add(u"\\\\SERVER1\\Docs\\");        // same folder, other case of a-z
    files.Paths().Add(u"<\\\\server1\\docs\\*.txt");  // same folder again, its own mask and flag
    files.Paths().Add(u"/data/Data");                 // last component is a mask
    files.Paths().Add(u"/data/data/");
    TTargetPaths& t = files.GetTargetPaths(systemFileSystem());
    // Six lines make three targets. The blank line is dropped. The two UNC spellings that differ
    // only in a-z case and the masked < line merge into the first target, which gathers *.* and
    // *.txt. /data/Data splits into the folder /data/ and the mask Data.
    ASSERT_EQ(t.count(), 3u);
    EXPECT_EQ(t[0].Folder(), u"\\\\server1\\docs\\");
    EXPECT_EQ(t[0].FileMasks(), (std::vector<std::u16string>{u"*.*", u"*.txt"}));
    EXPECT_FALSE(t[0].recursive());  // the later line wins
    EXPECT_EQ(t[0].MinLevel(), 2);
    // The target's levels come from the criteria's own minimum and maximum, not from the path
    // line.
    EXPECT_EQ(t[0].MaxLevel(), 4);
    EXPECT_EQ(t[1].Folder(), u"/data/");
    EXPECT_EQ(t[1].FileMasks(), (std::vector<std::u16string>{u"Data"}));
    // Local folders differ in case on this disk, so they stay apart.
    EXPECT_EQ(t[2].Folder(), u"/data/data/");
}

TEST_F(CriteriaTest, LocationItemsTakeTheFileNameMasks) {
    TFileCriteria files;
    files.setFileName(u"*.txt;*.doc; *.TXT ;");
    files.setLocation(u"\\\\s\\A;\\\\s\\B; ;\\\\s\\a");
    files.Paths().Add(u"\\\\s\\c\\");
    TTargetPaths& t = files.GetTargetPaths(systemFileSystem());
    // The name list loses its blank item and *.TXT, as a repeat of *.txt. The location list loses
    // its blank item and \\s\a, as a repeat of \\s\A. A and B take the name masks, and the Paths
    // line comes last with the default *.*.
    ASSERT_EQ(t.count(), 3u);
    EXPECT_EQ(t[0].Folder(), u"\\\\s\\A\\");
    EXPECT_EQ(t[1].Folder(), u"\\\\s\\B\\");
    EXPECT_EQ(t[0].FileMasks(), (std::vector<std::u16string>{u"*.txt", u"*.doc"}));
    EXPECT_EQ(t[1].FileMasks(), (std::vector<std::u16string>{u"*.txt", u"*.doc"}));
    EXPECT_EQ(t[2].FileMasks(), (std::vector<std::u16string>{u"*.*"}));
    // Location items are recursive without any prefix.
    EXPECT_TRUE(t[0].recursive());

    TFileCriteria empty;
    // With no paths and no location there are no targets at all.
    EXPECT_EQ(empty.GetTargetPaths(systemFileSystem()).count(), 0u);
}

TEST_F(CriteriaTest, TheTargetCacheFollowsItsSettings) {
    TFileCriteria files;
    files.Paths().Add(u"\\\\s\\a\\");
    files.GetTargetPaths(systemFileSystem());
    // The default maximum is 0, so setting 0 changes nothing and the built targets stay.
    files.setMaxLevel(0);  // same value: kept
    EXPECT_TRUE(files.hasTargetPaths());
    // A different value drops the cached targets, and the next build carries the new maximum.
    files.setMaxLevel(3);
    EXPECT_FALSE(files.hasTargetPaths());
    EXPECT_EQ(files.GetTargetPaths(systemFileSystem())[0].MaxLevel(), 3);
    files.Filters().Add(u"*.tmp");  // filters do not touch it
    EXPECT_TRUE(files.hasTargetPaths());
    // Replacing a path line drops the cache. After the rebuild, clearing the lines drops it again.
    files.Paths().put(0, u"\\\\s\\b\\");
    EXPECT_FALSE(files.hasTargetPaths());
    files.GetTargetPaths(systemFileSystem());
    files.Paths().Clear();
    EXPECT_FALSE(files.hasTargetPaths());
}

TEST_F(CriteriaTest, SplitToListTrimsAndDropsRepeats) {
    // Items are trimmed and empty ones dropped. b is dropped as a repeat of B whatever its case,
    // and the first spelling is kept.
    EXPECT_EQ(SplitToList(u" a ;B;;b; c", u';'), (std::vector<std::u16string>{u"a", u"B", u"c"}));
    EXPECT_TRUE(SplitToList(u" ; ;", u';').empty());
}

TEST_F(CriteriaTest, FiltersFirstThatFiresDecides) {
    TFileCriteria f;
    // With no filters every name passes.
    EXPECT_TRUE(f.Matches(u"/d/", u"x.tmp"));
    f.setFilters({u">*.log", u"*.*"});
    EXPECT_TRUE(f.Matches(u"/d/", u"a.log"));
    // a.log fires >*.log first and is kept. a.txt falls through to *.* and is rejected, so an
    // unprefixed filter rejects what it fires on.
    EXPECT_FALSE(f.Matches(u"/d/", u"a.txt"));
    f.setFilters({u"<*.tmp"});
    EXPECT_FALSE(f.Matches(u"/d/", u"a.tmp"));
    // A < filter rejects too, and a name that fires no filter passes.
    EXPECT_TRUE(f.Matches(u"/d/", u"a.txt"));
    f.setFilters({u"*."});  // names without an extension
    EXPECT_FALSE(f.Matches(u"/d/", u"README"));
    EXPECT_TRUE(f.Matches(u"/d/", u"a.txt"));
    f.setFilters({u"*\\Temp\\*"});  // the whole path is tested
    // The mask is matched against folder plus name, and temp still matches Temp.
    EXPECT_FALSE(f.Matches(u"\\\\s\\x\\temp\\", u"a.txt"));
    EXPECT_TRUE(f.Matches(u"\\\\s\\x\\", u"a.txt"));
}

TEST_F(CriteriaTest, AttributeStatuses) {
    using namespace platform::attr;
    TAttributesCriteria a;
    EXPECT_EQ(a.offAttributes(), 0x16u);
    EXPECT_EQ(a.Hidden(), fsUnset);
    EXPECT_EQ(a.Readonly(), fsIgnore);
    // By default Hidden must be off and Readonly is ignored, and hidden, system and directory
    // entries are all rejected.
    EXPECT_TRUE(a.Matches(kNormal));
    EXPECT_FALSE(a.Matches(kHidden));
    EXPECT_FALSE(a.Matches(kSystem));
    EXPECT_FALSE(a.Matches(kDirectory));

    a.setDirectory(fsAnySet);
    EXPECT_TRUE(a.Matches(kDirectory));
    // With Directory set to AnySet a directory passes with or without the reparse-point flag, but
    // Hidden still has to be off.
    EXPECT_TRUE(a.Matches(kDirectory | kReparsePoint));
    EXPECT_FALSE(a.Matches(kDirectory | kHidden));
    EXPECT_FALSE(a.Matches(kNormal));

    a.setReadonly(fsSet);
    a.setArchive(fsAnyUnset);
    a.setVirtual(fsSet);
    // Set statuses gather into onAttributes and AnyUnset ones into anyOffAttributes. Archive is
    // the only AnyUnset one here, so an entry with Archive on fails.
    EXPECT_EQ(a.onAttributes(), kReadonly | kVirtual);
    EXPECT_EQ(a.anyOffAttributes(), kArchive);
    EXPECT_FALSE(a.Matches(kDirectory | kReadonly | kVirtual | kArchive));
    EXPECT_TRUE(a.Matches(kDirectory | kReadonly | kVirtual));
    a.setReadonly(fsIgnore);
    EXPECT_EQ(a.Readonly(), fsIgnore);
    // Going back to ignore takes Readonly out of the required set again.
    EXPECT_EQ(a.onAttributes(), kVirtual);

    a.Clear();
    EXPECT_EQ(a.Hidden(), fsIgnore);
    // Clear makes Hidden ignored and lets a hidden system directory pass.
    EXPECT_TRUE(a.Matches(kHidden | kSystem | kDirectory));
}

TEST_F(CriteriaTest, SizeBoundsAreInclusive) {
    TSizeCriteria s;
    EXPECT_TRUE(s.Matches(0));
    // With no bounds, 0 bytes and 1 TiB both pass.
    EXPECT_TRUE(s.Matches(1LL << 40));
    s.setMin(10);
    s.setMax(10);
    EXPECT_TRUE(s.Matches(10));
    EXPECT_FALSE(s.Matches(9));
    EXPECT_FALSE(s.Matches(11));
}

// File time of a UTC calendar moment.
std::uint64_t fileTime(int y, int mo, int d, int h, int mi, int s = 0) {
    // days from civil (1970-based), then shifted to 1601
    y -= mo <= 2;
    // January and February count as months 10 and 11 of the year before. Worked for 1970-01-01: y
    // is 1969, era 4, yoe 369, doy 306, doe 135080, so days = 584388 + 135080 - 719468 = 0. The
    // result is then just the 1601-to-1970 gap.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long long days = era * 146097LL + doe - 719468;
    const long long secs = days * 86400 + h * 3600 + mi * 60 + s;
    // File times count 100-nanosecond ticks, hence the factor of 10,000,000 after the shift in
    // seconds.
    return static_cast<std::uint64_t>((secs + 11644473600LL) * 10000000LL);
}

TEST_F(CriteriaTest, FileTimeToLocalDateTimeUsesTheOffset) {
    // 2024-01-15 11:00 UTC, shown with the summer offset +1 h: 12:00 local.
    TDateTime v = FileTimeToLocalDateTime(fileTime(2024, 1, 15, 11, 0), 3600);
    // 11:00 UTC plus the 3600-second offset is noon, half a day past 45306.
    EXPECT_DOUBLE_EQ(std::trunc(v), 45306);  // 2024-01-15
    EXPECT_NEAR(v - std::trunc(v), 0.5, 1e-9);
    // 1899-12-30 at midnight is day zero.
    EXPECT_DOUBLE_EQ(FileTimeToLocalDateTime(fileTime(1899, 12, 30, 0, 0), 0), 0.0);
    // Before 1899-12-30 the fraction counts away from the day: 1899-12-29 06:00 is -1.25.
    EXPECT_DOUBLE_EQ(FileTimeToLocalDateTime(fileTime(1899, 12, 29, 6, 0), 0), -1.25);
    // milliseconds are kept, finer parts dropped
    EXPECT_DOUBLE_EQ(FileTimeToLocalDateTime(fileTime(1900, 1, 1, 0, 0) + 12'345, 0),
                     2 + 1.0 / 86'400'000);
}

TEST_F(CriteriaTest, DateTimeBounds) {
    const TDateTime day = 45306;  // a date at midnight
    const TDateTime lastMinute = day + (23 * 60 + 59) / 1440.0;
    // The cases show that the second argument bounds from above and the third from below. A bound
    // with no fraction covers its whole day.
    EXPECT_TRUE(isDateTimeInRange(lastMinute, day, 0));  // a date alone: the whole day
    EXPECT_FALSE(isDateTimeInRange(day + 1 + 0.01, day, 0));
    // A bound below 1 is a time of day, compared on whatever date the value has.
    EXPECT_FALSE(isDateTimeInRange(day + 7 / 24.0 + 59 / 1440.0, 0, 8 / 24.0));  // 07:59 vs 08:00
    EXPECT_TRUE(isDateTimeInRange(day - 300 + 8 / 24.0, 0, 8 / 24.0));           // any day, 08:00
    EXPECT_TRUE(isDateTimeInRange(day + 0.5, day + 0.5, day + 0.5));  // full stamps, inclusive
    EXPECT_FALSE(isDateTimeInRange(day + 0.5, day + 0.25, 0));
    // Zero bounds mean no bound.
    EXPECT_TRUE(isDateTimeInRange(day, 0, 0));

    TDateTimeCriteria t;
    t.setCreatedBefore(day);
    // created 2024-01-15 22:59 UTC = 23:59 at +1 h: accepted; at +2 h it is the next day
    EXPECT_TRUE(t.Matches(fileTime(2024, 1, 15, 22, 59), 0, 0, 3600));
    EXPECT_FALSE(t.Matches(fileTime(2024, 1, 15, 22, 59), 0, 0, 7200));
    t.setCreatedBefore(0);
    t.setAccessedAfter(8 / 24.0);
    // The third stamp is the access time. The zero stamps pass because their bounds are unset.
    EXPECT_FALSE(t.Matches(0, 0, fileTime(2024, 3, 1, 7, 59), 0));
    EXPECT_TRUE(t.Matches(0, 0, fileTime(2024, 3, 1, 8, 0), 0));
}

TEST_F(CriteriaTest, AssignCopiesAndRefusesOtherClasses) {
    TSearchCriteria a;
    a.Files().Paths().Add(u"\\\\s\\x\\");
    a.Files().setMinLevel(2);
    a.Attributes().setDirectory(fsAnySet);
    a.Size().setMax(5);
    a.Content().setPhrase(u"кот");
    a.Content().setOptions({csoWholeWord});
    TSearchCriteria b;
    b.Assign(a);
    EXPECT_EQ(b.Files().Paths().items(), a.Files().Paths().items());
    EXPECT_EQ(b.Files().MinLevel(), 2);
    EXPECT_EQ(b.Attributes().Directory(), fsAnySet);
    EXPECT_EQ(b.Size().Max(), 5);
    // Assign carries the phrase's encoded variants as well as the text.
    EXPECT_EQ(b.Content().phraseVariants().Ansi, "\xEA\xEE\xF2");  // windows-1251
    EXPECT_EQ(b.Content().phraseVariants().Utf8, "кот");
    EXPECT_TRUE(b.Content().Options().contains(csoWholeWord));

    TSizeCriteria size;
    // Assigning from another criteria class throws EConvertError and leaves the target as it was.
    EXPECT_THROW(b.Files().Assign(size), EConvertError);
    EXPECT_EQ(b.Files().MinLevel(), 2);

    b.Clear();
    EXPECT_EQ(b.Files().Paths().count(), 0u);
    // Clear turns Subfolders back on.
    EXPECT_TRUE(b.Files().Subfolders());
    EXPECT_EQ(b.Attributes().Directory(), fsIgnore);
    EXPECT_TRUE(b.Content().Phrase().empty());
}

TEST_F(CriteriaTest, WholeTestRunsCheapPartsFirst) {
    TSearchCriteria c;
    c.Attributes().setDirectory(fsAnySet);
    c.Content().setPhrase(u"x");  // the folder cannot be opened as a file: no content match
    MatchEnvironment env{&systemFileSystem(), 0};
    platform::FindData fd;
    fd.name = u"sub";
    fd.attributes = platform::attr::kNormal;
    // A file fails on its attributes before its content is read.
    EXPECT_FALSE(c.Matches(env, u"/nonexistent/", fd));
    fd.attributes = platform::attr::kDirectory;
    // The directory passes its attributes, but /nonexistent/sub cannot be read, so the content
    // test fails it.
    EXPECT_FALSE(c.Matches(env, u"/nonexistent/", fd));
    c.Content().setPhrase(u"");
    // An empty phrase passes without any reading.
    EXPECT_TRUE(c.Matches(env, u"/nonexistent/", fd));
    c.Size().setMin(1);
    EXPECT_FALSE(c.Matches(env, u"/nonexistent/", fd));
    // sizeHigh holds the upper 32 bits, so 1 there means 2^32 bytes, which meets the minimum of 1.
    fd.sizeHigh = 1;  // 4 GiB
    EXPECT_TRUE(c.Matches(env, u"/nonexistent/", fd));
}

}  // namespace
}  // namespace vellora::walker
