#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directory/domain_queries.h"
#include "directory/domain_servers.h"
#include "directory/group_members.h"
#include "directory/user_names.h"
#include "platform/directory.h"

namespace vellora::win32 {

class TForm1;

// The domain's directory as the window uses it, on the core's handlers as the Qt window has them:
// the directory connection, made with the window and connected when a query first needs it; the
// directory button (sSpeedButton2), "Подставлять имена пользователей" (CBUserName) and the
// user-or-group field (CBUser). The queries run inside the click, as in the Qt window: the busy
// indicator and the red label are painted first, and the connection's time-outs bound the wait.
class WindowDirectory final : public directory::ServerListView, public directory::UserNamesView {
  public:
    explicit WindowDirectory(TForm1& form);
    ~WindowDirectory() override;

    // The window closes: the connection is dropped.
    void closeConnection();

    void listDomainServers();
    void loadWhenTicked();
    void tickAndLoad();

    const directory::UserNames& userNames() const { return names_; }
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

// The group-membership panel: the check mark of "Показывать состав групп" in both popup menus,
// Panel5 with the member list Memo1 below it, and the clicks on the rows of both tables. The
// look-ups run on WindowDirectory's connection, inside the click.
class WindowGroupPanel final : public directory::GroupPanelView {
  public:
    WindowGroupPanel(TForm1& form, const directory::DirectoryServices& services);

    void toggleMembers() { panel_.toggleMembers(*this); }
    void hideMembers() { panel_.hideMembers(*this); }
    void showMembersOfFullTable() { panel_.showMembersOfFullTable(*this); }
    void showMembersOfFilteredTable() { panel_.showMembersOfFilteredTable(*this); }

    const directory::GroupPanel& panel() const { return panel_; }

    // GroupPanelView
    bool groupOptionOn() override { return on_; }
    void setGroupOption(bool on) override;
    void clearMembers() override;
    void appendMemberLine(std::u16string_view line) override;
    void showBusy() override;
    void hideBusy() override;
    void processPendingEvents() override;
    std::optional<std::u16string> focusedAccessObject(bool fullTable) override;

  private:
    TForm1& form_;
    directory::GroupPanel panel_;
    bool on_ = false;
};

}  // namespace vellora::win32
