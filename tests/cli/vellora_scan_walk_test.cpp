// vellora-scan walking below its roots (--depth), run as a program on folder trees made by the
// test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scan_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using vellora::testing::slurp;

class VelloraScanWalk : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directory(dir_ / "io"); }

    pid_t start(const std::vector<std::string>& args) {
        return vellora::testing::startScan(args, dir_ / "io" / "out", dir_ / "io" / "err");
    }
    int finish(pid_t pid) { return vellora::testing::waitScan(pid); }
    std::string out() const { return slurp(dir_ / "io" / "out"); }
    std::string err() const { return slurp(dir_ / "io" / "err"); }

    // Folders below the test's directory, "/" between levels, all with the same mode.
    void make(std::initializer_list<std::string> relatives) {
        for (const auto& r : relatives) {
            fs::path p = dir_;
            for (const auto& part : fs::path(r)) {
                p /= part;
                mkdir(p.c_str(), 0750);
            }
        }
    }
    std::string path(const std::string& relative) const { return (dir_ / relative).string(); }

    // Rows per folder, the folder relative to the test's directory without its last "/".
    std::map<std::string, int> rowsPerFolder(const std::string& text) const {
        std::map<std::string, int> out;
        std::istringstream lines(text);
        std::string line;
        const std::string base = dir_.string() + "/";
        while (std::getline(lines, line)) {
            std::string folder = line.substr(0, line.find('\t'));
            if (folder.rfind(base, 0) == 0) folder.erase(0, base.size());
            if (!folder.empty() && folder.back() == '/') folder.pop_back();
            ++out[folder];
        }
        return out;
    }
    // The number of the last "Папок обработано: " line; 0 when there is none.
    static std::size_t lastCount(const std::string& err) {
        const std::string prefix = "Папок обработано: ";
        const std::size_t at = err.rfind(prefix);
        return at == std::string::npos ? 0 : std::stoul(err.substr(at + prefix.size()));
    }
    static std::vector<std::string> keys(const std::map<std::string, int>& m) {
        std::vector<std::string> k;
        for (const auto& [key, n] : m) k.push_back(key);
        return k;
    }

    vellora::testing::TempDir temp_{"vellora-cli-walk"};
    const fs::path& dir_ = temp_.path();
};

TEST_F(VelloraScanWalk, DepthTableOverATreeWithHiddenFolders) {
    make({"root/A/A1/A1x/A1xy", "root/A/A2", "root/.h/H1/H2", "root/B/.h2/H3", "root/B/B1/B1x"});
    using V = std::vector<std::string>;
    const struct {
        const char* depth;
        V folders;  // sorted
    } cases[] = {
        {"1", {"root", "root/A", "root/B"}},
        {"2", {"root", "root/A", "root/A/A1", "root/A/A2", "root/B", "root/B/B1"}},
        {"3",
         {"root", "root/A", "root/A/A1", "root/A/A1/A1x", "root/A/A2", "root/B", "root/B/B1",
          "root/B/B1/B1x"}},
        {"0",
         {"root", "root/A", "root/A/A1", "root/A/A1/A1x", "root/A/A1/A1x/A1xy", "root/A/A2",
          "root/B", "root/B/B1", "root/B/B1/B1x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--depth ") + c.depth);
        EXPECT_EQ(finish(start({"--depth", c.depth, path("root")})), 0);
        const auto rows = rowsPerFolder(out());
        EXPECT_EQ(keys(rows), c.folders);
        // Every folder has the same mode, so the same rows.
        for (const auto& [folder, n] : rows) EXPECT_EQ(n, rows.at("root")) << folder;
        const std::string e = err();
        EXPECT_EQ(e.substr(0, e.find('\n')), "Статус: работаем...");
        const std::string done = "Статус: завершено!\n";
        ASSERT_GE(e.size(), done.size());
        EXPECT_EQ(e.substr(e.size() - done.size()), done);
        // The last count shown is every folder read.
        EXPECT_EQ(lastCount(e), c.folders.size());
    }
}

