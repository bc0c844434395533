// vellora-scan.exe run as a user runs it: rows on standard output in the Linux build's form
// (texts separated by tabs, CR LF, UTF-8), status texts on standard error, and its exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "platform/xlsx/workbook_check.h"
#include "windows/windows_test_support.h"

namespace vellora {
namespace {

using wintest::run;
using wintest::RunResult;
using wintest::u16;
using wintest::u8;

std::u16string quoted(const std::u16string& s) {
    std::u16string q = s;
    if (!q.empty() && q.back() == u'\\') q.push_back(u'\\');  // a closing quote stays a quote
    return u"\"" + q + u"\"";
}

// A program that could not be started has no exit status: that failure is reported as what it
// is, with the system's reason, never as a wrong status.
RunResult scan(const std::u16string& arguments) {
    RunResult r = run(quoted(wintest::scanProgram()) + u" " + arguments);
    EXPECT_EQ(r.startError, 0u) << "vellora-scan.exe could not be started ("
                                << wintest::errorText(r.startError) << ")";
    return r;
}

// The account Wine names the Unix user by: this computer's name and the user's name.
std::string localUser() {
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD computerSize = MAX_COMPUTERNAME_LENGTH + 1;
    wchar_t user[257];
    DWORD userSize = 257;
    GetComputerNameW(computer, &computerSize);
    GetUserNameW(user, &userSize);
    return u8(wintest::fromWide(computer)) + "\\" + u8(wintest::fromWide(user));
}

// The rows of a folder with the DACL Wine gives a folder of mode 755 (the Linux build prints the
// same three rows for such a folder, with Unix User\ and Unix Group\ names).
std::string rowsOf(const std::string& folder) {
    return folder + "\tNT AUTHORITY\\SYSTEM\tРазрешено\tполный\tНет\r\n" +  //
           folder + "\t" + localUser() + "\tРазрешено\tполный\tНет\r\n" +   //
           folder + "\t\\Everyone\tРазрешено\tчтение и выполнение\tНет\r\n";
}

class ScanCli : public ::testing::Test {
  protected:
    ScanCli() {
        // One folder per level, so that the walk's order does not depend on the disk's.
        tree_.make("a\\Папка\\c\\");
        root_ = u8(tree_.root());
    }
    // The root as typed: like the folder field, the build appends the separator itself.
    std::u16string rootArgument() const { return tree_.root().substr(0, tree_.root().size() - 1); }

    wintest::TempTree tree_;
    std::string root_;  // with its trailing "\"
};

TEST_F(ScanCli, EveryLevelPrintsTheRowsOfEachFolderInWalkOrder) {
    RunResult r = scan(u"--depth 0 " + quoted(rootArgument()));
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.out, rowsOf(root_) + rowsOf(root_ + "a\\") + rowsOf(root_ + "a\\Папка\\") +
                         rowsOf(root_ + "a\\Папка\\c\\"));
    EXPECT_NE(r.err.find("Статус: завершено!"), std::string::npos) << r.err;

    r = scan(u"--depth 1 " + quoted(rootArgument()));
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.out, rowsOf(root_) + rowsOf(root_ + "a\\"));
}

TEST_F(ScanCli, DepthTwoStopsTwoLevelsBelowTheRoot) {
    RunResult r = scan(u"--depth 2 " + quoted(rootArgument()));
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.out, rowsOf(root_) + rowsOf(root_ + "a\\") + rowsOf(root_ + "a\\Папка\\"));
}

TEST_F(ScanCli, ExitStatuses) {
    // A root that is not there: its error row, the reason on standard error, status 1.
    RunResult r = scan(quoted(tree_.root() + u"missing"));
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.out, root_ + "missing\\\tошибка\tошибка\tошибка\tошибка\r\n");

    // Bad usage: status 64 and nothing built.
    for (const char16_t* args : {u"--depth 10 C:\\", u"--no-such-option C:\\", u""}) {
        r = scan(args);
        EXPECT_EQ(r.exitCode, 64u) << u8(args);
        EXPECT_TRUE(r.out.empty()) << u8(args);
    }

    // A workbook whose folder is not there: status 73 before the build, and no file appears.
    const std::u16string book = tree_.root() + u"missing\\matrix.xlsx";
    r = scan(u"--xlsx " + quoted(book) + u" " + quoted(rootArgument()));
    EXPECT_EQ(r.exitCode, 73u) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(GetFileAttributesW(wintest::w(book).c_str()), INVALID_FILE_ATTRIBUTES);
}

