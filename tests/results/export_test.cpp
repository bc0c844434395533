// The two exports without files: the bytes of the comma-separated file, the worksheets of a
// workbook, and the buttons' steps and messages.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "results/csv_export.h"
#include "results/export_commands.h"
#include "results/workbook_export.h"

namespace vellora::results {
namespace {

using Row = std::vector<std::u16string>;

// A fixed table behind the ExportRows interface, standing in for the window's grid. Rows may be
// shorter than the five columns.
class TableRows final : public ExportRows {
  public:
    std::vector<Row> rows;
    std::size_t rowCount() const override { return rows.size(); }
    // A column at or past the row's end reads as an empty view, so a short row exports as blank
    // fields. A negative column, cast to a huge size_t, also reads as empty.
    std::u16string_view cell(std::size_t row, int column) const override {
        const Row& r = rows[row];
        return static_cast<std::size_t>(column) < r.size() ? std::u16string_view(r[column])
                                                           : std::u16string_view();
    }
};

// An output file that appends into a string owned by the test and reports its commit into a bool
// owned by the test. Both stay readable after the export has destroyed the file object.
class MemoryFile final : public platform::OutputFile {
  public:
    std::string* bytes;
    bool* committed;
    std::size_t failAt = std::string::npos;  // a write that would pass this many bytes fails
    std::u16string why;

