#pragma once
#include <memory>

#include "directory/domain_queries.h"
#include "directory/domain_servers.h"
#include "directory/user_names.h"
#include "platform/directory.h"

namespace vellora::app {

class TForm1;

// The domain's directory as the window uses it: the directory connection, made with the window
// and connected when a query first needs it, and the handlers of the directory button
// (sSpeedButton2), "Подставлять имена пользователей" (CBUserName) and the user-or-group field
// (CBUser), with the window's controls seen through their views. The queries block the window
// while the directory answers, as the connection's time-outs allow.
class WindowDirectory final : public directory::ServerListView, public directory::UserNamesView {
  public:
    explicit WindowDirectory(TForm1& form);
    ~WindowDirectory() override;

    // Queries go to another directory, as another user (tests); before the first query only.
    void useDirectory(std::unique_ptr<platform::DirectoryConnection> connection,
                      const platform::SignedInUser* user);
    // The window closes: the connection is dropped.
    void closeConnection();

    void listDomainServers();
    void loadWhenTicked();
    void tickAndLoad();

    const directory::UserNames& userNames() const { return names_; }
    // The connection and the signed-in user every directory query of the window uses.
    const directory::DirectoryServices& services() const { return services_; }

    // ServerListView
    void clearServerList() override;
    void appendServerNames(const std::vector<std::u16string>& names) override;
    void setServerNames(const std::vector<std::u16string>& names) override;

    // UserNamesView (and ServerListView's message)
    void showMessage(std::u16string_view text) override;
    bool userNameTicked() override;
    void loadingStarted() override;
    void loadingEnded() override;
    std::u16string userText() override;
    void setSkipSystemEnabled(bool enabled) override;
    void tickUserName() override;

  private:
    TForm1& form_;
    std::unique_ptr<platform::DirectoryConnection> connection_;
    directory::DirectoryServices services_;
    directory::UserNames names_;
};

}  // namespace vellora::app
