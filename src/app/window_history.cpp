#include "app/window_history.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QItemSelection>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSysInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "app/form1.h"
#include "app/history_dialogs.h"
#include "app/messages.h"
#include "app/result_table.h"
#include "app/spin_edit.h"
#include "app/status_bar.h"
#include "app/window_build.h"
#include "app/window_results.h"
#include "history/findings.h"
#include "platform/history_database.h"
#include "platform/text_service.h"
#include "scan/access_text.h"

namespace vellora::app {
namespace {

constexpr std::size_t kRowsPerPost = 4096;

// The user stopped the job: the work unwinds to its end.
struct Stopped {};

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::u16string joined(const scan::MatrixRow& row) {
    std::u16string key;
    for (const auto& t : row) {
        key += t;
        key += u'\t';
    }
    return key;
}

std::unique_ptr<history::HistoryStore> openStore(const QString& path, bool create) {
    std::u16string error;
    auto store = platform::openHistoryDatabase(path.toStdU16String(), create, error);
    if (!store) throw history::StoreError(QString::fromStdU16String(error).toStdString());
    return store;
}

history::BuildInfo infoOf(history::HistoryStore& store, std::int64_t id) {
    for (auto& b : store.builds())
        if (b.id == id) return b;
    throw history::StoreError("в истории нет сборки " + std::to_string(id));
}

QAction* command(QWidget* owner, const char* name, const QString& text, const QKeySequence& keys) {
    auto* a = new QAction(text, owner);
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcut(keys);
    // The keys work anywhere in the window, whatever control has the focus.
    a->setShortcutContext(Qt::WindowShortcut);
    owner->addAction(a);
    return a;
}

}  // namespace

WindowHistory::WindowHistory(TForm1& form) : form_(form), job_(&form, form.dispatcher()) {
    menu_ = new QMenu(QStringLiteral("История сборок"), &form);
    menu_->setObjectName(QStringLiteral("HistoryMenu"));
    menu_->setFont(form.font());
    save_ = command(&form, "HistorySave", QStringLiteral("Сохранить в историю…"),
                    QKeySequence(Qt::CTRL | Qt::Key_S));
    open_ = command(&form, "HistoryOpen", QStringLiteral("Открыть сохранённую сборку…"),
                    QKeySequence(Qt::CTRL | Qt::Key_O));
    compare_ = command(&form, "HistoryCompare", QStringLiteral("Сравнить с сохранённой сборкой…"),
                       QKeySequence(Qt::CTRL | Qt::Key_D));
    findings_ = command(&form, "HistoryFindings", QStringLiteral("Находки…"),
                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    menu_->addActions({save_, open_, compare_});
    menu_->addSeparator();
    menu_->addAction(findings_);

    auto guardedSlot = [this](void (WindowHistory::*fn)()) {
        return [this, fn] { Messages::guarded(&form_, [&] { (this->*fn)(); }); };
    };
    QObject::connect(save_, &QAction::triggered, &form, guardedSlot(&WindowHistory::saveToHistory));
    QObject::connect(open_, &QAction::triggered, &form,
                     guardedSlot(&WindowHistory::openStoredBuild));
    QObject::connect(compare_, &QAction::triggered, &form,
                     guardedSlot(&WindowHistory::compareWithStoredBuild));
    QObject::connect(findings_, &QAction::triggered, &form,
                     guardedSlot(&WindowHistory::showFindings));

    // After the menus' own items, so none of them moves.
    for (QMenu* m : {form.PopupMenu1, form.PopupMenu2}) {
        m->addSeparator();
        m->addMenu(menu_);
    }
    // The status bar has no menu of its own: a right-click there reaches the history even with
    // an empty table, where the tables' menus do not open.
    form.StatusBar1->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        form.StatusBar1, &QWidget::customContextMenuRequested, menu_,
        [this](const QPoint& pos) { menu_->popup(form_.StatusBar1->mapToGlobal(pos)); });
}

WindowHistory::~WindowHistory() = default;

QString WindowHistory::fileFilter() {
    return QStringLiteral("История сборок (*.vellora-history);;Все файлы (*)");
}

void WindowHistory::rememberFacts(const std::vector<scan::MatrixRow>& rows,
                                  const std::vector<scan::RowFacts>& facts) {
    for (std::size_t i = 0; i < rows.size() && i < facts.size(); ++i)
        if (facts[i].entry) facts_[joined(rows[i])].push_back(facts[i]);
}

void WindowHistory::tableCleared() {
    facts_.clear();
    loaded_.reset();
    startedMs_ = nowMs();
    endedMs_ = 0;
}

void WindowHistory::buildEnded() {
    endedMs_ = nowMs();
}

void WindowHistory::windowClosing() {
    job_.cancel();
}

bool WindowHistory::refuseWhileBusy() {
    if (form_.build().controller().building()) {
        Messages::warning(&form_, QStringLiteral("Дождитесь окончания построения матрицы."));
        return true;
    }
    if (job_.running()) {
        Messages::warning(&form_, QStringLiteral("Дождитесь окончания работы с историей."));
        return true;
    }
    return false;
}

history::BuildInfo WindowHistory::tableInfo() const {
    if (loaded_) return *loaded_;
    history::BuildInfo info;
    info.startedMs = startedMs_ ? startedMs_ : nowMs();
    info.endedMs = endedMs_ ? endedMs_ : nowMs();
    // Who ran it, as vellora-scan --save names them: the login's name from the environment,
    // else the home folder's.
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) user = qEnvironmentVariable("LOGNAME");
    if (user.isEmpty()) user = qEnvironmentVariable("USERNAME");
    if (user.isEmpty()) user = QDir::home().dirName();
    info.user = user.toStdU16String();
    info.computer = QSysInfo::machineHostName().toStdU16String();
    if (!form_.EditFolder->text().isEmpty()) {
        info.roots.push_back(form_.EditFolder->text().toStdU16String());
    } else {
        for (int i = 0; i < form_.ListBox1->count(); ++i)
            if (!form_.ListBox1->item(i)->text().isEmpty())
                info.roots.push_back(form_.ListBox1->item(i)->text().toStdU16String());
    }
    // The options that shape the rows, spelled as vellora-scan spells them.
    std::u16string options =
        u"--depth " + QString::number(form_.sSpinEdit1->currentValue()).toStdU16String();
    if (!form_.CBUser->text().isEmpty())
        options += u" --user " + form_.CBUser->text().toStdU16String();
    if (form_.CBSystem->isChecked()) options += u" --skip-system";
    if (form_.CBUserName->isChecked()) options += u" --display-names";
    info.options = options;
    info.state = tableState();
    return info;
}

