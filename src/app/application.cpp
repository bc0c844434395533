#include "app/application.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/messages.h"

namespace vellora::app {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    // The title of the task-bar entry and of message boxes. No display name is set: Qt would
    // append it to the window's caption.
    setApplicationName(QStringLiteral("Vellora"));
    // Qt's own texts (the edit fields' context menus, the file dialogs, standard buttons) speak
    // Russian like the rest of the window, whatever the user's locale.
    auto* qtTexts = new QTranslator(this);
    if (qtTexts->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"),
                      QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qtTexts);
    else
        qWarning(
            "Qt's Russian translations are not installed (qt6-translations-l10n): Qt's own "
            "texts stay in English");
}

bool Application::notify(QObject* receiver, QEvent* event) {
    // Handlers show their own errors; one that still escapes is shown here, and the loop goes on.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        Messages::currentError(nullptr);
    }
    return false;
}

}  // namespace vellora::app
