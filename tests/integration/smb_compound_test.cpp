// Our own SMB2 reads against the test domain's real server: every folder of the tree share gives
// through them exactly what libsmbclient gives (entries, attributes, times, file ids, descriptor
// entries and owner, the server's names of the accounts); a folder the user may not open is
// refused, a print share's root and a missing folder are not there, and a server that never answers
// has timed out, as the library words them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/utf.h"
#include "lab_fixture.h"
#include "platform/file_system.h"
#include "platform/posix/error_text.h"
#include "platform/posix/file_system_parts.h"
#include "platform/posix/smb_binary_descriptor.h"
#include "platform/posix/smb_compound_reads.h"
#include "platform/posix/smb_context.h"
#include "platform/posix/smb_security.h"
#include "support/scan_process.h"
#include "support/temp_dir.h"

namespace {

using namespace vellora;
using namespace vellora::platform;
using namespace vellora::platform::posix;

std::vector<FindData> everyEntry(DirectoryListing& listing) {
    std::vector<FindData> out;
    FindData e;
    while (listing.next(e)) out.push_back(e);
    return out;
}

// The descriptor text as libsmbclient reads it: numeric ("system.nt_sec_desc.*") or with the
// server's names ("system.nt_sec_desc.*+").
std::string libraryDescriptor(const std::string& url, const char* form = "system.nt_sec_desc.*") {
    SmbCall call;
    std::vector<char> buf(64 * 1024, '\0');
    const int rc = smbc_getFunctionGetxattr(call.context())(call.context(), url.c_str(), form,
                                                            buf.data(), buf.size() - 1);
    return rc < 0 ? std::string() : std::string(buf.data());
}

std::string shown(const std::optional<AccountName>& name) {
    return name ? common::toUtf8(name->domain) + "|" + common::toUtf8(name->name) : "(none)";
}

TEST(SmbCompound, EveryFolderOfTheTreeShareReadsAsTheLibraryReadsIt) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    const std::string host = f.get("LAB_DC_HOST");
    const std::string share = f.get("LAB_TREE_SHARE");
    const std::string unreadable = f.get("LAB_TREE_UNREADABLE");
    std::vector<std::string> folders = {""};
    for (const auto& folder : f.list("LAB_TREE_FOLDERS"))
        if (folder.rfind(unreadable, 0) != 0) folders.push_back(folder);

    const CompoundCounts before = compoundCounts();
    std::size_t unnamed = 0;
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder);
        const std::u16string path = common::fromUtf8(lab::uncPath(host, share, folder));

        // A first read lets the server note the access: a folder without a stored creation time
        // has one made from its times, the access time among them, which a first read may move.
        openSmbListing(path);
        std::u16string ended = u"?";
        auto ours = compoundListing(path, ended);
        EXPECT_EQ(ended, u"");
        auto library = openSmbListing(path);
        ASSERT_TRUE(ours);
        ASSERT_TRUE(library);
        const auto a = everyEntry(*ours);
        const auto b = everyEntry(*library);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            SCOPED_TRACE(common::toUtf8(b[i].name));
            EXPECT_EQ(a[i].name, b[i].name);
            EXPECT_EQ(a[i].attributes, b[i].attributes);
            EXPECT_EQ(a[i].creationTime, b[i].creationTime);
            // Ours came first, and a read may still touch the access time.
            EXPECT_LE(a[i].lastAccessTime, b[i].lastAccessTime);
            EXPECT_EQ(a[i].lastWriteTime, b[i].lastWriteTime);
            EXPECT_EQ(a[i].sizeLow, b[i].sizeLow);
            EXPECT_EQ(a[i].sizeHigh, b[i].sizeHigh);
        }
        ASSERT_TRUE(ours->identity().known);
        EXPECT_EQ(ours->identity().file, library->identity().file);

        const auto bytes = compoundDescriptor(path, ended);
        ASSERT_TRUE(bytes);
        const auto parsed = parseBinaryDescriptor(*bytes);
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(parsed->daclPresent);
        const std::string text = libraryDescriptor(lab::smbUrl(host, share, folder));
        const auto entries = parseNumericDescriptor(text);
        ASSERT_TRUE(entries) << text;
        ASSERT_EQ(parsed->entries.size(), entries->size());
        for (std::size_t i = 0; i < entries->size(); ++i) {
            EXPECT_EQ(parsed->entries[i].sid, (*entries)[i].sid);
            EXPECT_EQ(parsed->entries[i].type, (*entries)[i].type);
            EXPECT_EQ(parsed->entries[i].flags, (*entries)[i].flags);
            EXPECT_EQ(parsed->entries[i].mask, (*entries)[i].mask);
        }
        EXPECT_EQ(parsed->owner, ownerOfNumericDescriptor(text));

        // Every SID named as the server's named form names it; one it cannot name, not at all.
        std::vector<common::Sid> sids;
        for (const auto& e : parsed->entries) sids.push_back(e.sid);
        const auto ourNames = compoundNames(path, sids);
        ASSERT_TRUE(ourNames);
        const auto named = parseNamedDescriptor(
            libraryDescriptor(lab::smbUrl(host, share, folder), "system.nt_sec_desc.*+"));
        ASSERT_TRUE(named);
        ASSERT_EQ(named->size(), sids.size());
        for (std::size_t i = 0; i < sids.size(); ++i) {
            const auto ours = (*ourNames)[i] ? accountFromNamed(*(*ourNames)[i]) : std::nullopt;
            EXPECT_EQ(shown(ours), shown(accountFromNamed((*named)[i].who)));
            if (!ours) ++unnamed;
        }
    }
    // The tree's orphaned SIDs are among them.
    EXPECT_GE(unnamed, 2u);
    const CompoundCounts after = compoundCounts();
    EXPECT_EQ(after.compound - before.compound, 3 * folders.size());
    EXPECT_EQ(after.leftToLibrary, before.leftToLibrary);
}