    MemoryFile(std::string* b, bool* c) : bytes(b), committed(c) {}
    bool write(const void* data, std::size_t size) override {
        // The write that would take the total past failAt is refused whole, and its reason is
        // kept. With failAt 100 and 98 bytes written, a 4-byte write fails and nothing of it is
        // appended.
        if (bytes->size() + size > failAt) {
            why = u"No space left on device";
            return false;
        }
        bytes->append(static_cast<const char*>(data), size);
        return true;
    }
    // The commit succeeds only if no write failed, and that result is stored for the test to
    // check. After a refused write, committed ends false.
    bool commit() override { return *committed = why.empty(); }
    const std::u16string& error() const override { return why; }
};

// Builds the bytes the exports are expected to write: each UTF-16 unit as its low byte, then its
// high byte. u"A" gives 'A' then '\0'; a surrogate pair passes through as two units.
std::string utf16le(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// Each case pairs a text with the field it should become; both are compared as UTF-16LE bytes.
// Only a first character of =, +, - or @ earns the apostrophe, so " =1" and "a=b-c" stay as they
// are. Blanks and tabs never cause quoting.
TEST(CsvField, QuotesWhereTheFieldNeedsIt) {
    struct Case {
        std::u16string text, written;
    } cases[] = {
        {u"\\\\srv\\share\\Папка\\", u"\\\\srv\\share\\Папка\\"},
        {u"", u""},
        {u"  blanks kept  ", u"  blanks kept  "},
        {u"tab\there", u"tab\there"},
        // What a spreadsheet would run as a formula gets an apostrophe in front, inside quotes.
        {u"=SUM(A1)", u"'=SUM(A1)"},
        {u"+1", u"'+1"},
        {u"-2", u"'-2"},
        {u"@cmd", u"'@cmd"},
        {u"=HYPERLINK(\"x\",1)", u"\"'=HYPERLINK(\"\"x\"\",1)\""},
        {u"a=b-c", u"a=b-c"},
        {u" =1", u" =1"},
        // A comma alone: quoted, as ever.
        {u"\\\\srv\\share\\Smith, John\\", u"\"\\\\srv\\share\\Smith, John\\\""},
        {u",", u"\",\""},
        // A double quote, a CR or an LF: quoted, the quotes doubled, so the field reads back whole.
        {u"say \"hi\"", u"\"say \"\"hi\"\"\""},
        {u"\"", u"\"\"\"\""},
        {u"a,\"b\"", u"\"a,\"\"b\"\"\""},
        {u"line\r\nbreak", u"\"line\r\nbreak\""},
        {u"lf\nonly", u"\"lf\nonly\""},
        {u"cr\ronly", u"\"cr\ronly\""},
    };
    for (const Case& c : cases) {
        std::string bytes;
        // The field is appended to an empty string, so the bytes hold the field alone: no byte
        // order mark, separator or line end.
        appendCsvField(bytes, c.text);
        EXPECT_EQ(bytes, utf16le(c.written)) << utf16le(c.text);
    }
}

// writeCsv puts the byte order mark first, then the captions in the displayed order, then every
// row in that order. Each line ends in CR LF, and a short row is padded to five fields. Row two,
// with order {2,0,1,3,4}: the missing column 2 gives an empty first field, then the quoted path,
// the text, and two empties.
TEST(CsvFile, HeaderRowsInDisplayedOrderPaddedShortRows) {
    TableRows table;
    table.rows = {{u"C:\\a\\", u"VLAB\\Finance", u"Разрешено", u"Изменение", u"Да"},
                  {u"C:\\b,c\\", u"ошибка доступа к папке"},
                  {u"C:\\d\\", u"BUILTIN\\Users", u"Другое"}};
    std::string bytes;
    bool committed = false;
    MemoryFile file(&bytes, &committed);
    // "Тип доступа" dragged in front of "Папка".
    ASSERT_TRUE(writeCsv(file, table, columnOrderOf(std::array{2, 0, 1, 3, 4})));
    // FF FE is the UTF-16 little-endian byte order mark; no other byte precedes the captions.
    EXPECT_EQ(bytes, "\xFF\xFE" + utf16le(u"Тип доступа,Папка,Объект доступа,Уровень доступа,"
                                          u"Наследование\r\n"
                                          u"Разрешено,C:\\a\\,VLAB\\Finance,Изменение,Да\r\n"
                                          u",\"C:\\b,c\\\",ошибка доступа к папке,,\r\n"
                                          u"Другое,C:\\d\\,BUILTIN\\Users,,\r\n"));
}

// columnOrderOf accepts only five entries that name each of 0 to 4 once. A short array, a repeated
// index or an index out of range all fall back to the defined order.
TEST(CsvFile, ColumnOrderFallsBackToTheDefinedOne) {
    const std::array<int, 5> defined{0, 1, 2, 3, 4};
    EXPECT_EQ(columnOrderOf(std::array{4, 3, 2, 1, 0}), (std::array<int, 5>{4, 3, 2, 1, 0}));
    EXPECT_EQ(columnOrderOf(std::array{0, 1, 2, 3}), defined);
    EXPECT_EQ(columnOrderOf(std::array{0, 0, 2, 3, 4}), defined);
    EXPECT_EQ(columnOrderOf(std::array{0, 1, 2, 3, 5}), defined);
}

// A workbook as a list of worksheets of rows.
class MemoryBook final : public platform::WorkbookWriter {
  public:
    // One worksheet: its name and the rows appended to it, each row copied into owned strings.
    struct Sheet {
        std::u16string name;
        std::vector<Row> rows;
    };
    std::vector<Sheet> sheets;
    bool closed = false;
    int failAtRow = -1;  // appendRow fails on this row of all (counted from 0)
    // Counts every appendRow call across all sheets, the refused one included, so failAtRow names
    // a row of the whole book.
    int rowsSeen = 0;
    std::u16string why;

    bool addSheet(std::u16string_view name) override {
        sheets.push_back({std::u16string(name), {}});
        return true;
    }
    bool appendRow(std::span<const std::u16string_view> texts) override {
        // The post-increment compares the count from before this call. With failAtRow 1, the
        // second row of the book fails; -1 never matches.
        if (rowsSeen++ == failAtRow) {
            why = u"disk full";
            return false;
        }
        // Rows go to the last sheet added, so the writer must add a sheet before its first row.
        sheets.back().rows.emplace_back(texts.begin(), texts.end());
        return true;
    }
    // Closing reports success only if no row was refused.
    bool close() override { return closed = why.empty(); }
    const std::u16string& error() const override { return why; }
};

// The defined captions as a Row, to compare with a sheet's first row.
const Row kCaptions(kColumnCaptions.begin(), kColumnCaptions.end());

// With a limit of four rows per sheet, seven rows split 3, 3 and 1. Each new sheet starts with the
// captions and takes the next number in its name.
TEST(Workbook, RowsGoOnOverFurtherSheetsEachWithTheCaptions) {
    // Sheets of four rows: the captions and three rows each.
    MemoryBook book;
    WorkbookRowWriter writer(book, 4);
    std::vector<Row> rows;
    // u'0' + i gives the digit, so the rows are "r1" to "r7", each with "x" beside it.
    for (int i = 1; i <= 7; ++i) rows.push_back({u"r" + std::u16string(1, u'0' + i), u"x"});
    for (const Row& r : rows) {
        std::vector<std::u16string_view> texts(r.begin(), r.end());
        ASSERT_TRUE(writer.writeRow(texts));
    }
    ASSERT_TRUE(writer.finish());
    ASSERT_TRUE(book.closed);
    ASSERT_EQ(book.sheets.size(), 3u);
    EXPECT_EQ(book.sheets[0].name, u"Лист1");
    EXPECT_EQ(book.sheets[2].name, u"Лист3");
    EXPECT_EQ(book.sheets[0].rows, (std::vector<Row>{kCaptions, rows[0], rows[1], rows[2]}));
    EXPECT_EQ(book.sheets[1].rows, (std::vector<Row>{kCaptions, rows[3], rows[4], rows[5]}));
    EXPECT_EQ(book.sheets[2].rows, (std::vector<Row>{kCaptions, rows[6]}));
}

// A limit of three leaves room for the captions and two rows. Four rows fill exactly two sheets,
// and finish opens no third, empty one.
TEST(Workbook, ExactlyFullSheetsStartNoEmptyOne) {
    MemoryBook book;
    WorkbookRowWriter writer(book, 3);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(writer.writeRow(std::array<std::u16string_view, 1>{u"r"}));
    ASSERT_TRUE(writer.finish());
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[1].rows.size(), 3u);
}

// writeWorkbook uses the defined captions and order. A short row is padded in the sheet to five
// empty texts, so each sheet row is as wide as the captions.
TEST(Workbook, CaptionsInDefinedOrderAndShortRows) {
    TableRows table;
    table.rows = {{u"C:\\a\\", u"ошибка доступа к папке"}};
    MemoryBook book;
    ASSERT_TRUE(writeWorkbook(book, table));
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(
        book.sheets[0].rows,
        (std::vector<Row>{kCaptions, {u"C:\\a\\", u"ошибка доступа к папке", u"", u"", u""}}));
}

// A table of other columns (the effective-access modes): its own captions head both files, and a
// row has exactly as many fields as there are captions.
TEST(ExportFiles, TablesOfOtherCaptions) {
    // The fourth caption holds a comma, so in the file it is quoted.
    const std::array<std::u16string_view, 4> captions{u"Папка", u"Пользователь", u"Доступ",
                                                      u"Записи, давшие доступ"};
    // Six texts against four captions: the last two are dropped. The "-" in the fourth field gets
    // the apostrophe.
    const std::array<std::u16string_view, 6> wide{u"\\\\s\\a\\", u"carol", u"чтение",
                                                  u"-",          u"x",     u"y"};
    // Two texts against four captions: padded with two empty fields.
    const std::array<std::u16string_view, 2> narrow{u"\\\\s\\b\\", u"dave"};
    std::string bytes;
    bool committed = false;
    MemoryFile file(&bytes, &committed);
    // The CsvWriter calls go in this order: the header, then each row, then finish. Its byte order
    // mark and line ends match writeCsv's.
    CsvWriter csv(file, captions);
    ASSERT_TRUE(csv.writeHeader());
    ASSERT_TRUE(csv.writeRow(wide));
    ASSERT_TRUE(csv.writeRow(narrow));
    ASSERT_TRUE(csv.finish());
    EXPECT_EQ(bytes, "\xFF\xFE" + utf16le(u"Папка,Пользователь,Доступ,\"Записи, давшие доступ\"\r\n"
                                          u"\\\\s\\a\\,carol,чтение,'-\r\n"
                                          u"\\\\s\\b\\,dave,,\r\n"));
    MemoryBook book;
    // Given captions instead of a row limit, the workbook writer heads its sheet with them and
    // cuts each row to their count.
    WorkbookRowWriter sheets(book, captions);
    ASSERT_TRUE(sheets.writeRow(wide));
    ASSERT_TRUE(sheets.finish());
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].rows, (std::vector<Row>{Row(captions.begin(), captions.end()),
                                                     Row(wide.begin(), wide.begin() + 4)}));
}

