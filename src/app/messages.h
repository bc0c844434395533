#pragma once
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace vellora::app {

// Every message box and file dialog of the window goes through here, so that tests can run the
// window without modal boxes: with a script installed, messages are recorded and file dialogs take
// their answers from the script.
class Messages {
  public:
    enum class Kind { Information, Warning, Error, OpenFile, SaveFile };

    struct Record {
        Kind kind;
        QString text;
    };

    // Test hook. While installed, nothing modal is shown.
    struct Script {
        std::vector<Record> shown;
        std::deque<QString> fileAnswers;  // an empty answer stands for "cancelled"
    };

    static void information(QWidget* parent, const QString& text);
    static void warning(QWidget* parent, const QString& text);
    static void error(QWidget* parent, const QString& text);

    // Shows the error being handled, with its text; to be called from a catch block. Without a
    // parent the box belongs to the active window.
    static void currentError(QWidget* parent);

    // Runs fn; an error it lets escape is shown and goes no further. Every handler runs through
    // here: an exception must never unwind through Qt's event delivery.
    template <typename Fn>
    static void guarded(QWidget* parent, Fn&& fn) {
        try {
            std::forward<Fn>(fn)();
        } catch (...) {
            currentError(parent);
        }
    }

    // Returns the chosen path, or an empty text when the user cancels. A name typed without an
    // extension gets defaultSuffix, when one is given.
    static QString openFile(QWidget* parent, const QString& title, const QString& filter,
                            const QString& directory = {}, const QString& defaultSuffix = {});
    static QString saveFile(QWidget* parent, const QString& title, const QString& filter,
                            const QString& suggestedPath = {}, const QString& defaultSuffix = {},
                            bool confirmOverwrite = true);

    // Installs a script (nullptr removes it). The script must outlive its installation.
    static void setScript(Script* script);
    static Script* script();

  private:
    static void show(Kind kind, QWidget* parent, const QString& text);
    // With a script installed: the dialog is recorded and answered from the script.
    static std::optional<QString> scriptedAnswer(Kind kind, const QString& title);
};

}  // namespace vellora::app
