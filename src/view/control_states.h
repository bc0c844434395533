#pragma once

namespace vellora::view {

// The controls whose state changes while the program works, named as the window names them.
enum class Control {
    Button1,
    Button2,
    BtnCancel,
    AdvWiiProgressBar1,
    Label1,
    Panel6,
    CBSystem,
    ListView1,
    ListView2,
    Panel3,
};

// The one place where the window's controls are enabled, disabled, shown and hidden while the
// program works. Handlers report what happened; the rules of what that does to the controls live
// here only. Each window applies them to its own controls through enable() and show().
class ControlStates {
  public:
    virtual ~ControlStates() = default;

    // The window is shown: the full table in view, nothing to cancel.
    void formShown();

    // Share enumeration.
    void shareEnumerationStarted();
    void shareEnumerationEnded();

    // Build of the matrix.
    void buildStarted();
    void walkFinished();
    void userCancelled();

    // The folder field and the share-list button.
    void editFolderChanged();
    void editFolderExitEmpty();
    void folderCleared();
    void folderDropped();

    // Loading of the domain's user list.
    void userListLoading();
    void userListLoaded();

    // Look-up of a group's members.
    void groupLookupStarted();
    void groupLookupEnded();

    // Filter: the filtered table takes the full table's place and back.
    void filterApplied();
    void filterRemoved();

    // Group-members panel.
    void groupPanelShown(bool shown);
    void panel5Clicked();

    void panel6Clicked();
    // The user-or-group field: system accounts can be skipped only when it is empty.
    void cbUserChanged(bool empty);

  protected:
    ControlStates() = default;
    ControlStates(const ControlStates&) = default;
    ControlStates& operator=(const ControlStates&) = default;

    // A control the window does not have (yet) is left alone.
    virtual void enable(Control control, bool on) = 0;
    virtual void show(Control control, bool on) = 0;
};

}  // namespace vellora::view