// The lines of a UTF-16LE CSV file with its byte-order mark, each split into its fields (quoted
// fields unquoted).
std::vector<std::vector<std::string>> csvLines(const std::u16string& path) {
    std::ifstream in(std::filesystem::path(wintest::w(path)), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8));
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> fields;
    std::u16string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (quoted) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field.push_back(u'"');
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field.push_back(c);
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',' || c == u'\r') {
            fields.push_back(u8(field));
            field.clear();
            if (c == u'\r') {
                lines.push_back(std::move(fields));
                fields.clear();
                ++i;  // the LF after it
            }
        } else {
            field.push_back(c);
        }
    }
    return lines;
}

// The finished workbook read as a spreadsheet program reads the first sheet: rows of inline text
// cells, columns from A on (an empty cell is left out of the markup).
class WorkbookFile final : public platform::xlsx::FileBytes {
  public:
    explicit WorkbookFile(const std::u16string& path)
        : in_(std::filesystem::path(wintest::w(path)), std::ios::binary) {}
    bool size(std::uint64_t& bytes, std::u16string& error) override {
        in_.seekg(0, std::ios::end);
        bytes = static_cast<std::uint64_t>(in_.tellg());
        if (!in_) error = u"cannot be read";
        return static_cast<bool>(in_);
    }
    std::int64_t readAt(std::uint64_t at, void* into, std::size_t size, std::u16string&) override {
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(at));
        in_.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
        return in_.gcount();
    }

  private:
    std::ifstream in_;
};

std::vector<std::vector<std::string>> sheetRows(const std::string& xml) {
    const auto unescape = [](std::string t) {
        for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&lt;", "<"},
                                        {"&gt;", ">"},
                                        {"&quot;", "\""},
                                        {"&amp;", "&"}})
            for (std::size_t p; (p = t.find(entity)) != std::string::npos;)
                t.replace(p, entity.size(), c);
        return t;
    };
    std::vector<std::vector<std::string>> rows;
    for (std::size_t row = xml.find("<row "); row != std::string::npos;
         row = xml.find("<row ", row + 1)) {
        const std::size_t rowEnd = xml.find("</row>", row);
        std::vector<std::string> cells;
        for (std::size_t c = xml.find("<c r=\"", row); c < rowEnd; c = xml.find("<c r=\"", c + 1)) {
            const std::size_t column = static_cast<std::size_t>(xml[c + 6] - 'A');
            const std::size_t open = xml.find('>', xml.find("<t", c)) + 1;
            cells.resize(column + 1);
            cells[column] = unescape(xml.substr(open, xml.find("</t>", open) - open));
        }
        rows.push_back(std::move(cells));
    }
    return rows;
}

TEST_F(ScanCli, WorkbookHoldsTheRowsOfTheCsvFile) {
    // Into a folder with a Cyrillic name: the workbook library opens its files by names in the
    // ANSI code page, which need not spell it.
    const std::u16string folder = tree_.root() + u"a\\Папка\\";
    const std::u16string csv = folder + u"matrix.csv", book = folder + u"Матрица.xlsx";
    RunResult r = scan(u"--depth 1 --no-rows --csv " + quoted(csv) + u" --xlsx " + quoted(book) +
                       u" " + quoted(tree_.root() + u"a"));
    ASSERT_EQ(r.exitCode, 0u) << r.err;

    const auto lines = csvLines(csv);
    ASSERT_EQ(lines.size(), 7u);  // the header and the rows of two folders
    WorkbookFile file(book);
    std::u16string error;
    std::string sheet;
    ASSERT_TRUE(platform::xlsx::checkWorkbook(file, {lines.size()}, error,
                                              [&](const std::string& part, std::string_view bytes) {
                                                  if (part == "xl/worksheets/sheet1.xml")
                                                      sheet.append(bytes);
                                              }))
        << u8(error);
    EXPECT_EQ(sheetRows(sheet), lines);

    // Nothing else is left beside them: the library's temporary files and the staged file went.
    std::vector<std::string> names;
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(wintest::w(folder))))
        if (e.is_regular_file())
            names.push_back(u8(wintest::fromWide(e.path().filename().wstring())));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"matrix.csv", "Матрица.xlsx"}));
}

