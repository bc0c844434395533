/*
 * Connects the window's controls to a share enumeration controller, which works through the
 * ShareView methods below. The controller reads the server lines and the hidden-shares option from
 * here, and reports back by refilling ListBox1, colouring and annotating server lines, and showing
 * messages. Start and end of an enumeration are passed to the window's states. Key presses on
 * ListBox1 pass through eventFilter to ListBox1KeyDown. windowClosing shuts the controller down.
 */
#include "app/window_shares.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QTextEdit>

#include "app/form1.h"
#include "app/messages.h"
#include "app/server_list_editor.h"
#include "view/failure_reasons.h"

namespace vellora::app {

// The controller gets this object as its view, so it is built after form_, which is declared
// first. The filter sends ListBox1's keys through eventFilter.
WindowShares::WindowShares(TForm1& form)
    : form_(form),
      controller_(std::make_unique<network::ShareEnumeration>(
          *this, platform::systemShareEnumerator(), form.dispatcher())) {
    form.ListBox1->installEventFilter(this);
}

WindowShares::~WindowShares() = default;

void WindowShares::useEnumerator(std::shared_ptr<const platform::ShareEnumerator> enumerator) {
    // While an enumeration runs, its controller is kept and the call does nothing. Otherwise the
    // old controller is destroyed and a new one, tied to the same view and dispatcher, takes its
    // place.
    if (controller_->running()) return;
    controller_ = std::make_unique<network::ShareEnumeration>(*this, std::move(enumerator),
                                                              form_.dispatcher());
}

void WindowShares::windowClosing() {
    controller_->shutdown();
}

bool WindowShares::eventFilter(QObject* watched, QEvent* event) {
    if (watched == form_.ListBox1 && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only Delete and Ctrl+A count as handled, so the list does not act on them itself. Every
        // other key still reaches the list's own handling after ListBox1KeyDown has seen it.
        const bool handled = key->key() == Qt::Key_Delete ||
                             (key->key() == Qt::Key_A && (key->modifiers() & Qt::ControlModifier));
        Messages::guarded(&form_, [&] { ListBox1KeyDown(key); });
        return handled;
    }
    return QObject::eventFilter(watched, event);
}

void WindowShares::ListBox1KeyDown(QKeyEvent* event) {
    QListWidget* list = form_.ListBox1;
    if (event->key() == Qt::Key_A && (event->modifiers() & Qt::ControlModifier)) {
        list->selectAll();
    } else if (event->key() == Qt::Key_Delete) {
        // From the end, so that the rows still to remove keep their numbers.
        for (int row = list->count() - 1; row >= 0; --row)
            if (list->item(row)->isSelected()) delete list->takeItem(row);
    }
}

int WindowShares::serverLineCount() {
    return server_list::lineCount(*form_.CBServerName);
}

std::u16string WindowShares::serverLine(int index) {
    return server_list::lineText(*form_.CBServerName, index).toStdU16String();
}

bool WindowShares::hiddenShares() {
    return form_.CBAdminShares->isChecked();
}

void WindowShares::clearShareList() {
    form_.ListBox1->clear();
}

void WindowShares::appendShareEntry(const std::u16string& entry) {
    form_.ListBox1->addItem(QString::fromStdU16String(entry));
}

void WindowShares::markServerLineRed(int lineNumber) {
    server_list::MarkServerLineRed(*form_.CBServerName, lineNumber);
}

void WindowShares::setTypingColourBlack() {
    server_list::setTypingColour(*form_.CBServerName, QColor(0, 0, 0));
}

void WindowShares::serverFailed(int lineNumber, std::u16string_view server,
                                std::u16string_view reason) {
    // Shown over the line while it is red.
    server_list::setFailureReason(
        *form_.CBServerName, lineNumber,
        QString::fromStdU16String(view::serverFailureText(server, reason)));
}

void WindowShares::serverAnswered(int lineNumber) {
    server_list::markServerLineAnswered(*form_.CBServerName, lineNumber);
}

void WindowShares::showMessage(std::u16string_view text) {
    // "\r" starts a new line of the message.
    QString message = QString::fromStdU16String(std::u16string(text));
    message.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    Messages::information(&form_, message);
}

void WindowShares::enumerationStarted() {
    form_.states().shareEnumerationStarted();
}

void WindowShares::enumerationEnded() {
    form_.states().shareEnumerationEnded();
}

}  // namespace vellora::app