TEST(SmbCompound, ARefusalAPrintShareOrASilentServerIsFinalAndTheRestIsLeftToTheLibrary) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    const std::u16string denied = common::fromUtf8(
        lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE"), f.get("LAB_TREE_UNREADABLE")));
    const std::u16string missing = common::fromUtf8(
        lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE"), "no such folder"));
    // By its address: a name other tests of this program have met already may be remembered as
    // silent, and left to the library.
    const std::u16string stalled =
        common::fromUtf8(lab::uncPath(f.get("LAB_STALLED_ADDR"), "share"));

    // Refused: what the library says of it, without asking the library.
    CompoundCounts before = compoundCounts();
    std::u16string ended;
    EXPECT_FALSE(compoundListing(denied, ended));
    EXPECT_EQ(ended, errorText(EACCES));
    ended.clear();
    EXPECT_FALSE(compoundDescriptor(denied, ended));
    EXPECT_EQ(ended, errorText(EACCES));
    EXPECT_EQ(compoundCounts().final - before.final, 2u);
    EXPECT_EQ(compoundCounts().leftToLibrary, before.leftToLibrary);
    std::u16string error;
    EXPECT_FALSE(platform::systemFileSystem().openListing(denied, &error));
    EXPECT_EQ(error, errorText(EACCES));
    std::u16string libraryError;
    EXPECT_FALSE(openSmbListing(denied, &libraryError));
    EXPECT_EQ(libraryError, error);
    SmbSecurity security;
    EXPECT_EQ(security.readDacl(denied).error, error);

    // A print share's root opens and lists nothing: the library says it does not exist, and so
    // does our client, without asking the library.
    const std::u16string printer =
        common::fromUtf8(lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_PRINTER_SHARE")));
    before = compoundCounts();
    ended.clear();
    EXPECT_FALSE(compoundListing(printer, ended));
    EXPECT_EQ(ended, errorText(ENOENT));
    EXPECT_EQ(compoundCounts().final - before.final, 1u);
    EXPECT_EQ(compoundCounts().leftToLibrary, before.leftToLibrary);
    error.clear();
    EXPECT_FALSE(platform::systemFileSystem().openListing(printer, &error));
    libraryError.clear();
    EXPECT_FALSE(openSmbListing(printer, &libraryError));
    EXPECT_EQ(libraryError, error);
    EXPECT_EQ(error, errorText(ENOENT));

    // A server that takes the connection and never answers: timed out, once; its next reads for
    // a while fail at once the same way, without another wait. A folder that is not there is
    // not there, as the library would say, without asking the library.
    before = compoundCounts();
    ended.clear();
    EXPECT_FALSE(compoundListing(stalled, ended));
    EXPECT_EQ(ended, errorText(ETIMEDOUT));
    const auto again = std::chrono::steady_clock::now();
    ended.clear();
    EXPECT_FALSE(compoundDescriptor(stalled, ended));
    EXPECT_EQ(ended, errorText(ETIMEDOUT));
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::seconds(2));
    ended.clear();
    EXPECT_FALSE(compoundDescriptor(missing, ended));
    EXPECT_EQ(ended, errorText(ENOENT));
    EXPECT_EQ(compoundCounts().final - before.final, 3u);
    EXPECT_EQ(compoundCounts().leftToLibrary, before.leftToLibrary);
}

// Links back to a folder the walk is in, read through several connections at once (the walk's
// readers borrow whichever is free): each is entered once, as through the library. A share's
// folders carry one volume whichever connection reads them; a tree id differs from one
// connection to another, and a walk that took it for the volume went round the links for ever.
// A look-up of many SIDs: sent in parts, and answers longer than one RPC fragment read on from
// the pipe and joined, all through our own client; each SID named as a look-up of it alone names
// it.
TEST(SmbCompound, ALookUpOfManySidsIsOursWhateverItsLength) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    const std::u16string root =
        common::fromUtf8(lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE")));
    const auto domain = common::parseSid(f.get("LAB_DOMAIN_SID"));
    ASSERT_TRUE(domain);
    // The domain's accounts and groups, and the builtin groups, each more than once: named,
    // they answer with several thousand bytes.
    std::vector<common::Sid> sids;
    for (int round = 0; round < 3; ++round) {
        for (std::uint32_t rid = 495; rid < 530; ++rid) {
            common::Sid sid = *domain;
            sid.subAuthorities.push_back(rid);
            sids.push_back(std::move(sid));
        }
        for (std::uint32_t rid = 544; rid < 582; ++rid)
            sids.push_back(common::Sid{1, 5, {32, rid}});
    }
    const CompoundCounts before = compoundCounts();
    const auto all = compoundNames(root, sids);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), sids.size());
    EXPECT_EQ(compoundCounts().leftToLibrary, before.leftToLibrary);
    std::size_t named = 0;
    for (std::size_t i = 0; i < sids.size(); ++i) {
        const auto one = compoundNames(root, {sids[i]});
        ASSERT_TRUE(one);
        EXPECT_EQ((*all)[i], (*one)[0]) << i;
        if ((*all)[i]) ++named;
    }
    // Administrator, Guest, krbtgt and the domain's groups at least.
    EXPECT_GE(named, 8u);
}

