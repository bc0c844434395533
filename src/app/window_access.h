#pragma once
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "app/background_job.h"
#include "view/access_commands.h"

class QAction;

namespace vellora::app {

class TForm1;
class WhoDialog;
class PersonAccessDialog;

// What effective access reads through (the core's; made afresh for each question, on the
// thread that asks it).
using AccessServices = view::AccessServices;
// The services of this computer and the signed-in user's domain.
std::unique_ptr<AccessServices> systemAccessServices();

// Effective access from the result tables: who can reach the selected row's folder, and what
// one person can do on every folder of the table. Both commands sit after a separator in the
// tables' context menus; the directory and the servers are asked off the GUI thread. Owned by
// the window.
class WindowAccess {
  public:
    explicit WindowAccess(TForm1& form);
    ~WindowAccess();

    QAction* whoAction() const { return who_; }
    QAction* personAction() const { return person_; }
    const BackgroundJob& job() const { return job_; }
    void setServices(std::function<std::unique_ptr<AccessServices>()> make) {
        services_ = std::move(make);
    }

    // "Кто имеет доступ…" for the selected row's folder of the visible table.
    void showWhoHasAccess();
    // "Эффективные права пользователя…": the dialog, with the selected row's account (else the
    // user search field) filled in and asked at once.
    void showPersonAccess();
    // The person's effective access on each folder of the full table, into the open dialog.
    void askPersonAccess(const QString& person);
    void windowClosing();

  private:
    TForm1& form_;
    QAction* who_;
    QAction* person_;
    std::function<std::unique_ptr<AccessServices>()> services_;
    BackgroundJob job_;
    QPointer<WhoDialog> whoDialog_;
    QPointer<PersonAccessDialog> personDialog_;
};

}  // namespace vellora::app