// The window as the export buttons see it, with a script of dialog answers.
class Window final : public ExportView {
  public:
    // The steps list records each dialog, message, error and cursor change as text, so a test can
    // check their order.
    TableRows table;
    std::array<int, 5> order{0, 1, 2, 3, 4};
    // The path the save dialog returns; an empty optional stands for a cancelled dialog.
    std::optional<std::u16string> answer = u"/out/matrix.csv";
    std::vector<std::u16string> steps;

    const ExportRows& fullTable() override { return table; }
    std::array<int, 5> fullTableColumnOrder() override { return order; }
    std::optional<std::u16string> askCsvPath() override {
        steps.push_back(u"dialog");
        return answer;
    }
    // The workbook dialog shares the same answer and records the same "dialog" step.
    std::optional<std::u16string> askWorkbookPath() override { return askCsvPath(); }
    void showMessage(std::u16string_view text) override {
        steps.push_back(u"message " + std::u16string(text));
    }
    void showError(std::u16string_view text) override {
        steps.push_back(u"error " + std::u16string(text));
    }
    void setBusyCursor(bool busy) override { steps.push_back(busy ? u"busy" : u"idle"); }
};

// Builds the services the commands create their files through, and keeps what they did. The
// lambdas capture this, so a Files must outlive the ExportCommands made from its services.
struct Files {
    std::string bytes;
    bool committed = false;
    std::size_t failAt = std::string::npos;
    bool cannotCreate = false;
    std::u16string path;
    MemoryBook* book = nullptr;
    int bookFailAtRow = -1;

