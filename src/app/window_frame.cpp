#include "app/window_frame.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace vellora::app {

WindowFrame::WindowFrame(QWidget& window, QSize designClient, QSize minimumOuter)
    : window_(window), designClient_(designClient), minimumOuter_(minimumOuter) {}

void WindowFrame::place() {
    window_.setMinimumSize(minimumOuter_);
    window_.resize(designClient_);
    centre();
}

void WindowFrame::centre() {
    QScreen* screen = window_.screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize outer = window_.frameGeometry().size();
    // A window's position is that of its frame.
    window_.move(area.left() + (area.width() - outer.width()) / 2,
                 area.top() + (area.height() - outer.height()) / 2);
    placedAt_ = window_.pos();
    placed_ = true;
}

bool WindowFrame::follow() {
    const QRect outer = window_.frameGeometry();
    const QSize extra(std::max(0, outer.width() - window_.width()),
                      std::max(0, outer.height() - window_.height()));
    if (extra == frameExtra_) return false;
    const bool firstFrame = frameExtra_ == QSize(0, 0);
    const QSize before = window_.size();
    const QSize startMinimum = window_.minimumSize();
    frameExtra_ = extra;
    window_.setMinimumSize(std::max(0, minimumOuter_.width() - extra.width()),
                           std::max(0, minimumOuter_.height() - extra.height()));
    if (!firstFrame) return true;
    // The window was held at the frameless minimum until now; give it its design client size.
    if (before == designClient_.expandedTo(startMinimum))
        window_.resize(designClient_.expandedTo(window_.minimumSize()));
    // Centred before the frame was known, the window sits low by half the title bar.
    if (placed_ && window_.pos() == placedAt_) centre();
    return true;
}

}  // namespace vellora::app