// The workbook staged for a device: the bytes a named pipe receives are the whole workbook, and
// the temporary folder keeps nothing of it.
TEST_F(ScanCli, WorkbookGoesWholeToAPipe) {
    const std::wstring name =
        L"\\\\.\\pipe\\vellora-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   0, 1 << 16, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << wintest::errorText(GetLastError());
    std::string received;
    std::thread reader([&] {
        ConnectNamedPipe(pipe, nullptr);
        char buffer[1 << 16];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
            received.append(buffer, got);
    });
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH, temp);
    const auto leftovers = [&] {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(temp)))
            n += e.path().filename().wstring().rfind(L"~vellora.", 0) == 0 ? 1 : 0;
        return n;
    };
    const std::size_t before = leftovers();
    RunResult r = scan(u"--depth 1 --no-rows --xlsx " + quoted(wintest::fromWide(name)) + u" " +
                       quoted(tree_.root() + u"a"));
    // Frees the reader should the program never have opened the pipe.
    HANDLE nudge = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (nudge != INVALID_HANDLE_VALUE) CloseHandle(nudge);
    reader.join();
    CloseHandle(pipe);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    const std::u16string copy = tree_.make("received.xlsx", received);
    WorkbookFile file(copy);
    std::u16string error;
    EXPECT_TRUE(platform::xlsx::checkWorkbook(file, {7}, error)) << u8(error);
    EXPECT_EQ(leftovers(), before);
}

TEST_F(ScanCli, CsvFileIsWrittenWholeBesideTheRows) {
    const std::u16string csv = tree_.root() + u"matrix.csv";
    RunResult r =
        scan(u"--depth 1 --no-rows --csv " + quoted(csv) + u" " + quoted(tree_.root() + u"a"));
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_TRUE(r.out.empty());
    std::ifstream in(std::filesystem::path(wintest::w(csv)), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));  // UTF-16LE with its byte-order mark
    // Header and six rows, each ended by CR LF (in UTF-16LE: 0D 00 0A 00).
    std::size_t lines = 0;
    for (std::size_t i = 2; i + 3 < bytes.size(); i += 2)
        if (bytes.compare(i, 4, std::string("\x0D\x00\x0A\x00", 4)) == 0) ++lines;
    EXPECT_EQ(lines, 7u);
    // Nothing else is left in the folder: the temporary file took the name.
    std::size_t files = 0;
    for (const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(wintest::w(tree_.root()))))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

TEST_F(ScanCli, BuildsAreSavedListedAndCompared) {
    const std::u16string db = tree_.root() + u"audit.db";
    const std::u16string save = u"--depth 0 --save " + quoted(db) + u" " + quoted(rootArgument());
    RunResult r = scan(save);
    ASSERT_EQ(r.exitCode, 0u) << r.err;
    tree_.make("a\\new\\");
    r = scan(save);
    ASSERT_EQ(r.exitCode, 0u) << r.err;

    RunResult h = scan(u"--history " + quoted(db));
    EXPECT_EQ(h.exitCode, 0u) << h.err;
    std::size_t finished = 0;
    for (std::size_t at = 0; (at = h.out.find("\tзавершена\t", at)) != std::string::npos; ++at)
        ++finished;
    EXPECT_EQ(finished, 2u) << h.out;

    RunResult d = scan(u"--diff " + quoted(db));
    EXPECT_EQ(d.exitCode, 0u) << d.err;
    EXPECT_EQ(d.out, "папка появилась\t" + root_ + "a\\new\\\r\n");
}

}  // namespace
}  // namespace vellora
