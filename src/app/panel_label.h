#pragma once
#include <QLabel>

namespace vellora::app {

// A captioned panel that reports clicks: the header panels of the right column and the floating
// drag-and-drop hint.
class PanelLabel : public QLabel {
    Q_OBJECT
  public:
    explicit PanelLabel(const QString& text, QWidget* parent = nullptr);

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace vellora::app
