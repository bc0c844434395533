// Exported files on disk: written whole or not at all, and read back by readers that are not the
// program's own (Python's csv module, openpyxl, the workbook's XML).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/utf.h"
#include "platform/output_file.h"
#include "platform/posix/replacing_file.h"
#include "platform/posix/workbook_check.h"
#include "platform/workbook_writer.h"
#include "results/csv_export.h"
#include "results/workbook_export.h"
#include "support/python_json.h"
#include "support/temp_dir.h"

namespace {

using namespace vellora;
namespace fs = std::filesystem;
using Row = std::vector<std::u16string>;
using vellora::testing::pythonJson;

// Serves rows to the exporters; a column past a row's end reads as an empty view, so the short
// rows of kTable export empty cells.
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

// Reads the whole file as bytes; on a FIFO it returns only once the writer has closed its end.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the Python reader prints for a file.
std::string readBack(const char* mode, const fs::path& file) {
    // The script is found relative to this source file's path, not the working directory.
    const fs::path script = fs::path(__FILE__).parent_path() / "../support/read_export.py";
    // Both paths are wrapped in single quotes for the shell; the tests below use the modes csv,
    // xlsx and sheets.
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' " + mode + " '" + file.string() + "'";
    std::string out;
    // If popen fails, out stays empty and the comparison with the expected text fails instead.
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        // A non-zero status from the reader fails the test and names the command.
        EXPECT_EQ(::pclose(p), 0) << command;
    }
    return out;
}

class ExportFiles : public ::testing::Test {
  protected:
    // The exporters take UTF-16 paths, so the folder's path is converted.
    std::u16string path(const std::string& name) const {
        return common::fromUtf8((root_ / name).string());
    }
    // Every name in the folder: no temporary file may stay behind.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root_))
            out.push_back(e.path().filename().string());
        // Sorted, so comparisons do not depend on directory order; a hidden staged name starting
        // with a dot sorts before its target.
        std::sort(out.begin(), out.end());
        return out;
    }

    // A CSV of the table written to `name`, and committed.
    bool writeCsv(const std::string& name, const results::ExportRows& rows,
                  std::u16string* why = nullptr) {
        std::u16string error;
        auto file = platform::createOutputFile(path(name), error);
        // commit runs only if every column was written. The error comes from the file once it
        // exists, or else from creation.
        const bool ok = file && results::writeCsv(*file, rows, {0, 1, 2, 3, 4}) && file->commit();
        if (why) *why = file ? file->error() : error;
        return ok;
    }
    bool writeWorkbook(const std::string& name, const results::ExportRows& rows,
                       std::u16string* why = nullptr) {
        std::u16string error;
        auto book = platform::createWorkbook(path(name), error);
        // Unlike writeCsv, there is no commit call here: the result of writeWorkbook alone decides
        // success.
        const bool ok = book && results::writeWorkbook(*book, rows);
        if (why) *why = book ? book->error() : error;
        return ok;
    }

    // temp_ is declared first because root_ binds to its path during construction, and members are
    // initialised in declaration order.
    vellora::testing::TempDir temp_{"vellora-export"};
    const fs::path& root_ = temp_.path();
};

// Every byte a FIFO's reader receives until the writer closes it.
class FifoReader {
  public:
    // Opening a FIFO for reading blocks until a writer opens it, and a blocking open for writing
    // waits for a reader. So the reader runs on its own thread and must start before the export.
    explicit FifoReader(const fs::path& fifo) : thread_([this, fifo] { got_ = slurp(fifo); }) {}
    // Joins the thread, so it must be called once before the reader is destroyed; a std::thread
    // destroyed while still joinable ends the program.
    std::string bytes() {
        thread_.join();
        return got_;
    }

  private:
    // Declared before thread_, so it exists before the thread starts writing to it.
    std::string got_;
    std::thread thread_;
};

TEST_F(ExportFiles, OutputFileReplacesTheTargetOnlyAtCommit) {
    std::ofstream(root_ / "m.csv") << "previous";
    // The unusual mode shows that commit carries the old file's permissions over to the new one.
    fs::permissions(root_ / "m.csv", fs::perms(0640));
    std::u16string error;
    auto file = platform::createOutputFile(path("m.csv"), error);
    ASSERT_TRUE(file) << common::toUtf8(error);
    ASSERT_TRUE(file->write("new bytes", 9));
    // Nothing written reaches the target before commit.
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
    // Called with the file still open; the staged file has no name, so the folder shows no change.
    platform::removePendingOutputFiles();
    EXPECT_EQ(names(), std::vector<std::string>{"m.csv"});
}

