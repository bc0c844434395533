#pragma once
#include <QApplication>

namespace vellora::app {

// The application object. It is the last line of defence for errors: an exception that a handler
// lets escape is shown in a message box with its text, and the event loop goes on with the next
// event instead of ending the program.
class Application : public QApplication {
    Q_OBJECT
  public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace vellora::app
