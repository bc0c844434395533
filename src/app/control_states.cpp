#include "app/control_states.h"

namespace vellora::app {

void ControlStates::enable(QWidget* w, bool on) {
    if (w) w->setEnabled(on);
}

void ControlStates::show(QWidget* w, bool on) {
    if (w) w->setVisible(on);
}

void ControlStates::formShown() {
    show(c_.ListView2, false);
    show(c_.ListView1, true);
    enable(c_.BtnCancel, false);
}

void ControlStates::shareEnumerationStarted() {
    enable(c_.Button1, false);
    enable(c_.Button2, false);
    show(c_.AdvWiiProgressBar1, true);
}

void ControlStates::shareEnumerationEnded() {
    enable(c_.Button1, true);
    enable(c_.Button2, true);
    show(c_.AdvWiiProgressBar1, false);
}

void ControlStates::buildStarted() {
    show(c_.Panel6, false);
    show(c_.AdvWiiProgressBar1, true);
    enable(c_.Button2, false);
    enable(c_.BtnCancel, true);
}

void ControlStates::walkFinished() {
    enable(c_.Button2, true);
    enable(c_.BtnCancel, false);
    show(c_.AdvWiiProgressBar1, false);
}

void ControlStates::userCancelled() {
    enable(c_.BtnCancel, false);
    enable(c_.Button2, true);
}

void ControlStates::editFolderChanged() {
    enable(c_.Button1, false);
}
void ControlStates::editFolderExitEmpty() {
    enable(c_.Button1, true);
}
void ControlStates::folderCleared() {
    enable(c_.Button1, true);
}
void ControlStates::folderDropped() {
    enable(c_.Button1, false);
}

void ControlStates::userListLoading() {
    show(c_.AdvWiiProgressBar1, true);
    show(c_.Label1, true);
}

void ControlStates::userListLoaded() {
    show(c_.Label1, false);
    show(c_.AdvWiiProgressBar1, false);
}

void ControlStates::groupLookupStarted() {
    show(c_.AdvWiiProgressBar1, true);
}
void ControlStates::groupLookupEnded() {
    show(c_.AdvWiiProgressBar1, false);
}

void ControlStates::filterApplied() {
    show(c_.ListView1, false);
    show(c_.ListView2, true);
}

void ControlStates::filterRemoved() {
    show(c_.ListView2, false);
    show(c_.ListView1, true);
}

void ControlStates::groupPanelShown(bool shown) {
    show(c_.Panel3, shown);
}
void ControlStates::panel5Clicked() {
    show(c_.Panel3, false);
}
void ControlStates::panel6Clicked() {
    show(c_.Panel6, false);
}
void ControlStates::cbUserChanged(bool empty) {
    enable(c_.CBSystem, empty);
}

}  // namespace vellora::app
