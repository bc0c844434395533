// A million rows in the window's full table (offscreen): appending them as a build does, the
// memory they take, sorting by each column, filtering by a rare and by a common text, copying
// every row to the clipboard, and scrolling to the end. Each operation is timed against the same
// work done by a bare loop over a std::vector of the same rows, in the same process.
//
//   bench_result_tables [ROWS]
//
// The rows are synthetic but shaped like a build's: 10,000 folders with paths of 40 to 120
// characters (Latin and Cyrillic), 100 entries each, 20 accounts, every access level, 1% of them
// rows of another type (three texts) and 1% access-error rows (two texts).
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyleFactory>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/form1.h"
#include "app/matrix_model.h"
#include "app/messages.h"
#include "app/result_table.h"
#include "results/text_compare.h"

namespace {

using Row = std::vector<std::u16string>;
using Rows = std::vector<Row>;

constexpr int kFolders = 10000;
constexpr double kAim = 1.5;

const char16_t* const kAccounts[20] = {u"VLAB\\Administrator",
                                       u"VLAB\\Domain Users",
                                       u"VLAB\\bob",
                                       u"VLAB\\BOB",
                                       u"VLAB\\alice",
                                       u"VLAB\\svc-backup",
                                       u"VLAB\\Бухгалтерия",
                                       u"VLAB\\Иванов Пётр",
                                       u"VLAB\\иванова",
                                       u"VLAB\\Отдел кадров",
                                       u"VLAB\\Юристы",
                                       u"VLAB\\Петров",
                                       u"BUILTIN\\Администраторы",
                                       u"BUILTIN\\Пользователи",
                                       u"NT AUTHORITY\\SYSTEM",
                                       u"CREATOR OWNER",
                                       u"Everyone",
                                       u"VLAB\\Ёлкин",
                                       u"SID не определен",
                                       u"VLAB\\Группа продаж Север"};
const char16_t* const kLevels[11] = {u"полный",
                                     u"изменение",
                                     u"чтение и выполнение",
                                     u"чтение",
                                     u"запись",
                                     u"изменение без удаления",
                                     u"изменение без удаления дочерних папок и файлов",
                                     u"список содержимого папки",
                                     u"создание папок",
                                     u"cоздание папок и файлов",
                                     u"особые разрешения"};
const char16_t* const kShares[4] = {u"\\\\fs01\\Общие\\", u"\\\\fs02\\Projects\\",
                                    u"\\\\fs03\\Отделы\\", u"\\\\nas\\Home\\"};
const char16_t* const kNames[8] = {u"Отчёты",  u"Budget",   u"Договоры", u"Scans",
                                   u"Проекты", u"Releases", u"Кадры",    u"Shared Docs"};
// The rare filter text: in the paths of one folder in a hundred, and nowhere else.
constexpr const char16_t* kRare = u"Архив";

std::uint32_t next(std::uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

std::u16string folderPath(int f) {
    std::uint32_t seed = static_cast<std::uint32_t>(f) * 2654435761u + 1;
    const std::size_t length = 40 + next(seed) % 81;  // 40 to 120
    std::u16string path = kShares[f % 4];
    if (f % 100 == 7) path += std::u16string(kRare) + u"\\";
    // Unique per folder whatever names are drawn: its number ends the path.
    std::u16string tail = u"\\";
    for (int v = f;; v /= 10) {
        tail.insert(tail.begin(), static_cast<char16_t>(u'0' + v % 10));
        if (v < 10) break;
    }
    tail.insert(tail.begin(), u' ');
    while (path.size() + tail.size() < length) {
        path += kNames[next(seed) % 8];
        path += u"\\";
    }
    path.resize(length - tail.size());
    return path + tail;
}

// One folder's rows, as the build hands them over.
Rows folderRows(int f, int perFolder) {
    const std::u16string path = folderPath(f);
    Rows rows;
    rows.reserve(static_cast<std::size_t>(perFolder));
    for (int r = 0; r < perFolder; ++r) {
        const int k = f * perFolder + r;
        const int kind = k % 100;
        if (kind == 99) {
            rows.push_back({path, u"ошибка доступа к папке"});
            continue;
        }
        const std::u16string account = kAccounts[(k * 7 + f) % 20];
        if (kind == 98) {
            rows.push_back({path, account, u"Другое"});
            continue;
        }
        rows.push_back({path, account, kind < 90 ? u"Разрешено" : u"Запрещено",
                        kLevels[(k * 3 + f) % 11], k % 3 == 0 ? u"Нет" : u"Да"});
    }
    return rows;
}

// The machine may be shared: its load says how far the times can be trusted.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five + "\n";
}

// Wall time, and the thread's processor time, which a loaded machine disturbs less.
struct Span {
    double wall = 0;
    double cpu = 0;
    Span& operator+=(const Span& o) {
        wall += o.wall;
        cpu += o.cpu;
        return *this;
    }
};

class Timer {
  public:
    Timer() { start(); }
    void start() {
        wall_.start();
        cpu_ = threadCpu();
    }
    Span elapsed() const {
        return {static_cast<double>(wall_.nsecsElapsed()) / 1e9, threadCpu() - cpu_};
    }

