/*
 * Keeps the widget pointers behind the controls that the view layer's state rules switch on and
 * off. The window fills a Controls set once its widgets exist and assigns a new ControlStates
 * built from it, which is why copying is allowed. The overrides are private, so they are reached
 * through view::ControlStates.
 */
#pragma once
#include <QWidget>

#include "view/control_states.h"

namespace vellora::app {

// The rules of view::ControlStates applied to the Qt window's widgets.
class ControlStates final : public view::ControlStates {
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
    ControlStates(const ControlStates&) = default;
    ControlStates& operator=(const ControlStates&) = default;

  private:
    void enable(view::Control control, bool on) override;
    void show(view::Control control, bool on) override;
    QWidget* widget(view::Control control) const;

    Controls c_;
};

}  // namespace vellora::app
