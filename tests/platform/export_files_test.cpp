// Exported files on disk: written whole or not at all, and read back by readers that are not the
// program's own (Python's csv module, openpyxl, the workbook's XML).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/output_file.h"
#include "platform/utf.h"
#include "platform/workbook_writer.h"
#include "results/csv_export.h"
#include "results/workbook_export.h"
#include "support/python_json.h"

namespace {

using namespace vellora;
namespace fs = std::filesystem;
using Row = std::vector<std::u16string>;
using vellora::testing::pythonJson;

class TableRows final : public results::ExportRows {
  public:
    std::vector<Row> rows;
    std::size_t rowCount() const override { return rows.size(); }
    std::u16string_view cell(std::size_t row, int column) const override {
        const Row& r = rows[row];
        return static_cast<std::size_t>(column) < r.size() ? std::u16string_view(r[column])
                                                           : std::u16string_view();
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the Python reader prints for a file.
std::string readBack(const char* mode, const fs::path& file) {
    const fs::path script = fs::path(__FILE__).parent_path() / "../support/read_export.py";
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' " + mode + " '" + file.string() + "'";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        EXPECT_EQ(::pclose(p), 0) << command;
    }
    return out;
}

class ExportFiles : public ::testing::Test {
  protected:
    ExportFiles() {
        std::string pattern = (fs::temp_directory_path() / "vellora-export-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
    }
    ~ExportFiles() override { fs::remove_all(root_); }

    std::u16string path(const std::string& name) const {
        return platform::fromUtf8((root_ / name).string());
    }
    // Every name in the folder: no temporary file may stay behind.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root_))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path root_;
};

TEST_F(ExportFiles, OutputFileReplacesTheTargetOnlyAtCommit) {
    std::ofstream(root_ / "m.csv") << "previous";
    fs::permissions(root_ / "m.csv", fs::perms(0640));
    std::u16string error;
    auto file = platform::createOutputFile(path("m.csv"), error);
    ASSERT_TRUE(file) << platform::toUtf8(error);
    ASSERT_TRUE(file->write("new bytes", 9));
    EXPECT_EQ(slurp(root_ / "m.csv"), "previous");
    EXPECT_EQ(names(), std::vector<std::string>{"m.csv"});  // staged without a name
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(slurp(root_ / "m.csv"), "new bytes");
    EXPECT_EQ(fs::status(root_ / "m.csv").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(names(), std::vector<std::string>{"m.csv"});

    // Abandoned: the old file stays, the temporary one goes.
    file = platform::createOutputFile(path("m.csv"), error);
    ASSERT_TRUE(file);
    file->write("half", 4);
    file.reset();
    EXPECT_EQ(slurp(root_ / "m.csv"), "new bytes");
    EXPECT_EQ(names(), std::vector<std::string>{"m.csv"});

    // A signal handler's clean-up.
    file = platform::createOutputFile(path("m.csv"), error);
    platform::removePendingOutputFiles();
    EXPECT_EQ(names(), std::vector<std::string>{"m.csv"});
}

TEST_F(ExportFiles, TargetsThatCannotBeWrittenGiveTheSystemsReason) {
    std::ofstream(root_ / "plain") << "x";
    fs::create_directory(root_ / "folder");
    struct Case {
        std::string name, reason;
    } cases[] = {{"missing/m.csv", "No such file or directory"},
                 {"plain/m.csv", "Not a directory"},
                 {"folder", "Is a directory"}};
    for (const Case& c : cases) {
        std::u16string error;
        EXPECT_FALSE(platform::createOutputFile(path(c.name), error)) << c.name;
        EXPECT_EQ(platform::toUtf8(error), c.reason);
        error.clear();
        EXPECT_FALSE(platform::createWorkbook(path(c.name), error)) << c.name;
        EXPECT_EQ(platform::toUtf8(error), c.reason);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"folder", "plain"}));
}

TEST_F(ExportFiles, AWriteThatFailsHalfWayKeepsThePreviousFile) {
    std::ofstream(root_ / "m.csv") << "previous";
    // Files of this process may grow to 100 kB (as on a full disk, the write fails).
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 100000;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::u16string error;
    auto file = platform::createOutputFile(path("m.csv"), error);
    ASSERT_TRUE(file);
    const std::string chunk(70000, 'x');
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i) ok = file->write(chunk.data(), chunk.size());
    ok = ok && file->commit();
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    EXPECT_EQ(platform::toUtf8(file->error()), "File too large");
    file.reset();
    EXPECT_EQ(slurp(root_ / "m.csv"), "previous");
    EXPECT_EQ(names(), std::vector<std::string>{"m.csv"});
}

const std::vector<Row> kTable = {
    {u"\\\\dc1\\tree\\Smith, John\\", u"VLAB\\Finance", u"Разрешено", u"Изменение", u"Да"},
    {u"\\\\dc1\\tree\\say \"hi\"\\", u"VLAB\\bob", u"Запрещено", u"Запись", u"Нет"},
    {u"\\\\dc1\\tree\\line\r\nbreak\\", u"ошибка доступа к папке"},
    {u"C:\\lf\nonly\\", u"=1+2", u"Другое"},
    {u"\"quoted\"", u"a,\"b\",c", u"0012", u"1e5", u"TRUE"},
    {u"  blanks  ", u"_x0041_", u"tab\there", u"ctl\x01\x1f", u"\U0001F600 Ж"},
};

// A row as the CSV holds it: in the displayed order, with formulas' apostrophes.
Row padded(const Row& r, const std::array<int, 5>& order) {
    Row out;
    for (int c : order) {
        std::u16string text = static_cast<std::size_t>(c) < r.size() ? r[c] : u"";
        if (!text.empty() && std::u16string_view(u"=+-@").find(text[0]) != std::u16string::npos)
            text.insert(0, 1, u'\'');
        out.push_back(text);
    }
    return out;
}

TEST_F(ExportFiles, CsvReadsBackExactlyWithPythonsCsvModule) {
    TableRows table;
    table.rows = kTable;
    const std::array<int, 5> order{2, 0, 1, 3, 4};  // "Тип доступа" dragged to the front
    std::u16string error;
    auto file = platform::createOutputFile(path("m.csv"), error);
    ASSERT_TRUE(file);
    ASSERT_TRUE(results::WriteCsv(*file, table, order));
    ASSERT_TRUE(file->commit());
    std::vector<Row> expected{
        padded(Row(results::kColumnCaptions.begin(), results::kColumnCaptions.end()), order)};
    for (const Row& r : kTable) expected.push_back(padded(r, order));
    EXPECT_EQ(readBack("csv", root_ / "m.csv"), pythonJson(expected));
}

TEST_F(ExportFiles, WorkbookCellsReadBackAsTextWithOpenpyxl) {
    TableRows table;
    table.rows = kTable;
    table.rows.push_back({std::u16string(40000, u'x'), u"cut to a cell's length"});
    std::ofstream(root_ / "m.xlsx") << "previous";
    std::u16string error;
    auto book = platform::createWorkbook(path("m.xlsx"), error);
    ASSERT_TRUE(book) << platform::toUtf8(error);
    ASSERT_TRUE(results::WriteWorkbook(*book, table)) << platform::toUtf8(book->error());
    EXPECT_EQ(names(), std::vector<std::string>{"m.xlsx"});

    // Rows as openpyxl gives them: [type, value] per cell, "s" for text, null for an empty cell.
    std::string expected = "[{\"name\": " + pythonJson(u"Лист1") + ", \"rows\": [";
    std::vector<Row> rows{Row(results::kColumnCaptions.begin(), results::kColumnCaptions.end())};
    rows.insert(rows.end(), table.rows.begin(), table.rows.end());
    rows.back()[0].resize(platform::WorkbookWriter::kMaxCellChars);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        expected += i ? ", [" : "[";
        for (int c = 0; c < 5; ++c) {
            const std::u16string text =
                static_cast<std::size_t>(c) < rows[i].size() ? rows[i][c] : u"";
            expected += (c ? ", " : "") + (text.empty() ? std::string("[\"n\", null]")
                                                        : "[\"s\", " + pythonJson(text) + "]");
        }
        expected += "]";
    }
    expected += "]}]";
    // A long text would fill the screen: compared apart from the rest.
    const std::string got = readBack("xlsx", root_ / "m.xlsx");
    const std::string cell = "[\"s\", " + pythonJson(rows.back()[0]) + "]";
    const auto at = got.find(cell);
    ASSERT_NE(at, std::string::npos) << "no cell of 32,767 characters";
    ASSERT_NE(expected.find(cell), std::string::npos);
    EXPECT_EQ(std::string(got).replace(at, cell.size(), "LONG"),
              std::string(expected).replace(expected.find(cell), cell.size(), "LONG"));
}