history::BuildState WindowHistory::tableState() const {
    if (loaded_) return loaded_->state;
    const auto& c = form_.build().controller();
    if (c.lastBuildCancelled()) return history::BuildState::Cancelled;
    if (c.lastBuildIncomplete()) return history::BuildState::Incomplete;
    return history::BuildState::Finished;
}

std::vector<history::FolderRecord> WindowHistory::tableFolders(
    const std::function<bool()>& stopped) const {
    const MatrixModel& matrix = *form_.ListView1->matrix();
    const results::MatrixRows& rows = matrix.rows();
    std::vector<history::FolderRecord> folders;
    std::unordered_map<std::u16string_view, std::size_t> index;  // views into the table's texts
    // Facts taken so far per row text, by the facts' entry: the texts are not copied again.
    std::unordered_map<const std::vector<scan::RowFacts>*, std::size_t> used;
    std::u16string key;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (stopped && r % 1024 == 0 && stopped()) throw Stopped{};
        const int count = rows.textCount(r);
        if (count == 0) continue;
        history::StoredRow row;
        row.texts.reserve(static_cast<std::size_t>(count));
        key.clear();
        for (int c = 0; c < count; ++c) {
            row.texts.emplace_back(rows.text(r, c));
            key += rows.text(r, c);
            key += u'\t';
        }
        auto [at, added] = index.try_emplace(rows.text(r, 0), folders.size());
        if (added) {
            folders.emplace_back();
            folders.back().path = row.texts[0];
        }
        history::FolderRecord& folder = folders[at->second];
        if (auto f = facts_.find(key); f != facts_.end()) {
            std::size_t& n = used[&f->second];
            if (n < f->second.size()) row.facts = f->second[n++];
        }
        const bool errorRow =
            row.texts.size() >= 2 && !row.facts.entry &&
            (row.texts[1] == scan::kFolderAccessErrorText || row.texts[1] == scan::kErrorText);
        if (errorRow) {
            folder.state = history::FolderState::Failed;
            folder.reason = matrix.failureReason(static_cast<int>(r)).toStdU16String();
        }
        folder.rows.push_back(std::move(row));
    }
    return folders;
}

