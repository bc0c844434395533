/*
 * Hands an error box over to the application object's thread through a queued call, and returns
 * without waiting for it.
 */
#include "app/qt_message_service.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "app/messages.h"

namespace vellora::app {

void QtMessageService::showError(std::u16string_view text) const {
    QString message = QString::fromStdU16String(std::u16string(text));
    // The guarded pointer turns null if the window is destroyed before the box comes up; the box
    // then has no parent.
    QPointer<QWidget> parent = parent_;
    QObject* target = QCoreApplication::instance();
    // With no application object, the message is dropped.
    if (!target) return;
    QMetaObject::invokeMethod(
        target, [parent, message] { Messages::error(parent.data(), message); },
        Qt::QueuedConnection);
}

}  // namespace vellora::app
