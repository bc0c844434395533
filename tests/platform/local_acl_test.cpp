// The POSIX ACL backend on real folders whose ACLs are set with setfacl.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/utf.h"
#include "platform/file_system.h"
#include "platform/folder_security.h"
#include "platform/posix/local_acl_security.h"
#include "support/temp_dir.h"

namespace vellora::platform {
namespace {

namespace fs = std::filesystem;

common::Sid sid(const char* text) {
    return *common::parseSid(text);
}

struct Entry {
    std::string sid;
    std::uint8_t flags;
    std::uint32_t mask;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << e.sid << " flags " << int(e.flags) << " mask 0x" << std::hex << e.mask << std::dec;
}

class LocalAcl : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v setfacl >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "setfacl missing";
        dir_ = temp_.path();
        folder_ = dir_ / "f";
        fs::create_directory(folder_);
        // Owner daemon (uid 1), owning group adm (gid 4) when we may hand them out.
        owner_ = geteuid() == 0 ? 1 : geteuid();
        group_ = geteuid() == 0 ? 4 : getegid();
        if (geteuid() == 0) sh("chown 1:4 '" + folder_.string() + "'");
        sh("chmod 750 '" + folder_.string() + "'");
        if (std::system(("setfacl -m u:root:r '" + folder_.string() + "' 2>/dev/null").c_str()) !=
            0)
            GTEST_SKIP() << "file system without ACLs";
        sh("setfacl -b '" + folder_.string() + "'");
    }
    static void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
    void setfacl(const std::string& args) { sh("setfacl " + args + " '" + folder_.string() + "'"); }

    // The entries read by path. The walk reads the folder through the opening its parent's
    // listing made: that read must give the same.
    std::vector<Entry> read() {
        std::vector<Entry> byPath =
            entriesOf(security_.readDacl(common::fromUtf8(folder_.string() + "/")), "by path");
        if (auto listing = openFromParent()) {
            auto listed = security_.readListed(*listing);
            EXPECT_TRUE(listed);
            if (listed) {
                EXPECT_EQ(entriesOf(std::move(*listed), "through the listing"), byPath);
            }
        }
        return byPath;
    }
    // The folder as the walk opens it; nothing when the folder may not be listed.
    std::unique_ptr<DirectoryListing> openFromParent() {
        auto parent = systemFileSystem().openListing(common::fromUtf8(dir_.string() + "/"));
        EXPECT_TRUE(parent);
        FindData e;
        while (parent && parent->next(e))
            if (e.name == u"f") return parent->openEntry();
        return nullptr;
    }
    std::vector<Entry> entriesOf(DaclRead r, const char* how) {
        SCOPED_TRACE(how);
        EXPECT_EQ(r.status, DaclStatus::Entries);
        std::vector<Entry> out;
        for (const auto& e : r.entries) {
            EXPECT_TRUE(e.has_value());
            if (!e) continue;
            EXPECT_EQ(e->type, 0);
            out.push_back({common::toUtf8(*common::sidToString(e->sid)), e->flags, e->mask});
        }
        return out;
    }
    std::string user(unsigned id) const { return "S-1-22-1-" + std::to_string(id); }
    std::string group(unsigned id) const { return "S-1-22-2-" + std::to_string(id); }

    posix::LocalAclSecurity security_;
    vellora::testing::TempDir temp_{"vellora-acl"};
    fs::path dir_, folder_;
    unsigned owner_ = 0, group_ = 0;
};

TEST_F(LocalAcl, ModeBitsWithoutExtendedAcl) {
    EXPECT_EQ(read(),
              (std::vector<Entry>{
                  {user(owner_), 0, 0x1F01FF}, {group(group_), 0, 0x1200A9}, {"S-1-1-0", 0, 0}}));
    sh("chmod 624 '" + folder_.string() + "'");
    EXPECT_EQ(read(), (std::vector<Entry>{{user(owner_), 0, 0x12019F},
                                          {group(group_), 0, 0x120116},
                                          {"S-1-1-0", 0, 0x120089}}));
    sh("chmod 111 '" + folder_.string() + "'");
    EXPECT_EQ(read()[0].mask, 0x1200A0u);
}

TEST_F(LocalAcl, NamedEntriesAreLimitedByTheMask) {
    // daemon rwx and users rwx, but the mask allows r-x: named entries and the owning group
    // (rwx here) are cut to r-x; the owner and other are not.
    setfacl("-m u::rwx,u:daemon:rwx,g::rwx,g:users:rwx,m::r-x,o::r--");
    EXPECT_EQ(read(), (std::vector<Entry>{{user(owner_), 0, 0x1F01FF},
                                          {"S-1-22-1-1", 0, 0x1200A9},
                                          {group(group_), 0, 0x1200A9},
                                          {"S-1-22-2-100", 0, 0x1200A9},
                                          {"S-1-1-0", 0, 0x120089}}));
    // A mask of nothing leaves named users and groups with no rights at all.
    setfacl("-m m::---");
    auto entries = read();
    EXPECT_EQ(entries[1].mask, 0u);
    EXPECT_EQ(entries[2].mask, 0u);
    EXPECT_EQ(entries[0].mask, 0x1F01FFu);
}