  private:
    static double threadCpu() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }
    QElapsedTimer wall_;
    double cpu_ = 0;
};

long residentBytes() {
    malloc_trim(0);
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

std::u16string_view textOf(const Row& r, int column) {
    return static_cast<std::size_t>(column) < r.size() ? std::u16string_view(r[column])
                                                       : std::u16string_view();
}

// The label padded to one width, counted in characters, not bytes.
std::string label(const std::string& text) {
    const qsizetype width = QString::fromStdString(text).size();
    return text + std::string(static_cast<std::size_t>(std::max<qsizetype>(1, 46 - width)), ' ');
}

void line(const std::string& what, const Span& table, const Span& bare) {
    std::printf(
        "%s table %7.1f ms (cpu %7.1f)   bare loop %7.1f ms (cpu %7.1f)   %4.2fx, cpu %4.2fx "
        "(aim: %.1fx or less)\n",
        label(what).c_str(), table.wall * 1e3, table.cpu * 1e3, bare.wall * 1e3, bare.cpu * 1e3,
        table.wall / bare.wall, table.cpu / bare.cpu, kAim);
    std::fflush(stdout);
}

void sendKey(QWidget* w, int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(w, &press);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const long totalRows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int perFolder = static_cast<int>(std::max(1L, totalRows / kFolders));
    int qtArgc = 1;
    vellora::app::Application app(qtArgc, argv);
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(style);
    vellora::app::Messages::Script script;  // nothing modal
    vellora::app::Messages::setScript(&script);

    vellora::app::TForm1 form;
    form.show();
    QCoreApplication::processEvents();
    vellora::app::ResultTable& table = *form.ListView1;
    auto* model = table.matrix();

    // Appending: batches of 100 folders (what a fast build delivers per 100 ms flush), the view
    // catching up after each, as during a build.
    const long emptyWindow = residentBytes();
    constexpr int kBatchFolders = 100;
    Span appendTable, appendStore;
    std::size_t rawBytes = 0;
    for (int f = 0; f < kFolders; f += kBatchFolders) {
        Rows batch;
        for (int g = f; g < f + kBatchFolders; ++g) {
            Rows rows = folderRows(g, perFolder);
            for (const Row& r : rows)
                for (const auto& t : r) rawBytes += t.size() * sizeof(char16_t);
            batch.insert(batch.end(), std::make_move_iterator(rows.begin()),
                         std::make_move_iterator(rows.end()));
        }
        Timer t;
        model->appendRows(std::move(batch));
        appendStore += t.elapsed();
        QCoreApplication::processEvents();
        appendTable += t.elapsed();
    }
    const long fullWindow = residentBytes();
    const std::size_t n = static_cast<std::size_t>(model->rowCount());

    // The same rows in a bare vector, appended the way the table took them before it had a row
    // store of its own: moved in, one vector of texts per row.
    Rows bare;
    Span appendBare;
    for (int f = 0; f < kFolders; f += kBatchFolders) {
        Rows batch;
        for (int g = f; g < f + kBatchFolders; ++g) {
            Rows rows = folderRows(g, perFolder);
            batch.insert(batch.end(), std::make_move_iterator(rows.begin()),
                         std::make_move_iterator(rows.end()));
        }
        Timer t;
        for (Row& r : batch) bare.push_back(std::move(r));
        appendBare += t.elapsed();
    }

    std::printf("rows: %zu under %d folders, %.1f UTF-16 bytes of text a row; load average %s", n,
                kFolders, static_cast<double>(rawBytes) / static_cast<double>(n),
                loadAverage().c_str());
    const double rows = static_cast<double>(n);
    std::printf(
        "%s table %.0f ns (cpu %.0f: store %.0f, view %.1f ms a batch of %d rows)   bare loop "
        "moving rows into a vector %.0f ns (cpu %.0f)\n",
        label("append during a build, per row:").c_str(), appendTable.wall * 1e9 / rows,
        appendTable.cpu * 1e9 / rows, appendStore.cpu * 1e9 / rows,
        (appendTable.cpu - appendStore.cpu) * 1e3 / (rows / (kBatchFolders * perFolder)),
        kBatchFolders * perFolder, appendBare.wall * 1e9 / rows, appendBare.cpu * 1e9 / rows);
    const double perRow = static_cast<double>(fullWindow - emptyWindow) / static_cast<double>(n);
    const double rawPerRow = static_cast<double>(rawBytes) / static_cast<double>(n);
    std::printf("%s %.1f bytes a row, %.2fx the rows' UTF-16 text (aim: 2x or less)\n",
                label("memory (resident, full minus empty window):").c_str(), perRow,
                perRow / rawPerRow);
    std::fflush(stdout);

    // Sorting: both sides sort by column 0, then 1, ... 4, so each starts from the same order.
    for (int column = 0; column < vellora::app::MatrixModel::kColumns; ++column) {
        Timer t;
        form.ListView1ColumnClick(column);
        QCoreApplication::processEvents();
        const Span tableTime = t.elapsed();
        t.start();
        std::stable_sort(bare.begin(), bare.end(), [column](const Row& a, const Row& b) {
            return vellora::results::compareMatrixTexts(textOf(a, column), textOf(b, column)) < 0;
        });
        const Span bareTime = t.elapsed();
        const std::string what =
            "sort by " + vellora::app::MatrixModel::columnTitle(column).toStdString() + ":";
        line(what, tableTime, bareTime);
    }
    for (std::size_t i = 0; i < n; i += n / 97 + 1)
        if (model->cellText(static_cast<int>(i), 0).toStdU16String() != bare[i][0])
            std::printf("the table's order differs from the bare sort's at row %zu\n", i);

    // Filtering.
    for (const std::u16string& needle : {std::u16string(kRare), std::u16string(u"Разрешено")}) {
        form.EditFilter->setText(QString::fromStdU16String(needle));
        Timer t;
        form.sSpeedButton3Click();
        QCoreApplication::processEvents();
        const Span tableTime = t.elapsed();
        const int matched = form.ListView2->matrix()->rowCount();
        form.sSpeedButton4Click();
        QCoreApplication::processEvents();

        t.start();
        Rows copies;
        for (std::size_t i = bare.size(); i-- > 0;) {
            for (const auto& text : bare[i]) {
                if (text.find(needle) != std::u16string::npos) {
                    copies.push_back(bare[i]);
                    break;
                }
            }
        }
        const Span bareTime = t.elapsed();
        if (copies.size() != static_cast<std::size_t>(matched))
            std::printf("the filter found %d rows, the bare loop %zu\n", matched, copies.size());
        char what[96];
        std::snprintf(what, sizeof what, "filter, %.0f%% of the rows match:",
                      100.0 * matched / static_cast<double>(n));
        line(what, tableTime, bareTime);
    }

    // Ctrl+C of every row.
    table.setFocus();
    table.selectAll();
    QCoreApplication::processEvents();
    {
        Timer t;
        sendKey(&table, Qt::Key_C, Qt::ControlModifier);
        const Span tableTime = t.elapsed();
        const qsizetype copied = QApplication::clipboard()->text().size();

        t.start();
        std::size_t length = 0;
        for (const Row& r : bare) {
            for (const auto& text : r) length += text.size() + 1;
            length += 1;  // CR LF in place of the last tab
        }
        std::u16string text;
        text.reserve(length);
        for (const Row& r : bare) {
            for (std::size_t c = 0; c < r.size(); ++c) {
                if (c > 0) text += u'\t';
                text += r[c];
            }
            text += u"\r\n";
        }
        const Span bareTime = t.elapsed();
        if (static_cast<std::size_t>(copied) != text.size())
            std::printf("the clipboard holds %lld units, the bare text %zu\n",
                        static_cast<long long>(copied), text.size());
        line("Ctrl+C of every row:", tableTime, bareTime);
    }
    QApplication::clipboard()->clear();

    // Scrolling: the last rows painted, the row heights never measured.
    {
        Timer t;
        table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum());
        table.viewport()->repaint();
        const double end = t.elapsed().wall;
        t.start();
        table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum() / 2);
        table.viewport()->repaint();
        const double middle = t.elapsed().wall;
        std::printf("%s %.2f ms to the end, %.2f ms to the middle\n",
                    label("scroll and paint:").c_str(), end * 1e3, middle * 1e3);
    }
    std::printf("messages shown: %zu\n", script.shown.size());
    return 0;
}