TEST_F(ExportFiles, AnAbandonedWorkbookLeavesNothing) {
    std::ofstream(root_ / "m.xlsx") << "previous";
    std::u16string error;
    auto book = platform::createWorkbook(path("m.xlsx"), error);
    ASSERT_TRUE(book);
    ASSERT_TRUE(book->addSheet(u"Лист1"));
    ASSERT_TRUE(book->appendRow(std::array<std::u16string_view, 1>{u"x"}));
    book.reset();
    EXPECT_EQ(slurp(root_ / "m.xlsx"), "previous");
    EXPECT_EQ(names(), std::vector<std::string>{"m.xlsx"});
}

TEST_F(ExportFiles, RowsBeyondOneSheetGoOnOverTheNextWithTheCaptions) {
    // One row more than two sheets hold besides their captions.
    const std::size_t perSheet = platform::WorkbookWriter::kMaxSheetRows - 1;
    std::u16string error;
    auto book = platform::createWorkbook(path("big.xlsx"), error);
    ASSERT_TRUE(book);
    results::WorkbookRowWriter writer(*book);
    std::array<std::u16string_view, 1> texts;
    std::u16string text;
    for (std::size_t i = 1; i <= 2 * perSheet + 1; ++i) {
        text = u"r" + platform::fromUtf8(std::to_string(i));
        texts[0] = text;
        ASSERT_TRUE(writer.writeRow(texts));
    }
    ASSERT_TRUE(writer.finish()) << platform::toUtf8(book->error());
    const auto sheet = [](const char16_t* name, std::size_t rows, std::size_t second,
                          std::size_t last) {
        return "{\"name\": " + pythonJson(name) + ", \"rows\": " + std::to_string(rows) +
               ", \"first\": " + pythonJson(u"Папка") + ", \"second\": \"r" +
               std::to_string(second) + "\", \"last\": \"r" + std::to_string(last) +
               "\", \"types\": [\"inlineStr\"]}";
    };
    EXPECT_EQ(readBack("sheets", root_ / "big.xlsx"),
              "[" + sheet(u"Лист1", perSheet + 1, 1, perSheet) + ", " +
                  sheet(u"Лист2", perSheet + 1, perSheet + 1, 2 * perSheet) + ", " +
                  sheet(u"Лист3", 2, 2 * perSheet + 1, 2 * perSheet + 1) + "]");
}

}  // namespace