TEST_F(ExportFiles, TargetsThatCannotBeWrittenGiveTheSystemsReason) {
    std::ofstream(root_ / "plain") << "x";
    fs::create_directory(root_ / "folder");
    // Each reason is the system's error text, and both exporters report the same text for the same
    // target.
    struct Case {
        std::string name, reason;
    } cases[] = {{"missing/m.csv", "No such file or directory"},
                 {"plain/m.csv", "Not a directory"},
                 {"folder", "Is a directory"}};
    for (const Case& c : cases) {
        std::u16string error;
        EXPECT_FALSE(platform::createOutputFile(path(c.name), error)) << c.name;
        EXPECT_EQ(common::toUtf8(error), c.reason);
        error.clear();
        EXPECT_FALSE(platform::createWorkbook(path(c.name), error)) << c.name;
        EXPECT_EQ(common::toUtf8(error), c.reason);
    }
    // No failed attempt leaves a file behind.
    EXPECT_EQ(names(), (std::vector<std::string>{"folder", "plain"}));
}

TEST_F(ExportFiles, AWriteThatFailsHalfWayKeepsThePreviousFile) {
    std::ofstream(root_ / "m.csv") << "previous";
    // Files of this process may grow to 100 kB (as on a full disk, the write fails).
    struct rlimit old;
    // The old limit is kept so it can be restored as soon as the writes are done.
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 100000;
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of killing the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::u16string error;
    auto file = platform::createOutputFile(path("m.csv"), error);
    ASSERT_TRUE(file);
    // With 70,000-byte chunks, the first write fits in 100,000 bytes and the second crosses the
    // limit, so the loop stops there.
    const std::string chunk(70000, 'x');
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i) ok = file->write(chunk.data(), chunk.size());
    ok = ok && file->commit();
    // Restored before the checks, so the rest of the process writes without the limit.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    EXPECT_EQ(common::toUtf8(file->error()), "File too large");
    file.reset();
    EXPECT_EQ(slurp(root_ / "m.csv"), "previous");
    EXPECT_EQ(names(), std::vector<std::string>{"m.csv"});
}

// Cells chosen to trip up readers: commas, quotes, CR LF and bare LF, a leading "=", numbers and
// booleans that must stay text, blanks at the ends, tabs, control characters and a character
// outside the BMP. Rows 3 and 4 are short.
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
        // Cells past a short row's end become empty strings.
        std::u16string text = static_cast<std::size_t>(c) < r.size() ? r[c] : u"";
        // A text starting with =, +, - or @ gets a leading apostrophe, so "=1+2" is expected as
        // "'=1+2".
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
    ASSERT_TRUE(results::writeCsv(*file, table, order));
    ASSERT_TRUE(file->commit());
    // The caption row goes through the same reordering and apostrophe rule as the data.
    std::vector<Row> expected{
        padded(Row(results::kColumnCaptions.begin(), results::kColumnCaptions.end()), order)};
    for (const Row& r : kTable) expected.push_back(padded(r, order));
    // pythonJson renders the expected rows in the form the script prints, so the comparison is
    // text against text.
    EXPECT_EQ(readBack("csv", root_ / "m.csv"), pythonJson(expected));
}

