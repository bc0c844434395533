// vellora-scan --csv / --xlsx: the matrix of a build in the window's export formats, read back
// with Python's csv module and the workbook's own XML.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "support/python_json.h"

namespace {

namespace fs = std::filesystem;
using vellora::platform::fromUtf8;
using vellora::testing::pythonJson;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

class ScanExport : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vellora-cli-export-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        for (const char* d : {"tree", "tree/plain", "tree/Smith, John", "tree/say \"hi\""})
            fs::create_directory(dir_ / d);
    }
    void TearDown() override { fs::remove_all(dir_); }

    int run(const std::string& args) {
        const std::string command = std::string(VELLORA_SCAN_BINARY) + " " + args + " >" +
                                    quoted((dir_ / "out").string()) + " 2>" +
                                    quoted((dir_ / "err").string());
        const int status = std::system(command.c_str());
        out_ = slurp(dir_ / "out");
        err_ = slurp(dir_ / "err");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    std::string path(const char* name) const { return quoted((dir_ / name).string()); }

    fs::path dir_;
    std::string out_, err_;
};

TEST_F(ScanExport, FilesHoldTheRowsOfTheBuildInBuildOrder) {
    ASSERT_EQ(run("--depth 1 " + path("tree")), 0) << err_;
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
    ASSERT_EQ(run("--depth 1 --no-rows --csv " + path("m.csv") + " --xlsx=" + path("m.xlsx") + " " +
                  path("tree")),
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
    ASSERT_EQ(run("--depth 1 --csv " + path("again.csv") + " " + path("tree")), 0) << err_;
    EXPECT_EQ(slurp(dir_ / "again.csv"), slurp(dir_ / "m.csv"));
    EXPECT_NE(out_, "");
}

TEST_F(ScanExport, AFileThatCannotBeCreatedEndsBeforeTheBuild) {
    std::ofstream(dir_ / "m.csv") << "previous";
    EXPECT_EQ(
        run("--csv " + path("m.csv") + " --xlsx " + path("missing/m.xlsx") + " " + path("tree")),
        73);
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
    for (const std::string& args :
         {std::string("--no-rows ") + path("tree"),
          "--csv " + path("a") + " --xlsx " + path("a") + " " + path("tree"),
          "--shares --csv " + path("a") + " server", std::string("--csv")}) {
        EXPECT_EQ(run(args), 64) << args;
        EXPECT_NE(err_.find("usage:"), std::string::npos) << err_;
    }
}

}  // namespace