void WindowHistory::showFolderRows(const QString& folder) {
    if (form_.ListView2->isVisible()) form_.results().removeFilter();
    ResultTable& table = *form_.ListView1;
    const MatrixModel& matrix = *table.matrix();
    QItemSelection selection;
    int first = -1;
    for (int r = 0; r < matrix.rowCount(); ++r) {
        if (matrix.cellText(r, 0) != folder) continue;
        if (first < 0) first = r;
        selection.select(matrix.index(r, 0), matrix.index(r, MatrixModel::kColumns - 1));
    }
    if (first < 0) return;
    table.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    table.selectionModel()->setCurrentIndex(matrix.index(first, 0), QItemSelectionModel::NoUpdate);
    table.scrollTo(matrix.index(first, 0), QAbstractItemView::PositionAtTop);
    form_.activateWindow();
    table.setFocus(Qt::OtherFocusReason);
}

void WindowHistory::chooseStoredBuild(
    const QString& title, std::function<void(const QString& path, std::int64_t id)> chosen) {
    const QString path = Messages::openFile(&form_, title, fileFilter());
    if (path.isEmpty()) return;
    std::vector<history::BuildInfo> builds;
    try {
        builds = openStore(path, false)->builds();
    } catch (const history::StoreError& e) {
        Messages::error(&form_, QString::fromUtf8(e.what()));
        return;
    }
    if (builds.empty()) {
        Messages::information(&form_, QStringLiteral("В файле истории нет сохранённых сборок."));
        return;
    }
    auto* dialog = new BuildListDialog(&form_, title, builds);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, &form_, [this, dialog, path, chosen] {
        if (auto id = dialog->chosenBuild()) Messages::guarded(&form_, [&] { chosen(path, *id); });
    });
    dialog->open();
}

void WindowHistory::saveToHistory() {
    if (refuseWhileBusy()) return;
    if (form_.ListView1->matrix()->rowCount() == 0) {
        Messages::information(&form_, QStringLiteral("Таблица пуста: сохранять нечего."));
        return;
    }
    const QString path =
        Messages::saveFile(&form_, QStringLiteral("Сохранить в историю"), fileFilter(), {},
                           QStringLiteral("vellora-history"), /*confirmOverwrite=*/false);
    if (path.isEmpty()) return;
    auto info = tableInfo();
    struct Saved {
        std::int64_t id = 0;
        std::size_t folders = 0, rows = 0;
    };
    auto saved = std::make_shared<Saved>();
    job_.start(
        QStringLiteral("Сохранение в историю…"),
        [this, path, info, saved](const BackgroundJob::Context& context) {
            try {
                // The table is copied here, under the job's box, and freed here too (a million
                // rows take a good part of a second to free): a stop during the copy leaves no
                // file.
                const std::vector<history::FolderRecord> folders =
                    tableFolders([&] { return context.cancelled(); });
                auto store = openStore(path, true);
                const std::int64_t id = store->beginBuild(info);
                std::size_t done = 0, rows = 0;
                for (const auto& f : folders) {
                    if (context.cancelled()) {
                        // Whatever got in stays marked as not whole.
                        store->endBuild(history::BuildState::Incomplete, nowMs());
                        return;
                    }
                    store->addFolder(f);
                    rows += f.rows.size();
                    if (++done % 256 == 0)
                        context.progress(static_cast<long long>(done),
                                         static_cast<long long>(folders.size()));
                }
                store->endBuild(info.state, info.endedMs);
                *saved = {id, folders.size(), rows};
            } catch (const Stopped&) {
            } catch (const history::StoreError& e) {
                throw std::runtime_error(std::string("Сборка не сохранена: ") + e.what());
            }
        },
        [this, saved] {
            Messages::information(&form_, QStringLiteral("Сборка сохранена в историю под номером "
                                                         "%1 (папок: %2, строк: %3).")
                                              .arg(saved->id)
                                              .arg(saved->folders)
                                              .arg(saved->rows));
        });
}

