// vellora-scan --csv / --xlsx: the matrix of a build in the window's export formats, read back
// with Python's csv module and the workbook's own XML.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/utf.h"
#include "support/python_json.h"
#include "support/scan_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vellora::common::fromUtf8;
using vellora::testing::pythonJson;

using vellora::testing::slurp;

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

class ScanExport : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* d : {"tree", "tree/plain", "tree/Smith, John", "tree/say \"hi\""})
            fs::create_directory(dir_ / d);
    }

    int run(const std::vector<std::string>& args) {
        const auto r = vellora::testing::runScan(args, dir_);
        out_ = r.out;
        err_ = r.err;
        return r.status;
    }
    std::string readBack(const char* mode, const fs::path& file) {
        const fs::path script = fs::path(__FILE__).parent_path() / "../support/read_export.py";
        std::string out;
        if (FILE* p = ::popen(("/usr/bin/python3 " + quoted(script.string()) + " " + mode + " " +
                               quoted(file.string()))
                                  .c_str(),
                              "r")) {
            char buffer[65536];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
                out.append(buffer, n);
            ::pclose(p);
        }
        return out;
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    // Every name in the test's folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The program run directly (no shell) with its files limited to `fileLimit` bytes, as on a
    // disk about to be full; the folder of the test is its working directory.
    int runLimited(const std::vector<std::string>& args, rlim_t fileLimit) {
        const std::string folder = dir_.string();
        const auto r = vellora::testing::runScan(args, dir_, [&] {
            if (::chdir(folder.c_str()) != 0) ::_exit(125);
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
            const struct rlimit limit { fileLimit, fileLimit };
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
        });
        out_ = r.out;
        err_ = r.err;
        return r.status;
    }

    vellora::testing::TempDir temp_{"vellora-cli-export"};
    const fs::path& dir_ = temp_.path();
    std::string out_, err_;
};

TEST_F(ScanExport, FilesHoldTheRowsOfTheBuildInBuildOrder) {
    ASSERT_EQ(run({"--depth", "1", path("tree")}), 0) << err_;
    // The rows as standard output gives them: texts separated by tabs, CR LF.
    std::vector<std::vector<std::u16string>> rows{
        {u"Папка", u"Объект доступа", u"Тип доступа", u"Уровень доступа", u"Наследование"}};
    std::istringstream lines(out_);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::u16string> row;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            row.push_back(fromUtf8(line.substr(start, tab - start)));
        row.push_back(fromUtf8(line.substr(start)));
        row.resize(5);
        rows.push_back(row);
    }
    ASSERT_GT(rows.size(), 4u);

    std::ofstream(dir_ / "m.xlsx") << "previous";
    ASSERT_EQ(run({"--depth", "1", "--no-rows", "--csv", path("m.csv"), "--xlsx=" + path("m.xlsx"),
                   path("tree")}),
              0)
        << err_;
    EXPECT_EQ(out_, "");
    EXPECT_EQ(readBack("csv", dir_ / "m.csv"), pythonJson(rows));
    EXPECT_EQ(readBack("sheets", dir_ / "m.xlsx"),
              "[{\"name\": " + pythonJson(u"Лист1") + ", \"rows\": " + std::to_string(rows.size()) +
                  ", \"first\": " + pythonJson(rows[0][0]) +
                  ", \"second\": " + pythonJson(rows[1][0]) +
                  ", \"last\": " + pythonJson(rows.back()[0]) + ", \"types\": [\"inlineStr\"]}]");

    // Besides the rows on standard output.
    ASSERT_EQ(run({"--depth", "1", "--csv", path("again.csv"), path("tree")}), 0) << err_;
    EXPECT_EQ(slurp(dir_ / "again.csv"), slurp(dir_ / "m.csv"));
    EXPECT_NE(out_, "");
}

TEST_F(ScanExport, AFileThatCannotBeCreatedEndsBeforeTheBuild) {
    std::ofstream(dir_ / "m.csv") << "previous";
    EXPECT_EQ(run({"--csv", path("m.csv"), "--xlsx", path("missing/m.xlsx"), path("tree")}), 73);
    EXPECT_NE(err_.find("cannot create " + (dir_ / "missing/m.xlsx").string() +
                        ": No such file or directory"),
              std::string::npos)
        << err_;
    EXPECT_EQ(out_, "");
    EXPECT_EQ(slurp(dir_ / "m.csv"), "previous");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"err", "m.csv", "out", "tree"}));
}

TEST_F(ScanExport, UsageErrors) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--no-rows", path("tree")},
          {"--csv", path("a"), "--xlsx", path("a"), path("tree")},
          {"--shares", "--csv", path("a"), "server"},
          {"--csv"}}) {
        EXPECT_EQ(run(args), 64) << args.front();
        EXPECT_NE(err_.find("usage:"), std::string::npos) << err_;
    }
}

