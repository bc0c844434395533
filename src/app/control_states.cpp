/*
 * Carries out the view layer's enable and show decisions on real widgets. widget() picks the
 * stored pointer for each view::Control. A pointer left null, or an enum value outside the listed
 * cases, gives nullptr, and enable and show then do nothing.
 */
#include "app/control_states.h"

namespace vellora::app {

QWidget* ControlStates::widget(view::Control control) const {
    using view::Control;
    switch (control) {
        case Control::Button1:
            return c_.Button1;
        case Control::Button2:
            return c_.Button2;
        case Control::BtnCancel:
            return c_.BtnCancel;
        case Control::AdvWiiProgressBar1:
            return c_.AdvWiiProgressBar1;
        case Control::Label1:
            return c_.Label1;
        case Control::Panel6:
            return c_.Panel6;
        case Control::CBSystem:
            return c_.CBSystem;
        case Control::ListView1:
            return c_.ListView1;
        case Control::ListView2:
            return c_.ListView2;
        case Control::Panel3:
            return c_.Panel3;
    }
    // Reached only for a value that matches no case.
    return nullptr;
}

void ControlStates::enable(view::Control control, bool on) {
    if (QWidget* w = widget(control)) w->setEnabled(on);
}

void ControlStates::show(view::Control control, bool on) {
    if (QWidget* w = widget(control)) w->setVisible(on);
}

}  // namespace vellora::app