void WindowHistory::openStoredBuild() {
    if (refuseWhileBusy()) return;
    chooseStoredBuild(
        QStringLiteral("Открыть сохранённую сборку"), [this](const QString& path, std::int64_t id) {
            if (refuseWhileBusy()) return;
            if (form_.ListView2->isVisible()) form_.results().removeFilter();
            form_.build().clearRows();
            auto info = std::make_shared<history::BuildInfo>();
            job_.start(
                QStringLiteral("Загрузка сохранённой сборки…"),
                [this, path, id, info](const BackgroundJob::Context& context) {
                    try {
                        auto store = openStore(path, false);
                        *info = infoOf(*store, id);
                        std::vector<scan::MatrixRow> rows;
                        std::vector<scan::RowFacts> facts;
                        std::vector<std::pair<QString, QString>> failures;
                        long long folders = 0;
                        auto hand = [&] {
                            context.post([this, rows = std::move(rows), facts = std::move(facts),
                                          failures = std::move(failures)] {
                                rememberFacts(rows, facts);
                                form_.ListView1->matrix()->appendRows(rows);
                                for (const auto& [folder, reason] : failures)
                                    form_.ListView1->matrix()->setFailureReason(folder, reason);
                            });
                            rows.clear();
                            facts.clear();
                            failures.clear();
                        };
                        store->readBuild(id, [&](const history::FolderRecord& f) {
                            if (context.cancelled()) throw Stopped{};
                            for (const auto& r : f.rows) {
                                rows.push_back(r.texts);
                                facts.push_back(r.facts);
                            }
                            if (f.state == history::FolderState::Failed)
                                failures.emplace_back(QString::fromStdU16String(f.path),
                                                      QString::fromStdU16String(f.reason));
                            if (rows.size() >= kRowsPerPost) hand();
                            if (++folders % 256 == 0) context.progress(folders, info->folderCount);
                        });
                        hand();
                    } catch (const Stopped&) {
                    } catch (const history::StoreError& e) {
                        throw std::runtime_error(std::string("Сборка загружена не полностью: ") +
                                                 e.what());
                    }
                },
                [this, info] { loaded_ = *info; });
        });
}

