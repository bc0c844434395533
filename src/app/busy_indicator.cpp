#include "app/busy_indicator.h"

#include <QPainter>
#include <algorithm>

namespace vellora::app {
namespace {
// The outer ring, clockwise from the top-left corner: (column, row).
constexpr int kRing[8][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
}  // namespace

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(120);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 8;
        update();
    });
}

QRect BusyIndicator::blockRect(int col, int row) const {
    // Square blocks, as large as the smaller side allows; the grid is centred in the widget.
    const int side = std::max(1, std::min((width() - 2 * kGap) / 3, (height() - 2 * kGap) / 3));
    const int x0 = (width() - (3 * side + 2 * kGap)) / 2;
    const int y0 = (height() - (3 * side + 2 * kGap)) / 2;
    return QRect(x0 + col * (side + kGap), y0 + row * (side + kGap), side, side);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor base = blockColor();
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) p.fillRect(blockRect(col, row), base);
    }
    // The travelling block: a deeper blue of the same hue.
    p.fillRect(blockRect(kRing[step_][0], kRing[step_][1]), base.darker(160));
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

}  // namespace vellora::app
