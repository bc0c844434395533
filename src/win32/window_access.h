#pragma once
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "view/access_commands.h"
#include "win32/background_job.h"
#include "win32/list_window.h"

namespace vellora::win32 {

class TForm1;

// The services of this computer and the signed-in user's domain.
std::unique_ptr<view::AccessServices> systemAccessServices();

// Effective access from the result tables, on the core's commands: who can reach the selected
// row's folder, and what one person can do on every folder of the table. Both items sit after a
// separator in the tables' menus; the directory and the servers are asked off the window's
// thread. Owned by the window.
class WindowAccess {
  public:
    enum Id : int { kWho = 310, kPerson };

    explicit WindowAccess(TForm1& form);
    ~WindowAccess();

    // Runs the command of a menu item; false for an identifier not of effective access.
    bool command(int id);
    const BackgroundJob& job() const { return job_; }
    BackgroundJob& job() { return job_; }
    void setServices(std::function<std::unique_ptr<view::AccessServices>()> make) {
        services_ = std::move(make);
    }
    ListWindow* whoWindow() const { return open(who_); }
    ListWindow* personWindow() const { return open(person_); }
    bool dialogMessage(MSG& msg) const;

    // "Кто имеет доступ…" for the selected row's folder of the visible table.
    void showWhoHasAccess();
    // "Эффективные права пользователя…": the window, with the selected row's account (else the
    // user search field) filled in and asked at once.
    void showPersonAccess();
    // The person's effective access on each folder of the full table, into the open window.
    void askPersonAccess(const std::u16string& person);
    void windowClosing();

  private:
    static ListWindow* open(const std::unique_ptr<ListWindow>& w) {
        return w && w->isOpen() ? w.get() : nullptr;
    }

    TForm1& form_;
    std::function<std::unique_ptr<view::AccessServices>()> services_;
    BackgroundJob job_;
    std::unique_ptr<ListWindow> who_;
    std::unique_ptr<ListWindow> person_;
};

}  // namespace vellora::win32
