// The two exports of a matrix of 1,000,000 rows, timed against bare loops that write the same
// content with nothing of ours in between, and the memory the writes add.
//
//   CSV:  results::writeCsv into an output file (temporary file, fsync, rename), against a loop
//         that puts the same UTF-16 bytes into a buffer and write(2)s it to a plain file (fsync'd
//         too, so both pay the same for the disk).
//   XLSX: results::writeWorkbook through the platform's workbook writer, against a loop that hands
//         the same strings (already UTF-8) to libxlsxwriter in constant-memory mode.
//
// Prints figures; fails on nothing but a write error.
#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/output_file.h"
#include "platform/workbook_writer.h"
#include "results/csv_export.h"
#include "results/matrix_rows.h"
#include "results/workbook_export.h"

namespace {

using namespace vellora;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Peak resident memory since the last reset, in MiB.
double peakMiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double currentMiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// A matrix as builds make it: folders of a share tree, several entries each, a few dozen
// accounts (some Cyrillic), the access levels and types; one folder in 50 with a comma.
results::MatrixRows makeMatrix(std::size_t rows) {
    results::MatrixRows m;
    m.reserve(rows);
    const std::u16string types[] = {u"Разрешено", u"Запрещено"};
    const std::u16string levels[] = {u"Полный доступ", u"Изменение", u"Чтение и выполнение",
                                     u"Чтение", u"Запись"};
    std::vector<std::u16string> accounts;
    for (int i = 0; i < 40; ++i)
        accounts.push_back(i % 4 ? u"VLAB\\user" + common::fromUtf8(std::to_string(i))
                                 : u"VLAB\\Отдел " + common::fromUtf8(std::to_string(i)));
    std::u16string folder;
    for (std::size_t r = 0; r < rows; ++r) {
        if (r % 6 == 0) {
            const std::size_t f = r / 6;
            folder = u"\\\\fileserver01\\Departments\\Отдел кадров\\Projects " +
                     common::fromUtf8(std::to_string(f / 100)) + u"\\Folder " +
                     common::fromUtf8(std::to_string(f)) + (f % 50 ? u"" : u", archived") + u"\\";
        }
        m.append({std::u16string_view(folder), std::u16string_view(accounts[r % accounts.size()]),
                  std::u16string_view(types[r % 7 == 0]), std::u16string_view(levels[r % 5]),
                  std::u16string_view(r % 3 ? u"Да" : u"Нет")});
    }
    return m;
}

// Bytes counted and dropped: the cost of forming the lines alone.
class DiscardFile final : public platform::OutputFile {
  public:
    std::size_t bytes = 0;
    bool write(const void*, std::size_t size) override {
        bytes += size;
        return true;
    }
    bool commit() override { return true; }
    const std::u16string& error() const override { return none_; }

