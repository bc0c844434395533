/*
 * Routes message boxes and file dialogs through one place. With a script installed through
 * setScript, the request is recorded instead of shown, and file dialogs take the next queued
 * answer, so nothing modal opens. Without one, real Qt boxes and dialogs appear. information,
 * warning and error all end in show, and currentError turns the exception in flight into the text
 * of an error box.
 */
#include "app/messages.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <exception>

namespace vellora::app {
namespace {
// The installed script, or null for real boxes. It is set only through setScript and is not owned
// here.
Messages::Script* currentScript = nullptr;

QString boxTitle() {
    // The box carries the program's title, as the task bar does.
    return QApplication::applicationName();
}
}  // namespace

void Messages::setScript(Script* script) {
    currentScript = script;
}
Messages::Script* Messages::script() {
    return currentScript;
}

void Messages::show(Kind kind, QWidget* parent, const QString& text) {
    if (currentScript) {
        currentScript->shown.push_back({kind, text});
        return;
    }
    // Only Error and Warning are mapped, so any other Kind passed here gets the Information icon.
    QMessageBox::Icon icon = kind == Kind::Error     ? QMessageBox::Critical
                             : kind == Kind::Warning ? QMessageBox::Warning
                                                     : QMessageBox::Information;
    // A message's "\r" starts a new line, as in the system's message box; Qt breaks lines at "\n"
    // only.
    QString shown = text;
    // "\r\n" is replaced first so that one Windows line end becomes one break. For example,
    // "a\r\nb" becomes "a\nb"; replacing a lone "\r" first would give "a\n\nb".
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(icon, boxTitle(), shown, QMessageBox::Ok, parent);
    box.exec();
}

void Messages::information(QWidget* parent, const QString& text) {
    show(Kind::Information, parent, text);
}
void Messages::warning(QWidget* parent, const QString& text) {
    show(Kind::Warning, parent, text);
}
void Messages::error(QWidget* parent, const QString& text) {
    show(Kind::Error, parent, text);
}

void Messages::currentError(QWidget* parent) {
    QString text = QStringLiteral("Неизвестная ошибка");
    // Outside a catch block there is no current exception, and the default text stays. An
    // exception not derived from std::exception also keeps it.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        } catch (...) {
        }
    }
    // Without a parent the box goes to the active window, which may itself be null.
    error(parent ? parent : QApplication::activeWindow(), text);
}

// nullopt means no script, and the caller then opens the real dialog.
std::optional<QString> Messages::scriptedAnswer(Kind kind, const QString& title) {
    if (!currentScript) return std::nullopt;
    currentScript->shown.push_back({kind, title});
    // When the queued answers run out, the dialog counts as cancelled.
    if (currentScript->fileAnswers.empty()) return QString();
    QString answer = currentScript->fileAnswers.front();
    currentScript->fileAnswers.pop_front();
    return answer;
}

QString Messages::openFile(QWidget* parent, const QString& title, const QString& filter,
                           const QString& directory, const QString& defaultSuffix) {
    if (auto answer = scriptedAnswer(Kind::OpenFile, title)) return *answer;
    // The default suffix can only be applied through a dialog object, so the static call serves
    // when there is none.
    if (defaultSuffix.isEmpty())
        return QFileDialog::getOpenFileName(parent, title, directory, filter);
    QFileDialog dialog(parent, title, directory, filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted) return {};
    // value(0) gives an empty text if nothing was selected, the same as a cancel.
    return dialog.selectedFiles().value(0);
}

QString Messages::saveFile(QWidget* parent, const QString& title, const QString& filter,
                           const QString& suggestedPath, const QString& defaultSuffix,
                           bool confirmOverwrite) {
    if (auto answer = scriptedAnswer(Kind::SaveFile, title)) return *answer;
    QFileDialog dialog(parent, title, suggestedPath, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!defaultSuffix.isEmpty()) dialog.setDefaultSuffix(defaultSuffix);
    // The option is the negation of the flag, so confirmOverwrite true asks before an existing
    // file is replaced.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles().value(0);
}

}  // namespace vellora::app