    ExportServices services() {
        ExportServices s;
        s.createOutputFile = [this](
                                 std::u16string_view p,
                                 std::u16string& error) -> std::unique_ptr<platform::OutputFile> {
            // The path is recorded before any failure, so an empty path shows that no file or
            // workbook was asked for.
            path = p;
            if (cannotCreate) {
                error = u"Permission denied";
                return nullptr;
            }
            // The file writes into this struct's bytes and committed flag, so the test reads them
            // after the commands have released the file.
            auto f = std::make_unique<MemoryFile>(&bytes, &committed);
            f->failAt = failAt;
            return f;
        };
        s.createWorkbook = [this](
                               std::u16string_view p,
                               std::u16string& error) -> std::unique_ptr<platform::WorkbookWriter> {
            path = p;
            if (cannotCreate) {
                error = u"Permission denied";
                return nullptr;
            }
            auto b = std::make_unique<MemoryBook>();
            b->failAtRow = bookFailAtRow;
            // A non-owning pointer, kept only so a test can tell a workbook was created; the
            // returned unique_ptr owns it.
            book = b.get();
            return b;
        };
        return s;
    }
};

// With no rows, each export only shows the no-data message: no dialog, and neither factory is
// called.
TEST(ExportCommands, NoRowsNoDialog) {
    Files files;
    ExportCommands commands(files.services());
    Window w;
    commands.exportCsv(w);
    commands.exportWorkbook(w);
    EXPECT_EQ(w.steps, (std::vector<std::u16string>{u"message Нет данных для выгрузки!",
                                                    u"message Нет данных для выгрузки!"}));
    EXPECT_TRUE(files.path.empty());
}

