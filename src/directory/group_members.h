#pragma once
// The group-membership panel: with the option on, a click on a row of either result table lists
// the members of the row's group from the directory, with the members of each member that is a
// group itself, one level deep, indented.
#include <optional>
#include <string>
#include <string_view>

#include "directory/domain_queries.h"

namespace vellora::directory {

// A nested group's members are indented by this.
inline constexpr std::u16string_view kNestedMemberIndent = u"      ";
// A group name is cut to this many characters before it is looked up.
inline constexpr std::size_t kGroupNameMax = 100;

// The name a member is shown by: the value of its distinguished name's first component, with the
// directory's escapes undone ("CN=Sales\, East,CN=Users,DC=vlab,DC=test" gives "Sales, East"). A
// text without a component is returned as it is.
std::u16string memberNameOfDn(std::u16string_view dn);

// The group an access object names: the text after its first backslash (all of it without one),
// at most kGroupNameMax characters.
std::u16string groupNameOfAccessObject(std::u16string_view accessObject);

// The controls of the panel and the two tables, as its handlers see them.
class GroupPanelView {
  public:
    virtual ~GroupPanelView() = default;
    // Both menu items ("Показывать состав групп") carry the check mark.
    virtual bool groupOptionOn() = 0;
    // Sets both check marks and shows or hides the panel with them.
    virtual void setGroupOption(bool on) = 0;
    virtual void clearMembers() = 0;
    virtual void appendMemberLine(std::u16string_view line) = 0;
    // The busy indicator: shown and painted before the window stops responding; hidden.
    virtual void showBusy() = 0;
    virtual void hideBusy() = 0;
    // Lets the window handle what is pending.
    virtual void processPendingEvents() = 0;
    // The access object ("Объект доступа") of the focused row of the full table (fullTable) or
    // the filtered one; no value without a focused row.
    virtual std::optional<std::u16string> focusedAccessObject(bool fullTable) = 0;
};

class GroupPanel {
  public:
    // The services are kept by reference: the caller owns them for the handlers' lifetime.
    explicit GroupPanel(const DirectoryServices& services) : services_(services) {}

    // The panel and both check marks: shown when hidden, hidden when shown.
    void toggleMembers(GroupPanelView& view) { view.setGroupOption(!view.groupOptionOn()); }
    void hideMembers(GroupPanelView& view) { view.setGroupOption(false); }
    // The members of the focused row's group, from the full table or the filtered one.
    void showMembersOfFullTable(GroupPanelView& view) { lookUp(view, true); }
    void showMembersOfFilteredTable(GroupPanelView& view) { lookUp(view, false); }

    // Why the last look-up ended early (a refused query, no focused row); empty when it did not.
    const std::string& lastError() const { return lastError_; }

  private:
    void lookUp(GroupPanelView& view, bool fullTable);
    // Steps after the indicator is painted; false when the look-up ended on an error.
    bool listMembers(GroupPanelView& view, bool fullTable);

    const DirectoryServices& services_;
    std::string lastError_;
    bool lookingUp_ = false;
};

}  // namespace vellora::directory
