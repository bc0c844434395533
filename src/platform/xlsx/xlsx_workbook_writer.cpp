// Workbooks on every system: libxlsxwriter in constant-memory mode (each row goes to a temporary
// file of the library as soon as the next one starts; strings are written inline), packed into a
// file staged beside the target (StagedWorkbook, the system's part), read back whole and put in
// the target's place.
#include <xlsxwriter.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf.h"
#include "platform/workbook_writer.h"
#include "platform/xlsx/staged_workbook.h"

namespace vellora::platform {
namespace {

bool isHex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "_x" + four hexadecimal digits + "_" at text[i]: a spreadsheet reads that as the escape of one
// character, so a text that holds it literally has its underscore escaped in turn.
bool startsEscapeLookalike(std::u16string_view text, std::size_t i) {
    if (i + 7 > text.size() || text[i + 1] != u'x' || text[i + 6] != u'_') return false;
    for (std::size_t k = i + 2; k < i + 6; ++k)
        if (!isHex(text[k])) return false;
    return true;
}

// The system's reason in what the library printed ("... System error = No space left on
// device"), else its own text for the code.
std::string reasonOf(const std::string& said, const char* code) {
    static constexpr std::string_view kMark = "System error = ";
    const auto at = said.find(kMark);
    if (at == std::string::npos) return code;
    std::string reason = said.substr(at + kMark.size());
    const auto end = reason.find_first_of("\r\n");
    if (end != std::string::npos) reason.resize(end);
    return reason.empty() ? std::string(code) : reason;
}

class XlsxWorkbookWriter final : public WorkbookWriter {
  public:
    ~XlsxWorkbookWriter() override {
        if (workbook_) lxw_workbook_free(workbook_);  // abandoned: nothing is packed
        // file_ drops the staged file
    }

    bool open(std::u16string_view path) {
        // Staged even for a device: the library seeks in what it writes, and the result is read
        // back before it goes anywhere.
        if (!file_.create(path, error_)) return false;
        // The library's own temporary files (the rows) go beside the staged file: a small
        // temporary folder must not cut the workbook, and a full target's disk shows at once.
        tmpdir_ = file_.libraryTempFolder();
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = tmpdir_.data();
        options.use_zip64 = LXW_FALSE;
        workbook_ = workbook_new_opt(file_.libraryName().c_str(), &options);
        if (!workbook_) return fail(u"the workbook cannot be started");
        return true;
    }

    bool addSheet(std::u16string_view name) override {
        if (failed_) return false;
        const std::string utf8 = common::toUtf8(name);
        sheet_ = workbook_add_worksheet(workbook_, utf8.c_str());
        if (!sheet_) return fail(u"a worksheet cannot be added (no room for the library's files?)");
        row_ = 0;
        sheetRows_.push_back(0);
        return true;
    }

    bool appendRow(std::span<const std::u16string_view> texts) override {
        if (failed_) return false;
        if (!sheet_) return fail(u"no worksheet");
        if (row_ >= kMaxSheetRows) return fail(u"the worksheet is full");
        sizeBound_ += kRowOverhead;
        for (std::size_t column = 0; column < texts.size(); ++column) {
            if (texts[column].empty()) continue;
            cellText(texts[column]);
            sizeBound_ += kCellOverhead;
            const lxw_error e =
                worksheet_write_string(sheet_, static_cast<lxw_row_t>(row_),
                                       static_cast<lxw_col_t>(column), cell_.c_str(), nullptr);
            if (e != LXW_NO_ERROR) return fail(common::fromUtf8(lxw_strerror(e)));
        }
        sheetRows_.back() = ++row_;
        return true;
    }

    bool close() override {
        if (failed_ || !workbook_) return false;
        // ZIP64 only where the parts could pass the 4 GB of a plain zip: some spreadsheet
        // programs warn about a ZIP64 file.
        if (sizeBound_ >= kPlainZipLimit) workbook_->options.use_zip64 = LXW_TRUE;
        lxw_workbook* workbook = workbook_;
        workbook_ = nullptr;
        sheet_ = nullptr;
        std::string said;  // what the library prints on standard error: the system's reason
        lxw_error e = LXW_NO_ERROR;
        xlsx::catchStandardError(said, [&] {
            e = workbook_close(workbook);  // frees the workbook, whatever happens
        });
        // The library does not see every failed write of its own: the file is read back.
        std::u16string why;
        if (e != LXW_NO_ERROR)
            why = common::fromUtf8(reasonOf(said, lxw_strerror(e)));
        else if (file_.finish(sheetRows_, why))
            return true;  // read back, synced, in the target's place
        file_.discard();
        return fail(std::move(why));
    }

    const std::u16string& error() const override { return error_; }

  private:
    // Upper bounds of the markup around a row and around one inline text cell.
    static constexpr std::uint64_t kRowOverhead = 64;
    static constexpr std::uint64_t kCellOverhead = 96;
    static constexpr std::uint64_t kPlainZipLimit = 0xFFFFFFFFull - (1ull << 24);

    // The cell's UTF-8, escaped and cut to the cell's length, into cell_; counts the size of its
    // markup into sizeBound_.
    void cellText(std::u16string_view text) {
        cell_.clear();
        std::size_t chars = 0;  // as the library counts: code points of what it is handed
        for (std::size_t i = 0; i < text.size();) {
            std::size_t units = 1;
            char32_t c = text[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                units = 2;
            }
            const bool lookalike = c == u'_' && startsEscapeLookalike(text, i);
            const std::size_t add = lookalike ? 7 : (c == 0 ? 7 : 1);
            if (chars + add > kMaxCellChars) break;
            chars += add;
            if (lookalike) {
                cell_ += "_x005F_";
            } else if (c == 0) {
                cell_ += "_x0000_";  // cannot be handed over as it is: it ends a C string
            } else {
                common::appendUtf8(cell_, c);  // a lone surrogate becomes U+FFFD
                // The library escapes these in the markup: & < > as entities, control characters
                // as _xHHHH_.
                if (c == u'&' || c == u'"')
                    sizeBound_ += 5;
                else if (c == u'<' || c == u'>')
                    sizeBound_ += 3;
                else if (c < 0x20)
                    sizeBound_ += 6;
            }
            i += units;
        }
        sizeBound_ += cell_.size();
    }

    bool fail(std::u16string why) {
        if (!failed_) error_ = std::move(why);
        failed_ = true;
        return false;
    }

    xlsx::StagedWorkbook file_;
    std::string tmpdir_;
    lxw_workbook* workbook_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    std::size_t row_ = 0;
    std::vector<std::size_t> sheetRows_;
    std::uint64_t sizeBound_ = 0;
    std::string cell_;
    bool failed_ = false;
    std::u16string error_;
};

}  // namespace

std::unique_ptr<WorkbookWriter> createWorkbook(std::u16string_view path, std::u16string& error) {
    auto workbook = std::make_unique<XlsxWorkbookWriter>();
    if (!workbook->open(path)) {
        error = workbook->error();
        return nullptr;
    }
    return workbook;
}

}  // namespace vellora::platform