TEST_F(ExportFiles, WorkbookCellsReadBackAsTextWithOpenpyxl) {
    TableRows table;
    table.rows = kTable;
    // A 40,000-character cell, longer than a cell may hold, checks the cut to kMaxCellChars.
    table.rows.push_back({std::u16string(40000, u'x'), u"cut to a cell's length"});
    std::ofstream(root_ / "m.xlsx") << "previous";
    std::u16string error;
    auto book = platform::createWorkbook(path("m.xlsx"), error);
    ASSERT_TRUE(book) << common::toUtf8(error);
    ASSERT_TRUE(results::writeWorkbook(*book, table)) << common::toUtf8(book->error());
    EXPECT_EQ(names(), std::vector<std::string>{"m.xlsx"});

    // Rows as openpyxl gives them: [type, value] per cell, "s" for text, null for an empty cell.
    std::string expected = "[{\"name\": " + pythonJson(u"Лист1") + ", \"rows\": [";
    std::vector<Row> rows{Row(results::kColumnCaptions.begin(), results::kColumnCaptions.end())};
    rows.insert(rows.end(), table.rows.begin(), table.rows.end());
    // The last row is the long one, and only its first cell is cut.
    rows.back()[0].resize(platform::WorkbookWriter::kMaxCellChars);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        expected += i ? ", [" : "[";
        for (int c = 0; c < 5; ++c) {
            const std::u16string text =
                static_cast<std::size_t>(c) < rows[i].size() ? rows[i][c] : u"";
            // Every row is expected with five cells, so a short row's missing cells come back as
            // empty ones.
            expected += (c ? ", " : "") + (text.empty() ? std::string("[\"n\", null]")
                                                        : "[\"s\", " + pythonJson(text) + "]");
        }
        expected += "]";
    }
    expected += "]}]";
    // A long text would fill the screen: compared apart from the rest.
    const std::string got = readBack("xlsx", root_ / "m.xlsx");
    // The cut cell must appear in both texts. It is then replaced by LONG in each before
    // comparing.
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
    // Destroyed after a sheet and a row were added, without writeWorkbook having finished it.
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
    // Rows are numbered from 1, so each sheet's second and last rows name the data row expected
    // there.
    for (std::size_t i = 1; i <= 2 * perSheet + 1; ++i) {
        text = u"r" + common::fromUtf8(std::to_string(i));
        // texts holds a view into text, so text is refreshed before each call and left unchanged
        // during it.
        texts[0] = text;
        ASSERT_TRUE(writer.writeRow(texts));
    }
    ASSERT_TRUE(writer.finish()) << common::toUtf8(book->error());
    // Each sheet is expected to open with the caption row, to have its first data row at row 2,
    // and to store every cell as an inline string.
    const auto sheet = [](const char16_t* name, std::size_t rows, std::size_t second,
                          std::size_t last) {
        return "{\"name\": " + pythonJson(name) + ", \"rows\": " + std::to_string(rows) +
               ", \"first\": " + pythonJson(u"Папка") + ", \"second\": \"r" +
               std::to_string(second) + "\", \"last\": \"r" + std::to_string(last) +
               "\", \"types\": [\"inlineStr\"]}";
    };
    // The third sheet holds the captions plus the one row that overflowed, two rows in all.
    EXPECT_EQ(readBack("sheets", root_ / "big.xlsx"),
              "[" + sheet(u"Лист1", perSheet + 1, 1, perSheet) + ", " +
                  sheet(u"Лист2", perSheet + 1, perSheet + 1, 2 * perSheet) + ", " +
                  sheet(u"Лист3", 2, 2 * perSheet + 1, 2 * perSheet + 1) + "]");
}

