/*
 * Shows a history's builds, the changes between a stored build and the table, and the rule
 * findings in dialogs that share one plain text-table model and one table set-up. Each dialog
 * makes a TextTableModel with column titles from the view layer, wraps it in a view from
 * historyTable, and widens columns with fitColumns once rows are in. UTF-16 texts from the view
 * and history layers become QStrings through the local helpers. BuildListDialog keeps build ids
 * parallel to its rows, so the selected row maps back to an id. ChangesDialog and FindingsDialog
 * are built empty, then filled by addChanges or addFindings, and given a summary line last.
 */
#include "app/history_dialogs.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "view/history_commands.h"

namespace vellora::app {
namespace {

// fromStdU16String takes a string, not a view, so the text is copied into a std::u16string first.
QString qs(std::u16string_view text) {
    return QString::fromStdU16String(std::u16string(text));
}

// Turns a fixed array of column titles into header texts, keeping their order.
template <std::size_t N>
QStringList titles(const std::array<std::u16string_view, N>& texts) {
    QStringList out;
    for (auto t : texts) out << qs(t);
    return out;
}

QStringList listOf(const std::vector<std::u16string>& texts) {
    QStringList out;
    for (const auto& t : texts) out << qs(t);
    return out;
}

// A legend entry: a boxed label filled with the kind's colour. The text is forced black so it
// stays readable on that colour whatever the palette is.
QLabel* legendSwatch(QWidget* parent, const QColor& colour, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::WindowText, Qt::black);
    l->setPalette(p);
    l->setFrameStyle(QFrame::Box | QFrame::Plain);
    l->setContentsMargins(6, 2, 6, 2);
    return l;
}

}  // namespace

TextTableModel::TextTableModel(QStringList titles, QObject* parent)
    : QAbstractTableModel(parent), titles_(std::move(titles)) {}

// The whole batch is announced as one insertion, numbered from the current count: with 3 rows held
// and 2 appended, rows 3 to 4 are announced. An empty batch returns early, because it would
// announce a range that ends before it starts. Colours are resized to the batch length, so
// colours_ stays as long as rows_. Missing colours become invalid QColors and mean "default
// colours"; extra colours are dropped.
void TextTableModel::appendRows(std::vector<QStringList> rows, std::vector<QColor> colours) {
    if (rows.empty()) return;
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    colours.resize(rows.size());
    for (auto& r : rows) rows_.push_back(std::move(r));
    for (auto& c : colours) colours_.push_back(c);
    endInsertRows();
}

void TextTableModel::clear() {
    beginResetModel();
    rows_.clear();
    colours_.clear();
    endResetModel();
}

QColor TextTableModel::rowColour(int row) const {
    return colours_[static_cast<size_t>(row)];
}

int TextTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TextTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(titles_.size());
}

// Display and tooltip give the same text, so a cell cut short by its column shows whole on hover.
// A row with fewer texts than columns shows empty cells. Only rows with a valid colour get a
// background; such rows also get black text so they stay readable under a dark palette.
QVariant TextTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const auto row = static_cast<size_t>(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const QStringList& r = rows_[row];
        return index.column() < r.size() ? r[index.column()] : QString();
    }
    if (role == Qt::BackgroundRole && colours_[row].isValid()) return colours_[row];
    if (role == Qt::ForegroundRole && colours_[row].isValid()) return QColor(Qt::black);
    return {};
}

// Only horizontal display titles exist; a section past the titles gets an empty one.
QVariant TextTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section < titles_.size() ? titles_[section] : QString();
}

// Read-only, one whole row selected at a time. The fixed row height (font height plus 4) spares
// the view from measuring each row. The last column stretches to the view's width.
QTableView* historyTable(QWidget* parent, TextTableModel* model, const char* name) {
    auto* view = new QTableView(parent);
    view->setObjectName(QString::fromLatin1(name));
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 4);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setWordWrap(false);
    return view;
}

// The precision of 200 makes the header measure only that many rows, which keeps long lists quick.
// The last column is skipped because it stretches. A column is never narrowed below the width it
// already has and is capped at maxWidth: before 200 with contents 500 and maxWidth 360 gives 360;
// before 260 with contents 100 keeps 260.
void fitColumns(QTableView* view, int maxWidth) {
    view->horizontalHeader()->setResizeContentsPrecision(200);
    const int last = view->model()->columnCount() - 1;
    for (int c = 0; c < last; ++c) {
        const int before = view->columnWidth(c);
        view->resizeColumnToContents(c);
        view->setColumnWidth(c, std::min(maxWidth, std::max(before, view->columnWidth(c))));
    }
}

// ---- builds --------------------------------------------------------------------------------

QStringList BuildListDialog::rowOf(const history::BuildInfo& b) {
    // Times arrive as milliseconds since the epoch and are shown in local time; the view layer
    // builds the rest of the row.
    return listOf(view::buildRowTexts(b, [](std::int64_t ms) {
        return QDateTime::fromMSecsSinceEpoch(ms)
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            .toStdU16String();
    }));
}

