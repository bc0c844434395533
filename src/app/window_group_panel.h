#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "directory/group_members.h"

namespace vellora::app {

class TForm1;

// The group-membership panel as the window shows it: the option's two check marks ("Показывать
// состав групп" in both popup menus), Panel3 with its header Panel5 and the member list Memo1,
// and the clicks on the rows of both tables. The look-ups run on the directory connection of
// WindowDirectory and block the window while the directory answers.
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

}  // namespace vellora::app