TEST_F(LocalAcl, DefaultAclFollowsAsInheritOnlyEntries) {
    setfacl("-m u:daemon:r-x -d -m u::rwx,u:daemon:rw-,g::r-x,g:adm:rwx,m::rwx,o::---");
    auto entries = read();
    ASSERT_EQ(entries.size(), 9u);  // 4 of the ACL (its mask is no entry) and 5 of the default ACL
    EXPECT_EQ(std::vector<Entry>(entries.begin() + 4, entries.end()),
              (std::vector<Entry>{{"S-1-3-0", 0x0B, 0x1F01FF},
                                  {"S-1-22-1-1", 0x0B, 0x12019F},
                                  {"S-1-3-1", 0x0B, 0x1200A9},
                                  {"S-1-22-2-4", 0x0B, 0x1F01FF},
                                  {"S-1-1-0", 0x0B, 0}}));
}

TEST_F(LocalAcl, MissingFolderFailsTheQuery) {
    EXPECT_EQ(security_.readDacl(common::fromUtf8((dir_ / "missing").string() + "/")).status,
              DaclStatus::QueryFailed);
    EXPECT_EQ(security_.readDacl(u"").status, DaclStatus::QueryFailed);
}

// The walk hands on a folder whose name is no UTF-8 with its bytes kept; its ACL must be read from
// those same bytes.
TEST_F(LocalAcl, FolderWhoseNameIsNoUtf8) {
    const std::string odd = "caf\xE9";
    fs::create_directory(dir_ / odd);
    auto listing = systemFileSystem().openListing(common::fromUtf8(dir_.string() + "/"));
    ASSERT_TRUE(listing);
    FindData e;
    std::u16string name;
    while (listing->next(e))
        if (e.name.size() == 4 && e.name.substr(0, 3) == u"caf") name = e.name;
    ASSERT_EQ(name.size(), 4u);
    EXPECT_EQ(security_.readDacl(common::fromUtf8(dir_.string() + "/") + name + u"/").status,
              DaclStatus::Entries);
}

TEST_F(LocalAcl, FactoryKeepsLocalPathsLocal) {
    auto security = makeFolderSecurity();
    EXPECT_EQ(security->readDacl(common::fromUtf8(folder_.string() + "/")).status,
              DaclStatus::Entries);
    // The root with its separator appended names no server.
    EXPECT_EQ(security->readDacl(u"//").status, DaclStatus::Entries);
    auto listing = openFromParent();
    ASSERT_TRUE(listing);
    ASSERT_TRUE(security->readListed(*listing));
    EXPECT_EQ(security->readListed(*listing)->status, DaclStatus::Entries);
    auto n = security->lookupAccount(u"", sid("S-1-1-0"));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->name, u"Everyone");
}

TEST(LocalNames, UnixAccountsAndWellKnownSids) {
    posix::LocalAclSecurity security;
    auto name = [&](const char* s) -> std::optional<std::pair<std::u16string, std::u16string>> {
        auto n = security.lookupAccount(u"", sid(s));
        if (!n) return std::nullopt;
        return std::make_pair(n->domain, n->name);
    };
    using P = std::pair<std::u16string, std::u16string>;
    EXPECT_EQ(name("S-1-22-1-0"), (P{u"Unix User", u"root"}));
    EXPECT_EQ(name("S-1-22-1-1"), (P{u"Unix User", u"daemon"}));
    EXPECT_EQ(name("S-1-22-2-4"), (P{u"Unix Group", u"adm"}));
    EXPECT_EQ(name("S-1-1-0"), (P{u"", u"Everyone"}));
    EXPECT_EQ(name("S-1-3-0"), (P{u"", u"CREATOR OWNER"}));
    EXPECT_EQ(name("S-1-3-1"), (P{u"", u"CREATOR GROUP"}));
    EXPECT_EQ(name("S-1-5-18"), (P{u"NT AUTHORITY", u"SYSTEM"}));
    EXPECT_EQ(name("S-1-5-32-544"), (P{u"BUILTIN", u"Administrators"}));
    // Ids without an account, and SIDs this computer does not know, have no name.
    EXPECT_FALSE(name("S-1-22-1-3999999"));
    EXPECT_FALSE(name("S-1-22-2-3999999"));
    EXPECT_FALSE(name("S-1-5-21-1-2-3-500"));
    EXPECT_FALSE(name("S-1-22-1"));
}

TEST(LocalRights, RwxBits) {
    const std::pair<unsigned, std::uint32_t> table[] = {
        {0, 0},        {4, 0x120089}, {2, 0x120116}, {1, 0x1200A0},
        {5, 0x1200A9}, {6, 0x12019F}, {3, 0x1201B6}, {7, 0x1F01FF},
    };
    for (auto [bits, mask] : table)
        EXPECT_EQ(posix::LocalAclSecurity::rightsOf(bits), mask) << bits;
}

}  // namespace
}  // namespace vellora::platform
