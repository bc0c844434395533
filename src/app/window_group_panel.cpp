#include "app/window_group_panel.h"

#include <QAction>
#include <QCoreApplication>
#include <QPlainTextEdit>

#include "app/form1.h"
#include "app/result_table.h"

namespace vellora::app {

WindowGroupPanel::WindowGroupPanel(TForm1& form, const directory::DirectoryServices& services)
    : form_(form), panel_(services) {
    // The menu items show the option's check mark; the option itself is kept here, so the mark
    // Qt flips on a click before the handler runs does not count.
    form_.G1->setCheckable(true);
    form_.MenuItem2->setCheckable(true);
}

void WindowGroupPanel::setGroupOption(bool on) {
    on_ = on;
    form_.G1->setChecked(on);
    form_.MenuItem2->setChecked(on);
    form_.states().groupPanelShown(on);
}

void WindowGroupPanel::clearMembers() {
    form_.Memo1->clear();
}

void WindowGroupPanel::appendMemberLine(std::u16string_view line) {
    form_.Memo1->appendPlainText(QString::fromStdU16String(std::u16string(line)));
}

void WindowGroupPanel::showBusy() {
    form_.states().groupLookupStarted();
}

void WindowGroupPanel::hideBusy() {
    form_.states().groupLookupEnded();
}

void WindowGroupPanel::processPendingEvents() {
    QCoreApplication::processEvents();
}

std::optional<std::u16string> WindowGroupPanel::focusedAccessObject(bool fullTable) {
    ResultTable* table = fullTable ? form_.ListView1 : form_.ListView2;
    const QModelIndex current = table->currentIndex();
    if (!current.isValid()) return std::nullopt;
    return table->matrix()->cellText(current.row(), 1).toStdU16String();
}

}  // namespace vellora::app
