// vellora-scan.exe run as a user runs it: rows on standard output in the Linux build's form
// (texts separated by tabs, CR LF, UTF-8), status texts on standard error, and its exit statuses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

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

    // No workbook library in this build: --xlsx fails before the build, and no file appears.
    const std::u16string book = tree_.root() + u"matrix.xlsx";
    r = scan(u"--xlsx " + quoted(book) + u" " + quoted(rootArgument()));
    EXPECT_EQ(r.exitCode, 73u);
    EXPECT_NE(r.err.find("not available in this build"), std::string::npos) << r.err;
    EXPECT_EQ(GetFileAttributesW(wintest::w(book).c_str()), INVALID_FILE_ATTRIBUTES);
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

}  // namespace
}  // namespace vellora
