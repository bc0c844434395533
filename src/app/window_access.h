#pragma once
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "access/effective_access.h"
#include "app/background_job.h"
#include "platform/directory.h"

class QAction;

namespace vellora::app {

class TForm1;
class WhoDialog;
class PersonAccessDialog;

// What effective access reads through: the directory, the servers' share permissions and local
// groups, the folders' descriptors. Made afresh for each question, on the thread that asks it.
struct AccessServices {
    std::unique_ptr<platform::DirectoryConnection> connection;
    std::unique_ptr<platform::ServerSecurity> servers;
    std::unique_ptr<platform::FolderSecurity> folders;
    std::unique_ptr<access::AccessDirectory> directory;
    std::unique_ptr<access::EffectiveAccess> effective;

    // The services of this computer and the signed-in user's domain.
    static std::unique_ptr<AccessServices> system();
    // Services over the given parts (tests hand in their own).
    static std::unique_ptr<AccessServices> over(
        std::unique_ptr<platform::DirectoryConnection> connection,
        std::unique_ptr<platform::ServerSecurity> servers,
        std::unique_ptr<platform::FolderSecurity> folders, std::string baseDn);
};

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