// A device, a FIFO and a link cannot be replaced by a regular file: the bytes go where they
// lead, and each stays what it was.
TEST_F(ExportFiles, DevicesFifosAndLinksAreWrittenThroughNotReplaced) {
    TableRows table;
    table.rows = kTable;
    ASSERT_TRUE(writeCsv("plain.csv", table));
    ASSERT_TRUE(writeWorkbook("plain.xlsx", table));
    // The plain CSV's bytes are the reference for what a FIFO reader must receive.
    const std::string csv = slurp(root_ / "plain.csv");

    std::u16string why;
    for (bool book : {false, true}) {
        EXPECT_TRUE(book ? writeWorkbook("/dev/null", table, &why)
                         : writeCsv("/dev/null", table, &why))
            << common::toUtf8(why);
        // The device is still a character device after the export.
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
    // A device that refuses the bytes is a failed export, not a replaced device.
    if (fs::exists("/dev/full")) {
        // /dev/full refuses every write with ENOSPC, whose text is expected as the reason.
        EXPECT_FALSE(writeCsv("/dev/full", table, &why));
        EXPECT_EQ(common::toUtf8(why), "No space left on device");
        EXPECT_FALSE(writeWorkbook("/dev/full", table, &why));
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }

    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
    {
        FifoReader reader(root_ / "pipe");
        // The reader thread is already waiting on the FIFO when the export opens it.
        ASSERT_TRUE(writeCsv("pipe", table, &why)) << common::toUtf8(why);
        EXPECT_EQ(reader.bytes(), csv);
    }
    {
        FifoReader reader(root_ / "pipe");
        ASSERT_TRUE(writeWorkbook("pipe", table, &why)) << common::toUtf8(why);
        // The workbook bytes from the FIFO are saved to a file so the script can read them.
        std::ofstream(root_ / "piped.xlsx", std::ios::binary) << reader.bytes();
    }
    // Compared through the reader's output rather than byte for byte.
    EXPECT_EQ(readBack("xlsx", root_ / "piped.xlsx"), readBack("xlsx", root_ / "plain.xlsx"));
    EXPECT_TRUE(fs::is_fifo(root_ / "pipe"));

    // Links, relative and through a second link; one that leads nowhere yet makes its file.
    fs::create_directory(root_ / "real");
    std::ofstream(root_ / "real/m.csv") << "previous";
    // link2.csv leads to link.csv and on to real/m.csv, each link relative to its folder;
    // dangling.xlsx leads to a file not yet made.
    fs::create_symlink("real/m.csv", root_ / "link.csv");
    fs::create_symlink("link.csv", root_ / "link2.csv");
    fs::create_symlink("real/new.xlsx", root_ / "dangling.xlsx");
    ASSERT_TRUE(writeCsv("link2.csv", table));
    ASSERT_TRUE(writeWorkbook("dangling.xlsx", table));
    EXPECT_TRUE(fs::is_symlink(root_ / "link.csv"));
    EXPECT_TRUE(fs::is_symlink(root_ / "link2.csv"));
    EXPECT_TRUE(fs::is_symlink(root_ / "dangling.xlsx"));
    EXPECT_EQ(slurp(root_ / "real/m.csv"), csv);
    EXPECT_EQ(readBack("xlsx", root_ / "real/new.xlsx"), readBack("xlsx", root_ / "plain.xlsx"));
    std::vector<std::string> inReal;
    for (const auto& e : fs::directory_iterator(root_ / "real"))
        inReal.push_back(e.path().filename());
    std::sort(inReal.begin(), inReal.end());
    // Only the two targets sit in real, so no staged file was left beside them.
    EXPECT_EQ(inReal, (std::vector<std::string>{"m.csv", "new.xlsx"}));
}

TEST_F(ExportFiles, ASocketIsRefused) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string where = (root_ / "sock").string();
    // The path plus its terminator must fit in sun_path for the memcpy below.
    ASSERT_LT(where.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::u16string error;
    EXPECT_FALSE(platform::createOutputFile(path("sock"), error));
    // The bound socket's path exists but is not a regular file, a device or a FIFO, so creation is
    // refused.
    EXPECT_EQ(common::toUtf8(error), "not a regular file, a device or a FIFO");
    EXPECT_FALSE(platform::createWorkbook(path("sock"), error));
    // The socket is left in place.
    EXPECT_TRUE(fs::is_socket(root_ / "sock"));
    ::close(s);
}

TEST_F(ExportFiles, SameOutputFileSeesThroughSpellingsLinksAndHardLinks) {
    fs::create_directory(root_ / "sub");
    std::ofstream(root_ / "a.out") << "x";
    fs::create_symlink("a.out", root_ / "link");
    // hard shares a.out's file, while link points to it by name.
    fs::create_hard_link(root_ / "a.out", root_ / "hard");
    const std::string a = (root_ / "a.out").string();
    struct Case {
        std::string other;
        bool same;
    } cases[] = {{a, true},
                 {(root_ / "sub/../a.out").string(), true},
                 {(root_ / "./a.out").string(), true},
                 {(root_ / "link").string(), true},
                 {(root_ / "hard").string(), true},
                 {(root_ / "sub/a.out").string(), false},
                 {(root_ / "b.out").string(), false}};
    // Each spelling is compared with a.out's plain path.
    for (const Case& c : cases)
        EXPECT_EQ(platform::sameOutputFile(common::fromUtf8(a), common::fromUtf8(c.other)), c.same)
            << c.other;
    // Neither exists yet: the spelling decides.
    EXPECT_TRUE(platform::sameOutputFile(path("new.csv"), path("sub/../new.csv")));
}

// The process dies in the middle of both exports: no file, named or hidden, is left behind.
TEST_F(ExportFiles, AKilledExportLeavesNothingBehind) {
    std::ofstream(root_ / "m.csv") << "previous";
    std::ofstream(root_ / "m.xlsx") << "previous";
    // The export runs in a child process so that killing it does not end the test.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::u16string error;
        auto file = platform::createOutputFile(path("m.csv"), error);
        auto book = platform::createWorkbook(path("m.xlsx"), error);
        // Exit status 3 marks a failed setup; the parent's WIFSIGNALED check then fails and prints
        // it.
        if (!file || !book || !book->addSheet(u"Лист1")) ::_exit(3);
        // 1 MiB of CSV and 20,000 rows of 200 characters are written, and neither export is
        // committed or finished when SIGKILL arrives.
        const std::string chunk(1 << 20, 'x');
        file->write(chunk.data(), chunk.size());
        const std::u16string text(200, u'y');
        const std::array<std::u16string_view, 1> row{text};
        for (int i = 0; i < 20000; ++i) book->appendRow(row);
        ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    // Only the two originals remain; no staged file survives the kill.
    EXPECT_EQ(names(), (std::vector<std::string>{"m.csv", "m.xlsx"}));
    EXPECT_EQ(slurp(root_ / "m.xlsx"), "previous");
}

// libxlsxwriter does not notice when writes to its own temporary files fail and reports a
// finished workbook; the file is read back and refused. Files of this process may grow to 200 kB
// here: the rows' markup passes that, the packed workbook would not.
TEST_F(ExportFiles, AWorkbookNotWrittenWholeKeepsThePreviousFile) {
    std::ofstream(root_ / "m.xlsx") << "previous";
    TableRows table;
    for (int i = 0; i < 5000; ++i)
        table.rows.push_back({u"\\\\dc1\\tree\\folder\\", u"VLAB\\Domain Users", u"Разрешено",
                              u"Чтение и выполнение", u"Да"});
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    small.rlim_cur = 200000;
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::u16string why;
    const bool ok = writeWorkbook("m.xlsx", table, &why);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(ok);
    // The refusal names the part of the package that was cut.
    EXPECT_EQ(common::toUtf8(why),
              "the workbook was not written whole (xl/worksheets/sheet1.xml is cut off)");
    EXPECT_EQ(slurp(root_ / "m.xlsx"), "previous");
    EXPECT_EQ(names(), std::vector<std::string>{"m.xlsx"});
    // The same table without the limit is fine.
    EXPECT_TRUE(writeWorkbook("m.xlsx", table, &why)) << common::toUtf8(why);
}

// Zips made by Python's zipfile: what the read-back accepts and refuses.
TEST_F(ExportFiles, WorkbookCheckRefusesPartsThatAreNotWhole) {
    const std::string types = "<?xml version=\"1.0\"?><Types a=\"1\"><Default/></Types>";
    const std::string sheet =
        "<worksheet><sheetData><row r=\"1\"><c/></row><row r=\"2\"><c/></row></sheetData>"
        "</worksheet>\n";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> members;
        // Rows expected in each sheet, in order; {2, 1} asks for two sheets.
        std::vector<std::size_t> rows;
        std::string error;  // empty: accepted
    } cases[] = {
        {"whole", {{"[Content_Types].xml", types}, {"xl/worksheets/sheet1.xml", sheet}}, {2}, ""},
        {"empty types",
         {{"[Content_Types].xml", ""}, {"xl/worksheets/sheet1.xml", sheet}},
         {2},
         "[Content_Types].xml is empty"},
        {"no types", {{"xl/worksheets/sheet1.xml", sheet}}, {2}, "[Content_Types].xml is missing"},
        {"cut sheet",
         {{"[Content_Types].xml", types}, {"xl/worksheets/sheet1.xml", sheet.substr(0, 60)}},
         {2},
         "xl/worksheets/sheet1.xml is cut off"},
        {"rows lost",
         {{"[Content_Types].xml", types}, {"xl/worksheets/sheet1.xml", sheet}},
         {3},
         "xl/worksheets/sheet1.xml holds 2 rows of 3"},
        {"sheet lost",
         {{"[Content_Types].xml", types}, {"xl/worksheets/sheet1.xml", sheet}},
         {2, 1},
         "xl/worksheets/sheet2.xml is missing"},
    };
    for (const Case& c : cases) {
        // A small Python script builds each zip from the case's members with zipfile; each case
        // overwrites make.py and t.xlsx.
        std::string script =
            "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w',"
            "zipfile.ZIP_DEFLATED)\n";
        for (const auto& [name, text] : c.members)
            script += "z.writestr(" + pythonJson(common::fromUtf8(name)) + "," +
                      pythonJson(common::fromUtf8(text)) + ")\n";
        script += "z.close()\n";
        std::ofstream(root_ / "make.py") << script;
        const fs::path zip = root_ / "t.xlsx";
        ASSERT_EQ(std::system(("/usr/bin/python3 '" + (root_ / "make.py").string() + "' '" +
                               zip.string() + "'")
                                  .c_str()),
                  0);
        const auto check = [&](std::u16string& error) {
            const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
            // checkWorkbook reads the package through the descriptor and is given the expected
            // rows per sheet.
            const bool ok = platform::posix::checkWorkbook(fd, c.rows, error);
            ::close(fd);
            return ok;
        };
        std::u16string error;
        EXPECT_EQ(check(error), c.error.empty()) << c.what;
        if (!c.error.empty()) {
            EXPECT_EQ(common::toUtf8(error), "the workbook was not written whole (" + c.error + ")")
                << c.what;
            continue;
        }
        // The whole one, cut anywhere, is refused.
        const std::string bytes = slurp(zip);
        // Cut by one byte, to half and to 10 bytes, and each cut must be refused. The whole bytes
        // are written back after each cut, so every cut starts from the complete zip.
        for (std::size_t keep : {bytes.size() - 1, bytes.size() / 2, std::size_t{10}}) {
            fs::resize_file(zip, keep);
            EXPECT_FALSE(check(error)) << keep;
            std::ofstream(zip, std::ios::binary) << bytes;
        }
    }
}

