#pragma once
#include <QColor>
#include <QTimer>
#include <QWidget>

namespace vellora::app {

// The busy indicator: a 3 x 3 grid of light-blue blocks, 4 px apart, in which one highlighted
// block travels round the outer ring. It animates only while it is visible, so a hidden indicator
// costs nothing.
class BusyIndicator : public QWidget {
    Q_OBJECT
  public:
    explicit BusyIndicator(QWidget* parent = nullptr);

    static constexpr int kGap = 4;
    static QColor blockColor() { return QColor(0, 207, 238); }

    // Index into the outer ring (0..7, clockwise from the top-left block) of the highlighted block.
    int step() const { return step_; }
    bool isAnimating() const { return timer_.isActive(); }
    // The rectangle of the block in grid column col, row row.
    QRect blockRect(int col, int row) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QTimer timer_;
    int step_ = 0;
};

}  // namespace vellora::app