// Devices, FIFOs and links stay what they are; the bytes go where they lead.
TEST_F(ScanExport, DevicesFifosAndLinksAreWrittenThrough) {
    ASSERT_EQ(run({"--no-rows", "--depth", "1", "--csv", path("plain.csv"), path("tree")}), 0)
        << err_;
    const std::string csv = slurp(dir_ / "plain.csv");
    ASSERT_GT(csv.size(), 100u);

    std::ofstream(dir_ / "real.csv") << "previous";
    fs::create_symlink("real.csv", dir_ / "link.csv");
    EXPECT_EQ(run({"--no-rows", "--depth", "1", "--csv", path("link.csv"), "--xlsx", "/dev/null",
                   path("tree")}),
              0)
        << err_;
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.csv"));
    EXPECT_EQ(slurp(dir_ / "real.csv"), csv);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    EXPECT_EQ(run({"--no-rows", "--depth", "1", "--csv", "/dev/null", path("tree")}), 0) << err_;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    // A FIFO's reader gets the whole file; the FIFO stays.
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = slurp(dir_ / "pipe"); });
    const int status = run({"--no-rows", "--depth", "1", "--csv", path("pipe"), path("tree")});
    reader.join();
    EXPECT_EQ(status, 0) << err_;
    EXPECT_EQ(got, csv);
    EXPECT_TRUE(fs::is_fifo(dir_ / "pipe"));

    // A device that takes nothing: a failed write, and the device stays.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(run({"--no-rows", "--depth", "1", "--csv", "/dev/full", path("tree")}), 74);
        EXPECT_NE(err_.find("cannot write /dev/full: No space left on device"), std::string::npos)
            << err_;
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
    EXPECT_EQ(run({"--no-rows", "--csv", path("tree"), path("tree")}), 73);
    EXPECT_NE(err_.find(": Is a directory"), std::string::npos) << err_;
}

TEST_F(ScanExport, OneFileNamedTwiceIsRefusedBeforeTheBuild) {
    std::ofstream(dir_ / "same.out") << "previous";
    fs::create_symlink("same.out", dir_ / "link.out");
    fs::create_hard_link(dir_ / "same.out", dir_ / "hard.out");
    const std::string same = (dir_ / "same.out").string();
    for (const std::string& other :
         {(dir_ / "." / "same.out").string(), (dir_ / "tree" / ".." / "same.out").string(),
          (dir_ / "link.out").string(), (dir_ / "hard.out").string()}) {
        EXPECT_EQ(run({"--csv", same, "--xlsx", other, path("tree")}), 64) << other;
        EXPECT_NE(err_.find("name the same file"), std::string::npos) << err_;
        EXPECT_EQ(out_, "");  // nothing built
        EXPECT_EQ(slurp(dir_ / "same.out"), "previous");
    }
    // Relative to the working directory, one of them not there yet.
    EXPECT_EQ(runLimited({"--csv", "new.out", "--xlsx", "./new.out", "tree"}, RLIM_INFINITY), 64);
    EXPECT_FALSE(fs::exists(dir_ / "new.out"));
}

// libxlsxwriter reports success over a workbook whose parts it could not write whole (here: its
// files may not pass 200 kB, which the rows' markup does); the program reads the file back.
TEST_F(ScanExport, AWorkbookThatCannotBeWrittenWholeFailsAndKeepsTheOldFile) {
    for (int i = 0; i < 700; ++i) fs::create_directory(dir_ / "tree/plain" / std::to_string(i));
    std::ofstream(dir_ / "m.xlsx") << "previous";
    EXPECT_EQ(runLimited({"--no-rows", "--depth", "0", "--xlsx", "m.xlsx", "tree"}, 200000), 74)
        << err_;
    EXPECT_NE(err_.find("vellora-scan: cannot write m.xlsx: the workbook was not written whole"),
              std::string::npos)
        << err_;
    EXPECT_EQ(slurp(dir_ / "m.xlsx"), "previous");
    EXPECT_EQ(names(), (std::vector<std::string>{"err", "m.xlsx", "out", "tree"}));
    // With room, the same build writes it.
    EXPECT_EQ(runLimited({"--no-rows", "--depth", "0", "--xlsx", "m.xlsx", "tree"}, RLIM_INFINITY),
              0)
        << err_;
    EXPECT_NE(slurp(dir_ / "m.xlsx"), "previous");
}

// A folder named like a formula: an apostrophe in front in the CSV, the text as it is in the
// workbook's text cells.
TEST_F(ScanExport, FieldsThatReadAsFormulasAreGuardedInTheCsvOnly) {
    fs::create_directory(dir_ / "=1+2");
    EXPECT_EQ(
        runLimited({"--no-rows", "--depth", "0", "--csv", "m.csv", "--xlsx", "m.xlsx", "=1+2"},
                   RLIM_INFINITY),
        0)
        << err_;
    const std::string csv = readBack("csv", dir_ / "m.csv");
    EXPECT_NE(csv.find("], [\"'=1+2/\", "), std::string::npos) << csv;
    EXPECT_EQ(csv.find("[\"=1+2/\""), std::string::npos) << csv;
    const std::string sheets = readBack("sheets", dir_ / "m.xlsx");
    EXPECT_NE(sheets.find("\"second\": \"=1+2/\""), std::string::npos) << sheets;
}

}  // namespace