  private:
    std::u16string none_;
};

// path empty: the bytes are formed and dropped.
double bareCsv(const results::MatrixRows& m, const std::string& path) {
    const auto t0 = Clock::now();
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string buffer;
    buffer.reserve(1 << 18);
    auto put = [&](std::u16string_view t) {
        buffer.append(reinterpret_cast<const char*>(t.data()), 2 * t.size());
    };
    buffer.append("\xFF\xFE");
    for (int c = 0; c < 5; ++c) {
        if (c) put(u",");
        put(results::kColumnCaptions[c]);
    }
    put(u"\r\n");
    for (std::size_t r = 0; r < m.size(); ++r) {
        for (int c = 0; c < 5; ++c) {
            if (c) put(u",");
            put(m.text(r, c));
        }
        put(u"\r\n");
        if (buffer.size() >= (1 << 18) - 4096) {
            if (fd >= 0 &&
                ::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
                std::exit(1);
            buffer.clear();
        }
    }
    if (fd < 0) return since(t0);
    if (::write(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
        std::exit(1);
    ::fsync(fd);
    ::close(fd);
    return since(t0);
}

double bareXlsx(const results::MatrixRows& m, const std::string& path) {
    // The strings in UTF-8 before the clock starts: the loop only hands them over.
    std::vector<std::string> utf8(m.texts().size());
    for (std::size_t id = 0; id < utf8.size(); ++id)
        utf8[id] = common::toUtf8(m.texts().view(static_cast<results::TextPool::Id>(id)));
    std::vector<std::string> captions;
    for (auto c : results::kColumnCaptions) captions.push_back(common::toUtf8(c));

    const auto t0 = Clock::now();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    for (int c = 0; c < 5; ++c) worksheet_write_string(sheet, 0, c, captions[c].c_str(), nullptr);
    for (std::size_t r = 0; r < m.size(); ++r)
        for (int c = 0; c < 5; ++c)
            worksheet_write_string(sheet, static_cast<lxw_row_t>(r + 1), c,
                                   utf8[m.textId(r, c)].c_str(), nullptr);
    if (workbook_close(book) != LXW_NO_ERROR) std::exit(1);
    return since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 1000000;
    const bool csvOnly = std::getenv("BENCH_CSV_ONLY") != nullptr;
    const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const std::string csv = (dir / "bench-export.csv").string(),
                      bareCsvPath = (dir / "bench-bare.csv").string();
    const std::string xlsx = (dir / "bench-export.xlsx").string(),
                      bareXlsxPath = (dir / "bench-bare.xlsx").string();

    auto t0 = Clock::now();
    const results::MatrixRows m = makeMatrix(rows);
    std::printf("matrix: %zu rows, %zu distinct texts, built in %.2f s, resident %.0f MiB\n",
                m.size(), m.texts().size(), since(t0), currentMiB());
    results::MatrixExportRows source(m);

    for (int round = 0; round < 2; ++round) {
        const double bare = bareCsv(m, "");
        t0 = Clock::now();
        DiscardFile discard;
        results::writeCsv(discard, source, {0, 1, 2, 3, 4});
        const double ours = since(t0);
        std::printf(
            "CSV  lines formed, not written, round %d: ours %.2f s, bare loop %.2f s: %.2fx\n",
            round + 1, ours, bare, ours / bare);
    }
    for (int round = 0; round < 2; ++round) {
        const double bare = bareCsv(m, bareCsvPath);
        resetPeak();
        const double base = currentMiB();
        t0 = Clock::now();
        std::u16string error;
        auto file = platform::createOutputFile(common::fromUtf8(csv), error);
        if (!file || !results::writeCsv(*file, source, {0, 1, 2, 3, 4})) return 1;
        const double written = since(t0);
        if (!file->commit()) return 1;
        const double ours = since(t0);
        std::printf(
            "CSV  round %d: ours %.2f s (%.2f s writing, %.2f s sync and rename), bare loop "
            "%.2f s: %.2fx; %.0f MB; memory added at peak %.1f MiB\n",
            round + 1, ours, written, ours - written, bare, ours / bare, fs::file_size(csv) / 1e6,
            peakMiB() - base);
    }
    for (int round = 0; round < (csvOnly ? 0 : 2); ++round) {
        const double bare = bareXlsx(m, bareXlsxPath);
        resetPeak();
        const double base = currentMiB();
        t0 = Clock::now();
        std::u16string error;
        auto book = platform::createWorkbook(common::fromUtf8(xlsx), error);
        if (!book || !results::writeWorkbook(*book, source)) return 1;
        const double ours = since(t0);
        std::printf(
            "XLSX round %d: ours %.2f s, bare libxlsxwriter loop %.2f s: %.2fx; %.0f MB; "
            "memory added at peak %.1f MiB\n",
            round + 1, ours, bare, ours / bare, fs::file_size(xlsx) / 1e6, peakMiB() - base);
    }
    if (argc <= 3) {
        for (const auto& p : {csv, bareCsvPath, xlsx, bareXlsxPath}) fs::remove(p);  // if there
    } else {
        std::printf("kept %s and %s\n", csv.c_str(), xlsx.c_str());
    }
    return 0;
}
