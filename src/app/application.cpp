#include "app/application.h"

#include <exception>

#include "app/messages.h"

namespace vellora::app {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Vellora"));
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        Messages::error(activeWindow(), QString::fromUtf8(e.what()));
    } catch (...) {
        Messages::error(activeWindow(), QStringLiteral("Неизвестная ошибка"));
    }
    return false;
}

}  // namespace vellora::app
