/*
 * Tests the local file system layer on real folders inside a temporary directory. Listings are
 * checked for the Windows-style attributes, sizes and times they report, for rewinding, for the
 * identity of the folder they read, and for refusing folders they cannot open. Further tests cover
 * path normalization by fullPath, reading and seeking in opened files, and cifsShareForm, which
 * maps a path under a CIFS or SMB mount to its share form using mount table text. The fixture's
 * listAll gathers one listing, with details loaded, into a map keyed by name.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "common/utf.h"
#include "platform/posix/file_system_parts.h"
#include "support/temp_dir.h"

namespace {

using namespace vellora::platform;
namespace common = vellora::common;
namespace fs = std::filesystem;

class LocalFileSystemTest : public ::testing::Test {
  protected:
    // dir_ is declared before root_, so the temporary directory exists before this initializer
    // reads its path.
    LocalFileSystemTest() : root_(dir_.path().string()) {}

    // loadDetails runs on each entry before it is copied, so the map holds what it adds as well as
    // what next gave. A name seen twice keeps its last copy. A refused listing gives an empty map
    // plus a failed expectation.
    std::map<std::u16string, FindData> listAll(const std::string& folder) {
        auto listing = systemFileSystem().openListing(common::fromUtf8(folder));
        EXPECT_TRUE(listing);
        std::map<std::u16string, FindData> out;
        if (!listing) return out;
        FindData e;
        while (listing->next(e)) {
            listing->loadDetails(e);
            out[e.name] = e;
        }
        return out;
    }

    vellora::testing::TempDir dir_{"vellora-fs"};
    std::string root_;
};

TEST_F(LocalFileSystemTest, EntriesCarryWindowsAttributesTimesAndSize) {
    fs::create_directory(root_ + "/dir");
    fs::create_directory(root_ + "/.hidden");
    std::ofstream(root_ + "/file.txt") << std::string(5000, 'x');
    fs::create_directory_symlink(root_ + "/dir", root_ + "/link");
    fs::create_symlink(root_ + "/nowhere", root_ + "/dangling");
    // utimensat takes the access time first and the write time second; the 500 ns in the write
    // time shows up below as 5 units of 100 ns.
    struct timespec times[2] = {{1'000'000'000, 0}, {1'700'000'000, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root_ + "/file.txt").c_str(), times, 0), 0);

    auto all = listAll(root_ + "/");
    // The seven names are ".", "..", "dir", ".hidden", "file.txt", "link" and "dangling".
    ASSERT_EQ(all.size(), 7u);  // with "." and ".."
    // A leading dot counts as hidden: "." and ".hidden" carry kHidden, "dir" does not.
    EXPECT_EQ(all[u"."].attributes, attr::kHidden | attr::kDirectory);
    EXPECT_EQ(all[u"dir"].attributes, attr::kDirectory);
    EXPECT_EQ(all[u".hidden"].attributes, attr::kHidden | attr::kDirectory);
    // A link is never a folder: a walk neither reports nor follows it.
    EXPECT_EQ(all[u"link"].attributes, attr::kReparsePoint);
    // The target of "dangling" does not exist, yet it is still listed as a reparse point, so the
    // listing does not need to reach a link's target.
    EXPECT_EQ(all[u"dangling"].attributes, attr::kReparsePoint);
    const FindData& f = all[u"file.txt"];
    EXPECT_EQ(f.attributes, attr::kNormal);
    EXPECT_EQ(f.sizeLow, 5000u);
    EXPECT_EQ(f.sizeHigh, 0u);
    // A folder reports size 0.
    EXPECT_EQ(all[u"dir"].sizeLow, 0u);
    // 100 ns units since 1601
    EXPECT_EQ(f.lastWriteTime, (1'700'000'000ull + 11'644'473'600ull) * 10'000'000ull + 5);
    // Access time traced: (1,000,000,000 s + 11,644,473,600 s from 1601 to 1970) × 10,000,000
    // units per second, with no sub-second part to add.
    EXPECT_EQ(f.lastAccessTime, (1'000'000'000ull + 11'644'473'600ull) * 10'000'000ull);
    // Only presence is checked, with no exact value.
    EXPECT_NE(f.creationTime, 0u);
}

TEST_F(LocalFileSystemTest, ListingRewindsAndKnowsItsFolder) {
    fs::create_directory(root_ + "/a");
    auto listing = systemFileSystem().openListing(common::fromUtf8(root_ + "/a/"));
    ASSERT_TRUE(listing);
    FindData e;
    int first = 0, second = 0;
    while (listing->next(e)) ++first;
    std::ofstream(root_ + "/a/new") << "x";
    listing->rewind();
    while (listing->next(e)) ++second;
    // Both passes include "." and "..": 2 entries at first, then 3 once "new" exists.
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 3);  // a pass after rewind sees the folder as it is now

    struct stat st;
    ASSERT_EQ(stat((root_ + "/a").c_str(), &st), 0);
    // The identity must name the listed folder itself, matched against the inode stat gives for
    // it.
    FileIdentity id = listing->identity();
    EXPECT_TRUE(id.known);
    EXPECT_EQ(id.file, st.st_ino);
    fs::create_directory_symlink(root_ + "/a", root_ + "/alias");
    // Opening the folder through a link gives an equal identity, so identity follows the folder
    // reached, not the path spelled.
    EXPECT_EQ(systemFileSystem().openListing(common::fromUtf8(root_ + "/alias"))->identity(), id);
}

// Each refusal gives no listing: a missing folder, a plain file with a trailing separator, an
// empty path and a folder without read rights.
TEST_F(LocalFileSystemTest, RefusedListingsGiveNothing) {
    EXPECT_FALSE(systemFileSystem().openListing(common::fromUtf8(root_ + "/missing/")));
    std::ofstream(root_ + "/plain") << "x";
    EXPECT_FALSE(systemFileSystem().openListing(common::fromUtf8(root_ + "/plain/")));
    EXPECT_FALSE(systemFileSystem().openListing(u""));
    // The permission case is skipped for root, whose access mode 0 does not stop.
    if (geteuid() != 0) {
        fs::create_directory(root_ + "/closed");
        chmod((root_ + "/closed").c_str(), 0);
        EXPECT_FALSE(systemFileSystem().openListing(common::fromUtf8(root_ + "/closed/")));
        // The rights are given back after the check.
        chmod((root_ + "/closed").c_str(), 0700);
    }
}

TEST_F(LocalFileSystemTest, AFolderWithoutSubfoldersIsToldOnlyWhereLinkCountsSayIt) {
    // Files, a link to a folder and an empty folder hold no subfolder; a hidden subfolder counts.
    fs::create_directories(root_ + "/empty");
    fs::create_directories(root_ + "/files");
    std::ofstream(root_ + "/files/a") << "x";
    fs::create_directory_symlink(root_ + "/empty", root_ + "/files/link");
    fs::create_directories(root_ + "/hidden/.sub");
    struct {
        const char* folder;
        bool none;
    } const cases[] = {{"/empty/", true}, {"/files/", true}, {"/hidden/", false}, {"/", false}};
    // Link counts are trusted on the file systems that keep them (ext4, tmpfs, xfs) only.
    struct statfs where;
    ASSERT_EQ(statfs(root_.c_str(), &where), 0);
    const auto type = static_cast<unsigned long>(where.f_type);
    // Where counted is false, holdsNoSubfolders must answer false for every case.
    const bool counted = type == 0xEF53 || type == 0x01021994 || type == 0x58465342;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto listing = systemFileSystem().openListing(common::fromUtf8(root_ + c.folder));
        ASSERT_TRUE(listing);
        // Traced: "/" holds the folders empty, files and hidden, so it is false; "/files/" holds
        // only a file and a link, so it is true when counted.
        EXPECT_EQ(listing->holdsNoSubfolders(), counted && c.none);
    }
}

TEST_F(LocalFileSystemTest, AFolderLongerThanOneReadIsListedWholeAndAgainAfterRewind) {
    // 2,000 names of 100 bytes take several reads of the listing's buffer; a small folder takes
    // one. Every entry comes once, however the reads end.
    for (int count : {3, 2000}) {
        SCOPED_TRACE(count);
        const std::string folder = root_ + "/f" + std::to_string(count);
        fs::create_directory(folder);
        for (int i = 0; i < count; ++i) {
            std::string name = std::to_string(i);
            // Padding keeps each name distinct and exactly 100 bytes: "17" becomes "17" followed
            // by 98 'x'.
            name.resize(100, 'x');
            // Odd indices make folders and even ones make files, so both kinds cross the read
            // boundaries.
            if (i % 2)
                fs::create_directory(folder + "/" + name);
            else
                std::ofstream(folder + "/" + name) << "x";
        }
        auto listing = systemFileSystem().openListing(common::fromUtf8(folder));
        ASSERT_TRUE(listing);
        for (int pass = 0; pass < 2; ++pass) {
            std::set<std::u16string> names;
            FindData e;
            int seen = 0;
            while (listing->next(e)) {
                ++seen;
                names.insert(e.name);
            }
            EXPECT_EQ(seen, count + 2);  // "." and ".." too
            // A set as large as the count proves that no name was reported twice.
            EXPECT_EQ(names.size(), static_cast<std::size_t>(count + 2));
            // Rewinding at the end of each pass makes the second pass start from the first entry.
            listing->rewind();
        }
    }
}

TEST_F(LocalFileSystemTest, NamesThatAreNoUtf8RoundTrip) {
    const std::string odd = "caf\xE9";  // Latin-1 bytes on disk
    fs::create_directory(root_ + "/" + odd);
    std::ofstream(root_ + "/" + odd + "/inner") << "x";
    auto listing = systemFileSystem().openListing(common::fromUtf8(root_ + "/"));
    ASSERT_TRUE(listing);
    FindData e;
    std::u16string name;
    while (listing->next(e))
        if (e.name.size() == 4 && e.name.substr(0, 3) == u"caf") name = e.name;
    ASSERT_EQ(name.size(), 4u);
    std::u16string folder = common::fromUtf8(root_ + "/") + name + u"/";
    auto inner = systemFileSystem().openListing(folder);
    ASSERT_TRUE(inner);
    EXPECT_TRUE(systemFileSystem().openForReading(folder + u"inner"));
}

TEST_F(LocalFileSystemTest, FullPaths) {
    const FileSystem& s = systemFileSystem();
    const std::u16string cwd = common::fromUtf8(fs::current_path().string());
    // A relative path is joined to the working directory, and its trailing separator is kept.
    EXPECT_EQ(s.fullPath(u"x/y/"), cwd + u"/x/y/");
    EXPECT_EQ(s.fullPath(u"./x/../z"), cwd + u"/z");
    EXPECT_EQ(s.fullPath(u"/a//b/./c/"), u"/a/b/c/");
    // ".." above the root stays at the root.
    EXPECT_EQ(s.fullPath(u"/.."), u"/");
    // A leading double slash becomes the backslash share form, and the trailing separator is kept.
    EXPECT_EQ(s.fullPath(u"//srv/share/dir/"), u"\\\\srv\\share\\dir\\");
    EXPECT_EQ(s.fullPath(u"smb://srv/share"), u"\\\\srv\\share");
    EXPECT_EQ(s.fullPath(u"\\\\srv\\share\\"), u"\\\\srv\\share\\");
    // An empty path gives no result.
    EXPECT_FALSE(s.fullPath(u""));
    // Links are left as written.
    fs::create_directory(root_ + "/real");
    fs::create_directory_symlink(root_ + "/real", root_ + "/link");
    EXPECT_EQ(s.fullPath(common::fromUtf8(root_ + "/link/")), common::fromUtf8(root_ + "/link/"));
}

TEST_F(LocalFileSystemTest, ReadingAndSeeking) {
    std::ofstream(root_ + "/data") << "0123456789";
    auto f = systemFileSystem().openForReading(common::fromUtf8(root_ + "/data"));
    ASSERT_TRUE(f);
    char buf[16] = {};
    // Traced: read 4 leaves the position at 4, seekBy(-2) moves it to 2, read 3 gives "234",
    // seekTo(8) leaves only "89", and the next read gives 0 at the end.
    EXPECT_EQ(f->read(buf, 4), 4);
    EXPECT_TRUE(f->seekBy(-2));
    EXPECT_EQ(f->read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_TRUE(f->seekTo(8));
    EXPECT_EQ(f->read(buf, 16), 2);
    EXPECT_EQ(f->read(buf, 16), 0);
    EXPECT_FALSE(systemFileSystem().openForReading(common::fromUtf8(root_ + "/missing")));
    // A folder is not opened as a readable file.
    EXPECT_FALSE(systemFileSystem().openForReading(common::fromUtf8(root_)));
}

}  // namespace

namespace {

// Each table line follows the mount-info layout: the mount point comes before " - ", and the type
// and source come after it. "\040" encodes a space.
TEST(CifsMounts, PathsOnAShareMountTakeTheSharesForm) {
    using vellora::platform::posix::cifsShareForm;
    const std::string table =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:50 / /mnt/docs rw,relatime shared:20 - cifs //srv1/docs rw,vers=3.1.1\n"
        "41 22 0:51 / /mnt/my\\040share rw,relatime - smb3 //srv2/Team\\040Share/sub rw\n"
        "42 40 0:52 / /mnt/docs/deeper rw - cifs \\\\srv3\\other rw\n";
    // The part of the path below the mount point is appended to the source.
    EXPECT_EQ(cifsShareForm("/mnt/docs/a/b/", table), "//srv1/docs/a/b/");
    EXPECT_EQ(cifsShareForm("/mnt/docs", table), "//srv1/docs");
    EXPECT_EQ(cifsShareForm("/mnt/docs/deeper/x", table),
              "//srv3/other/x");  // the longest mount wins
    // A source that already names a subfolder keeps it, and escaped spaces are decoded in both the
    // mount point and the source.
    EXPECT_EQ(cifsShareForm("/mnt/my share/", table), "//srv2/Team Share/sub/");
    // The mount point must end at a separator, so "/mnt/docsx" is not under "/mnt/docs".
    EXPECT_FALSE(cifsShareForm("/mnt/docsx/a", table));
    // The ext4 root mount covers this path but is no share, so there is no result.
    EXPECT_FALSE(cifsShareForm("/home/user", table));
}

TEST(CifsMounts, SourcesThatNameNoServerAreNoShare) {
    using vellora::platform::posix::cifsShareForm;
    for (const char* source :
         {"x", "/", "//", "\\\\", "///srv/share", "/srv/share", "//\\000srv/share"}) {
        SCOPED_TRACE(source);
        const std::string table =
            std::string("40 22 0:50 / /mnt/odd rw - cifs ") + source + " rw\n";
        EXPECT_FALSE(cifsShareForm("/mnt/odd/dir", table));
    }
    // A backslash source is a share like its slash spelling.
    EXPECT_EQ(
        cifsShareForm("/mnt/odd/dir", "40 22 0:50 / /mnt/odd rw - cifs \\134\\134srv\\134s rw\n"),
        "//srv/s/dir");
}

}  // namespace