// File systems without unnamed files (a CIFS mount) stage under a hidden name beside the target:
// renamed at the commit, removed on every other way out, a signal handler's included.
TEST_F(ExportFiles, WithoutUnnamedFilesAHiddenNameStandsIn) {
    // The Restore guard turns the mode off again, even when an ASSERT returns early.
    platform::posix::stageInNamedFilesOnly(true);
    struct Restore {
        ~Restore() { platform::posix::stageInNamedFilesOnly(false); }
    } restore;
    std::ofstream(root_ / "m.csv") << "previous";
    std::u16string error;
    auto file = platform::createOutputFile(path("m.csv"), error);
    ASSERT_TRUE(file) << common::toUtf8(error);
    ASSERT_TRUE(file->write("new", 3));
    ASSERT_EQ(names().size(), 2u);
    // The staged name is the target's name behind a leading dot and with a further suffix, which
    // also makes it sort first.
    EXPECT_EQ(names()[0].rfind(".m.csv.", 0), 0u) << names()[0];
    ASSERT_TRUE(file->commit()) << common::toUtf8(file->error());
    EXPECT_EQ(slurp(root_ / "m.csv"), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"m.csv"});

    file = platform::createOutputFile(path("m.csv"), error);
    file.reset();
    EXPECT_EQ(names(), std::vector<std::string>{"m.csv"});
    file = platform::createOutputFile(path("m.csv"), error);
    auto book = platform::createWorkbook(path("m.xlsx"), error);
    // m.csv plus the two hidden staged files; m.xlsx does not exist yet.
    EXPECT_EQ(names().size(), 3u);
    // Both hidden names are removed while the objects that own them still exist.
    platform::removePendingOutputFiles();
    EXPECT_EQ(names(), std::vector<std::string>{"m.csv"});
    file.reset();
    book.reset();

    TableRows table;
    table.rows = kTable;
    // A finished workbook staged under a hidden name ends up as m.xlsx and reads back with its
    // first cell.
    ASSERT_TRUE(writeWorkbook("m.xlsx", table, &error)) << common::toUtf8(error);
    EXPECT_EQ(names(), (std::vector<std::string>{"m.csv", "m.xlsx"}));
    EXPECT_NE(readBack("xlsx", root_ / "m.xlsx").find(pythonJson(kTable[0][0])), std::string::npos);
}

}  // namespace
