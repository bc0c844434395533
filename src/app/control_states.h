#pragma once
#include <QWidget>

namespace vellora::app {

// The one place where the window's controls are enabled, disabled, shown and hidden while the
// program works. Handlers report what happened; the rules of what that does to the controls live
// here only.
class ControlStates {
  public:
    struct Controls {
        QWidget* Button1 = nullptr;
        QWidget* Button2 = nullptr;
        QWidget* BtnCancel = nullptr;
        QWidget* AdvWiiProgressBar1 = nullptr;
        QWidget* Label1 = nullptr;
        QWidget* Panel6 = nullptr;
        QWidget* CBSystem = nullptr;
        QWidget* ListView1 = nullptr;
        QWidget* ListView2 = nullptr;
        QWidget* Panel3 = nullptr;
    };

    ControlStates() = default;
    explicit ControlStates(const Controls& controls) : c_(controls) {}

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

  private:
    static void enable(QWidget* w, bool on);
    static void show(QWidget* w, bool on);

    Controls c_;
};

}  // namespace vellora::app