void WindowHistory::compareWithStoredBuild() {
    if (refuseWhileBusy()) return;
    if (form_.ListView1->matrix()->rowCount() == 0) {
        Messages::information(&form_, QStringLiteral("Таблица пуста: сравнивать не с чем."));
        return;
    }
    chooseStoredBuild(QStringLiteral("Сравнить с сохранённой сборкой"), [this](const QString& path,
                                                                               std::int64_t id) {
        if (refuseWhileBusy()) return;
        auto current = tableInfo();
        // The store compares two stored builds: the chosen one and the table are put side by
        // side in a history of their own, which goes when the comparison ends.
        auto scratch = std::make_shared<QTemporaryDir>();
        if (!scratch->isValid())
            throw std::runtime_error("Нет места для временного файла: " +
                                     scratch->errorString().toStdString());
        if (changes_) changes_->close();
        auto* dialog = new ChangesDialog(&form_, QStringLiteral("Сравнение со сборкой №%1 (%2)")
                                                     .arg(id)
                                                     .arg(QDir::toNativeSeparators(path)));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        changes_ = dialog;
        auto counts = std::make_shared<std::array<long long, 5>>();
        job_.start(
            QStringLiteral("Сравнение сборок…"),
            [this, path, id, current, scratch, counts](const BackgroundJob::Context& context) {
                try {
                    const std::vector<history::FolderRecord> folders =
                        tableFolders([&] { return context.cancelled(); });
                    auto source = openStore(path, false);
                    const history::BuildInfo old = infoOf(*source, id);
                    auto work = openStore(scratch->filePath(QStringLiteral("compare.db")), true);
                    const long long total =
                        old.folderCount + static_cast<long long>(folders.size());
                    long long done = 0;
                    const std::int64_t oldId = work->beginBuild(old);
                    source->readBuild(id, [&](const history::FolderRecord& f) {
                        if (context.cancelled()) throw Stopped{};
                        work->addFolder(f);
                        if (++done % 256 == 0) context.progress(done, total);
                    });
                    work->endBuild(history::BuildState::Finished, old.endedMs);
                    const std::int64_t newId = work->beginBuild(current);
                    for (const auto& f : folders) {
                        if (context.cancelled()) throw Stopped{};
                        work->addFolder(f);
                        if (++done % 256 == 0) context.progress(done, total);
                    }
                    work->endBuild(history::BuildState::Finished, current.endedMs);
                    std::vector<history::Change> batch;
                    auto hand = [&] {
                        context.post([this, batch = std::move(batch)] {
                            if (changes_) changes_->addChanges(batch);
                        });
                        batch.clear();
                    };
                    work->diff(oldId, newId, [&](const history::Change& c) {
                        if (context.cancelled()) throw Stopped{};
                        ++(*counts)[static_cast<std::size_t>(c.kind)];
                        batch.push_back(c);
                        if (batch.size() >= kRowsPerPost) hand();
                    });
                    hand();
                } catch (const Stopped&) {
                } catch (const history::StoreError& e) {
                    throw std::runtime_error(std::string("Сравнение не выполнено: ") + e.what());
                }
            },
            [this, counts] {
                if (!changes_) return;
                using K = history::ChangeKind;
                auto n = [&](K k) { return (*counts)[static_cast<std::size_t>(k)]; };
                long long all = 0;
                for (long long c : *counts) all += c;
                changes_->setSummary(
                    all == 0 ? QStringLiteral("Различий нет.")
                             : QStringLiteral("Добавлено строк: %1, удалено: %2, изменено: %3; "
                                              "папок появилось: %4, исчезло: %5.")
                                   .arg(n(K::Added))
                                   .arg(n(K::Removed))
                                   .arg(n(K::Changed))
                                   .arg(n(K::FolderAppeared))
                                   .arg(n(K::FolderVanished)));
            });
        dialog->show();
    });
}

void WindowHistory::showFindings() {
    if (refuseWhileBusy()) return;
    if (form_.ListView1->matrix()->rowCount() == 0) {
        Messages::information(&form_, QStringLiteral("Таблица пуста: проверять нечего."));
        return;
    }
    std::vector<history::FolderRecord> folders;
    {
        // A table of a million rows takes seconds to copy on this thread: the pointer says so.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        struct RestoreCursor {
            ~RestoreCursor() { QGuiApplication::restoreOverrideCursor(); }
        } restoreCursor;
        folders = tableFolders();
    }
    // The rules meet a folder's parent before the folder itself, whatever the table's order.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto& a, const auto& b) { return a.path < b.path; });
    history::FindingRules rules({},
                                history::personTest(form_.users(), platform::systemTextService()));
    std::vector<history::Finding> found;
    for (const auto& f : folders)
        rules.addFolder(f, [&](const history::Finding& x) { found.push_back(x); });
    if (findingsDialog_) findingsDialog_->close();
    auto* dialog = new FindingsDialog(&form_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    findingsDialog_ = dialog;
    dialog->addFindings(found);
    dialog->setSummary(found.empty() ? QStringLiteral("Ничего не найдено.")
                                     : QStringLiteral("Найдено: %1.").arg(found.size()));
    QObject::connect(dialog, &FindingsDialog::folderChosen, &form_, [this](const QString& folder) {
        Messages::guarded(&form_, [&] { showFolderRows(folder); });
    });
    dialog->show();
}

}  // namespace vellora::app
