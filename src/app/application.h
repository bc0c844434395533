#pragma once
#include <QApplication>

namespace vellora::app {

// The application object: the program's title and Qt's Russian texts. It is also the last line of
// defence for errors: every handler shows its own, but an exception that still reaches the event
// loop is shown in a message box with its text, and the loop goes on with the next event instead
// of ending the program.
class Application : public QApplication {
    Q_OBJECT
  public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace vellora::app
