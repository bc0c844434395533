/*
 * Turns each event a window reports into enable() and show() calls on the controls it names, and
 * the window's own overrides apply them to its controls. Most events come in pairs whose second
 * half undoes the first: share enumeration, build, user list, group lookup, filter. The progress
 * bar is shared by several pairs, so whichever ends first hides it even if another pair is still
 * running. No method here shows Panel6 again once it is hidden.
 */
#include "view/control_states.h"

namespace vellora::view {

// Matches filterRemoved, so the window opens on the full table, and disables cancel because no
// build is running.
void ControlStates::formShown() {
    show(Control::ListView2, false);
    show(Control::ListView1, true);
    enable(Control::BtnCancel, false);
}

// Both buttons stay disabled and the progress bar stays visible until shareEnumerationEnded
// reverses all three.
void ControlStates::shareEnumerationStarted() {
    enable(Control::Button1, false);
    enable(Control::Button2, false);
    show(Control::AdvWiiProgressBar1, true);
}

void ControlStates::shareEnumerationEnded() {
    enable(Control::Button1, true);
    enable(Control::Button2, true);
    show(Control::AdvWiiProgressBar1, false);
}

// BtnCancel is enabled only from here until walkFinished or userCancelled disables it.
void ControlStates::buildStarted() {
    show(Control::Panel6, false);
    show(Control::AdvWiiProgressBar1, true);
    enable(Control::Button2, false);
    enable(Control::BtnCancel, true);
}

void ControlStates::walkFinished() {
    enable(Control::Button2, true);
    enable(Control::BtnCancel, false);
    show(Control::AdvWiiProgressBar1, false);
}

// Leaves the progress bar as it is; only walkFinished hides it.
void ControlStates::userCancelled() {
    enable(Control::BtnCancel, false);
    enable(Control::Button2, true);
}

// Button1 is disabled while the folder field has text or a folder was dropped, and enabled again
// when the field is left empty or cleared.
void ControlStates::editFolderChanged() {
    enable(Control::Button1, false);
}
void ControlStates::editFolderExitEmpty() {
    enable(Control::Button1, true);
}
void ControlStates::folderCleared() {
    enable(Control::Button1, true);
}
void ControlStates::folderDropped() {
    enable(Control::Button1, false);
}

void ControlStates::userListLoading() {
    show(Control::AdvWiiProgressBar1, true);
    show(Control::Label1, true);
}

void ControlStates::userListLoaded() {
    show(Control::Label1, false);
    show(Control::AdvWiiProgressBar1, false);
}

void ControlStates::groupLookupStarted() {
    show(Control::AdvWiiProgressBar1, true);
}
void ControlStates::groupLookupEnded() {
    show(Control::AdvWiiProgressBar1, false);
}

void ControlStates::filterApplied() {
    show(Control::ListView1, false);
    show(Control::ListView2, true);
}

void ControlStates::filterRemoved() {
    show(Control::ListView2, false);
    show(Control::ListView1, true);
}

void ControlStates::groupPanelShown(bool shown) {
    show(Control::Panel3, shown);
}
void ControlStates::panel5Clicked() {
    show(Control::Panel3, false);
}
void ControlStates::panel6Clicked() {
    show(Control::Panel6, false);
}
// CBSystem is enabled exactly when the user field is empty.
void ControlStates::cbUserChanged(bool empty) {
    enable(Control::CBSystem, empty);
}

}  // namespace vellora::view