TEST_F(VelloraScanWalk, RootsWithDoubledOrTrailingSlashesWalkLikeThePlainFolder) {
    make({"tree/A/A1", "tree/B"});
    const std::string tree = path("tree");
    // The root row keeps the text as typed plus "/"; the walked folders are spelled plainly.
    const struct {
        std::string typed;
        std::string rootRow;
    } cases[] = {{tree, tree + "/"}, {tree + "/", tree + "//"}, {tree + "//", tree + "///"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(finish(start({"--depth", "2", c.typed})), 0);
        std::set<std::string> folders;
        std::istringstream lines(out());
        for (std::string line; std::getline(lines, line);)
            folders.insert(line.substr(0, line.find('\t')));
        EXPECT_EQ(folders,
                  (std::set<std::string>{c.rootRow, tree + "/A/", tree + "/A/A1/", tree + "/B/"}));
    }
    // "/" is the local root, not a server: its row is "//", its subfolders are walked.
    EXPECT_EQ(finish(start({"--depth", "1", "/"})), 0) << err();
    const std::string o = out();
    EXPECT_EQ(o.rfind("//\t", 0), 0u) << o.substr(0, 200);
    for (const char* sub : {"\n/usr/\t", "\n/etc/\t"})
        EXPECT_NE(o.find(sub), std::string::npos) << sub;
    EXPECT_EQ(o.find("\tошибка"), std::string::npos);
}

TEST_F(VelloraScanWalk, OutputIsTheSameForAnyNumberOfReaders) {
    // Folders whose ACLs differ (named users and groups, a default ACL; a folder without
    // subfolders too, which the walk does not list), one the walk cannot list, a name that is no
    // UTF-8, a hidden tree, a folder with more subfolders than the walk holds open; rows and
    // status lines byte for byte.
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 8; ++b)
            make({"tree/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c"});
    for (int w = 0; w < 600; ++w) make({"tree/wide/w" + std::to_string(w)});
    make({"tree/.hidden/x", "tree/a1/locked/inside", "tree/a2/b3/\xff\xfe"});
    const std::pair<const char*, const char*> acls[] = {{"u:daemon:rx", "tree/a0"},
                                                        {"g:adm:rwx", "tree/a3/b1"},
                                                        {"d:u:bin:r", "tree/a4"},
                                                        {"u:bin:rwx", "tree/a2/b5/c"}};
    for (const auto& [entry, folder] : acls) {
        const std::string cmd =
            std::string("setfacl -m ") + entry + " '" + path(folder) + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "no setfacl or no ACLs here";
    }
    // Nobody may list it, root neither when the test runs without that right.
    chmod((dir_ / "tree/a1/locked").c_str(), 0);
    std::string reference, referenceErr;
    for (const char* readers : {"0", "1", "3", "8"}) {
        SCOPED_TRACE(std::string("--readers ") + readers);
        EXPECT_EQ(finish(start({"--readers", readers, "--depth", "0", path("tree")})), 0) << err();
        if (reference.empty()) {
            reference = out();
            referenceErr = err();
            EXPECT_GT(rowsPerFolder(reference).size(), 40u);
            continue;
        }
        EXPECT_EQ(out(), reference);
        EXPECT_EQ(err(), referenceErr);
    }
    chmod((dir_ / "tree/a1/locked").c_str(), 0755);
}

TEST_F(VelloraScanWalk, InterruptDuringTheWalkExits2AfterTheFolderInProgress) {
    // 20 x 20 x 20: 8,420 folders one to three levels below the root.
    for (int a = 0; a < 20; ++a)
        for (int b = 0; b < 20; ++b)
            for (int c = 0; c < 20; ++c)
                make({"big/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" +
                      std::to_string(c)});
    pid_t pid = start({"--verbose", "--depth", "0", path("big")});
    // Once the walk has begun (it counts on from the root's 1), press Ctrl+C.
    const fs::path errFile = dir_ / "io" / "err";
    for (int i = 0; i < 2000 && slurp(errFile).find("Папок обработано: 3\n") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGINT);
    const int status = finish(pid);
    const auto rows = rowsPerFolder(out());
    if (rows.size() == 1 + 20 + 400 + 8000) GTEST_SKIP() << "the walk ended before the interrupt";
    EXPECT_EQ(status, 2);
    EXPECT_GT(rows.size(), 2u);
    // The folder being read when the cancel was seen is read in full.
    for (const auto& [folder, n] : rows) EXPECT_EQ(n, rows.at("big")) << folder;
    const std::string e = err();
    const std::string cancelled = "Статус: отменено!\n";
    ASSERT_GE(e.size(), cancelled.size());
    EXPECT_EQ(e.substr(e.size() - cancelled.size()), cancelled);
    // The last count shown is every folder read.
    EXPECT_EQ(lastCount(e), rows.size());
}

}  // namespace