TEST(SmbCompound, ALinkBackToAFolderOnTheWalkIsNotEnteredAgain) {
    LAB_REQUIRED();
    const lab::Fixture& f = lab::fixture();
    const char* labDir = std::getenv("VELLORA_LAB_DIR");
    ASSERT_TRUE(labDir);
    const std::string name = "loop-probe-" + std::to_string(getpid());
    const std::filesystem::path root =
        std::filesystem::path(labDir) / "shares" / f.get("LAB_TREE_SHARE") / name;
    struct Removed {
        std::filesystem::path path;
        ~Removed() { std::filesystem::remove_all(path); }
    } removed{root};
    constexpr int kBranches = 12;
    for (int i = 0; i < kBranches; ++i) {
        const auto inner = root / ("f" + std::to_string(i)) / "g";
        std::filesystem::create_directories(inner);
        std::filesystem::create_directory_symlink("../..", inner / "up");
    }
    const std::string unc = lab::uncPath(f.get("LAB_DC_HOST"), f.get("LAB_TREE_SHARE"), name);

    vellora::testing::TempDir io("vellora-smb-loop");
    const auto ours = vellora::testing::runScan({"--depth", "0", unc}, io.path());
    const std::string ourRows = ours.out;
    const auto library = vellora::testing::runScan({"--depth", "0", unc}, io.path(),
                                                   [] { setenv("VELLORA_SMB_COMPOUND", "0", 1); });
    EXPECT_EQ(ours.status, 0) << ours.err;
    std::set<std::string> folders;
    for (const auto& line : vellora::testing::lines(ourRows))
        folders.insert(line.substr(0, line.find('\t')));
    // The probe, and each branch's folder, its inner folder and the link (listed, not entered).
    EXPECT_EQ(folders.size(), 1u + 3u * kBranches);
    EXPECT_EQ(ourRows, library.out);
}

}  // namespace