BuildListDialog::BuildListDialog(QWidget* parent, const QString& title,
                                 const std::vector<history::BuildInfo>& builds)
    : QDialog(parent) {
    setObjectName(QStringLiteral("buildListDialog"));
    setWindowTitle(title);
    auto* model = new TextTableModel(titles(view::kBuildColumns), this);
    std::vector<QStringList> rows;
    // Newest first: the build one usually wants is the last one.
    for (auto it = builds.rbegin(); it != builds.rend(); ++it) {
        rows.push_back(rowOf(*it));
        // Ids are pushed in the same reversed order, so row i's build is ids_[i].
        ids_.push_back(it->id);
    }
    model->appendRows(std::move(rows));
    view_ = historyTable(this, model, "buildList");
    fitColumns(view_);
    // The newest build is preselected so OK works without a click. An empty history leaves no
    // selection.
    if (!ids_.empty()) view_->selectRow(0);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(qs(view::kChooseButtonText));
    buttons->button(QDialogButtonBox::Cancel)->setText(qs(view::kCancelButtonText));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A double click has already selected the clicked row, so accepting here returns that row's
    // build.
    connect(view_, &QAbstractItemView::doubleClicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(qs(view::kBuildListLabel), this));
    layout->addWidget(view_, 1);
    layout->addWidget(buttons);
    resize(760, 320);
}

// Single selection means at most one row. Returns nullopt when nothing is selected, for example
// when the history is empty.
std::optional<std::int64_t> BuildListDialog::chosenBuild() const {
    const QModelIndexList rows = view_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return ids_[static_cast<size_t>(rows.front().row())];
}

// ---- changes -------------------------------------------------------------------------------

QColor ChangesDialog::colourOf(history::ChangeKind kind) {
    const view::Rgb c = view::changeColour(kind);
    return QColor(c.red, c.green, c.blue);
}

ChangesDialog::ChangesDialog(QWidget* parent, const QString& title) : QDialog(parent) {
    setObjectName(QStringLiteral("changesDialog"));
    setWindowTitle(title);
    model_ = new TextTableModel(titles(view::kChangeColumns), this);
    QTableView* view = historyTable(this, model_, "changeList");
    view_ = view;
    // Only a starting width; fitColumns may widen it later but never narrows it.
    view->setColumnWidth(1, 200);

    auto* legend = new QHBoxLayout;
    legend->addWidget(new QLabel(qs(view::kLegendText), this));
    // One swatch per legend kind, in the view layer's order.
    for (history::ChangeKind kind : view::kLegendKinds)
        legend->addWidget(legendSwatch(this, colourOf(kind), qs(changeKindText(kind))));
    legend->addStretch(1);

    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("changesSummary"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(qs(view::kCloseButtonText));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view, 1);
    layout->addLayout(legend);
    layout->addWidget(summary_);
    layout->addWidget(buttons);
    resize(1120, 420);
}

// Rows and colours are built in parallel, one per change, so appendRows gets lists of equal
// length. Each call appends a further batch. Columns are not fitted here but in setSummary, once
// the comparison has ended.
void ChangesDialog::addChanges(const std::vector<history::Change>& changes) {
    std::vector<QStringList> rows;
    std::vector<QColor> colours;
    rows.reserve(changes.size());
    for (const auto& c : changes) {
        // The kind is followed by the row: a folder that appeared or vanished has its folder only.
        rows.push_back(listOf(history::changeTexts(c)));
        colours.push_back(colourOf(c.kind));
    }
    model_->appendRows(std::move(rows), std::move(colours));
}

// Call after the last addChanges: the columns are fitted here, against all the rows added so far.
void ChangesDialog::setSummary(const QString& text) {
    summary_->setText(text);
    fitColumns(view_);
}

// ---- findings ------------------------------------------------------------------------------

FindingsDialog::FindingsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("findingsDialog"));
    setWindowTitle(qs(view::kFindingsTitle));
    model_ = new TextTableModel(titles(view::kFindingColumns), this);
    view_ = historyTable(this, model_, "findingList");
    // Starting widths; fitColumns in addFindings keeps at least these.
    view_->setColumnWidth(0, 120);
    view_->setColumnWidth(1, 260);
    view_->setColumnWidth(2, 170);
    connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // Column 1 holds the folder. value(1) gives an empty string when the row has fewer than
        // two texts.
        if (index.isValid()) emit folderChosen(model_->rowTexts(index.row()).value(1));
    });
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("findingsSummary"));
    auto* hint = new QLabel(qs(view::kFindingsHint), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(qs(view::kCloseButtonText));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addWidget(summary_);
    layout->addWidget(hint);
    layout->addWidget(buttons);
    resize(860, 380);
}

// Findings get no colours, so they show the view's default colours. Columns are refitted after
// each batch, capped at 420.
void FindingsDialog::addFindings(const std::vector<history::Finding>& findings) {
    std::vector<QStringList> rows;
    for (const auto& f : findings) rows.push_back(listOf(view::findingTexts(f)));
    model_->appendRows(std::move(rows));
    fitColumns(view_, 420);
}

void FindingsDialog::setSummary(const QString& text) {
    summary_->setText(text);
}

}  // namespace vellora::app