// A cancelled dialog ends each export with no message and no file.
TEST(ExportCommands, CancelledDialogShowsNothing) {
    Files files;
    ExportCommands commands(files.services());
    Window w;
    w.table.rows = {{u"C:\\a\\"}};
    w.answer.reset();
    commands.exportCsv(w);
    commands.exportWorkbook(w);
    EXPECT_EQ(w.steps, (std::vector<std::u16string>{u"dialog", u"dialog"}));
    EXPECT_TRUE(files.path.empty());
}

// A successful file export is committed and confirmed. The one-text row is padded to five fields
// with three commas.
TEST(ExportCommands, CsvWrittenCommittedAndConfirmed) {
    Files files;
    ExportCommands commands(files.services());
    Window w;
    w.table.rows = {{u"C:\\a\\", u"VLAB\\bob"}};
    commands.exportCsv(w);
    EXPECT_EQ(w.steps, (std::vector<std::u16string>{u"dialog", u"message Выгрузка завершена!"}));
    EXPECT_EQ(files.path, u"/out/matrix.csv");
    EXPECT_TRUE(files.committed);
    EXPECT_NE(files.bytes.find(utf16le(u"C:\\a\\,VLAB\\bob,,,\r\n")), std::string::npos);
}

// A file that cannot be created and a write that fails part-way both end with one error step. It
// holds the path, a CR and the reason, and nothing is committed.
TEST(ExportCommands, CsvFailureIsReportedWithTheReasonAndNotCommitted) {
    for (bool cannotCreate : {true, false}) {
        Files files;
        files.cannotCreate = cannotCreate;
        // Each row is 24 UTF-16 units, that is 48 bytes, so twenty rows pass 100 bytes whatever
        // the header takes.
        files.failAt = 100;  // a full disk half-way
        ExportCommands commands(files.services());
        Window w;
        for (int i = 0; i < 20; ++i) w.table.rows.push_back({u"C:\\folder\\", u"VLAB\\bob"});
        commands.exportCsv(w);
        const std::u16string reason =
            cannotCreate ? u"Permission denied" : u"No space left on device";
        EXPECT_EQ(w.steps,
                  (std::vector<std::u16string>{
                      u"dialog", u"error Не удалось записать файл «/out/matrix.csv»:\r" + reason}));
        EXPECT_FALSE(files.committed);
    }
}

// The busy cursor covers only the writing: it is back to idle before the completion message shows.
TEST(ExportCommands, WorkbookWrittenUnderTheBusyCursor) {
    Files files;
    ExportCommands commands(files.services());
    Window w;
    w.answer = u"/out/matrix.xlsx";
    w.table.rows = {{u"C:\\a\\", u"VLAB\\bob", u"Разрешено"}};
    commands.exportWorkbook(w);
    EXPECT_EQ(w.steps, (std::vector<std::u16string>{u"dialog", u"busy", u"idle",
                                                    u"message Выгрузка завершена!"}));
    ASSERT_NE(files.book, nullptr);
}

// A workbook that cannot be created, and one whose first data row fails (row 1, after the
// captions), end in the same fixed message without the reason.
TEST(ExportCommands, EveryWorkbookFailureShowsOneMessage) {
    for (bool cannotCreate : {true, false}) {
        Files files;
        files.cannotCreate = cannotCreate;
        files.bookFailAtRow = 1;
        ExportCommands commands(files.services());
        Window w;
        w.table.rows = {{u"C:\\a\\"}, {u"C:\\b\\"}};
        commands.exportWorkbook(w);
        // "busy" comes before the failure even when creation fails, so the workbook is created
        // under the busy cursor.
        EXPECT_EQ(w.steps, (std::vector<std::u16string>{
                               u"dialog", u"busy", u"idle",
                               u"message Требуется Microsoft Excel версии 2007 и выше!"}));
    }
}

}  // namespace
}  // namespace vellora::results
