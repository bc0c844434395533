#include "cli/matrix_files.h"

#include <unistd.h>

#include "cli/row_format.h"

namespace vellora::cli {

MatrixFiles::MatrixFiles(const Options& options, OutputChannel& status)
    : options_(options), status_(status) {}

MatrixFiles::MatrixFiles(const Options& options, OutputChannel& status,
                         std::span<const std::u16string_view> captions)
    : options_(options), status_(status), captions_(captions) {}

MatrixFiles::~MatrixFiles() = default;  // files not committed are removed

void MatrixFiles::say(const std::u16string& line) {
    std::string text;
    appendTsvRow(text, {u"vellora-scan: " + line});  // the row's CR LF becomes the line's LF
    text.pop_back();
    text.back() = '\n';
    status_.append(text);
    status_.flush();
}

int MatrixFiles::open() {
    // One file under two spellings (./a and a, a link, a hard link) would take the workbook
    // over the CSV, or both be cut: refused as the options' own mistake, before anything starts.
    if (!options_.csvFile.empty() && !options_.xlsxFile.empty() &&
        platform::sameOutputFile(options_.csvFile, options_.xlsxFile)) {
        say(u"--csv " + options_.csvFile + u" and --xlsx " + options_.xlsxFile +
            u" name the same file; usage: vellora-scan --help");
        return kExitUsage;
    }
    std::u16string error;
    if (!options_.csvFile.empty()) {
        csvFile_ = platform::createOutputFile(options_.csvFile, error);
        if (!csvFile_) {
            say(u"cannot create " + options_.csvFile + u": " + error);
            return kExitCannotCreate;
        }
        csv_ = captions_.empty() ? std::make_unique<results::CsvWriter>(
                                       *csvFile_, std::array<int, 5>{0, 1, 2, 3, 4})
                                 : std::make_unique<results::CsvWriter>(*csvFile_, captions_);
        if (!csv_->writeHeader()) writeFailed(options_.csvFile, csvFile_->error());
    }
    if (!options_.xlsxFile.empty()) {
        book_ = platform::createWorkbook(options_.xlsxFile, error);
        if (!book_) {
            say(u"cannot create " + options_.xlsxFile + u": " + error);
            return kExitCannotCreate;
        }
        sheets_ = captions_.empty()
                      ? std::make_unique<results::WorkbookRowWriter>(*book_)
                      : std::make_unique<results::WorkbookRowWriter>(*book_, captions_);
    }
    return -1;
}

void MatrixFiles::append(const std::vector<scan::MatrixRow>& rows) {
    for (const scan::MatrixRow& row : rows) {
        texts_.assign(row.begin(), row.end());
        if (csv_ && !csv_->writeRow(texts_)) writeFailed(options_.csvFile, csvFile_->error());
        if (sheets_ && !sheets_->writeRow(texts_)) writeFailed(options_.xlsxFile, book_->error());
    }
}

void MatrixFiles::appendTexts(std::span<const std::u16string> texts) {
    texts_.assign(texts.begin(), texts.end());
    if (csv_ && !csv_->writeRow(texts_)) writeFailed(options_.csvFile, csvFile_->error());
    if (sheets_ && !sheets_->writeRow(texts_)) writeFailed(options_.xlsxFile, book_->error());
}

int MatrixFiles::commit() {
    // The workbook first: it is the one more likely to fail (it is read back whole), and a
    // failure then leaves both files as they were.
    if (sheets_ && !sheets_->finish()) {
        say(u"cannot write " + options_.xlsxFile + u": " + book_->error());
        return kExitOutputFailed;
    }
    if (csvFile_ && !(csv_->finish() && csvFile_->commit())) {
        say(u"cannot write " + options_.csvFile + u": " + csvFile_->error());
        return kExitOutputFailed;
    }
    return -1;
}

void MatrixFiles::abandon() {
    for (const std::u16string* path : {&options_.csvFile, &options_.xlsxFile})
        if (!path->empty()) say(*path + u" not written: the build was cancelled");
    csv_.reset();
    csvFile_.reset();
    sheets_.reset();
    book_.reset();
}

void MatrixFiles::writeFailed(const std::u16string& path, const std::u16string& reason) {
    say(u"cannot write " + path + u": " + reason);
    platform::removePendingOutputFiles();
    // The walk may still run in its thread: the program ends here, as on any failed output.
    ::_exit(kExitOutputFailed);
}

}  // namespace vellora::cli
