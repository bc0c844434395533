#pragma once
#include <QPushButton>

namespace vellora::app {

// A push button whose caption wraps onto several lines when it does not fit on one, as the tall
// buttons of the window need ("Получить список расшаренных папок" in 101 px).
class PushButton : public QPushButton {
    Q_OBJECT
  public:
    explicit PushButton(const QString& text, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vellora::app
