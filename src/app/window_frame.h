#pragma once
#include <QPoint>
#include <QSize>

class QWidget;

namespace vellora::app {

// A main window's size and place as the user sees them, frame included. The window manager draws
// its frame only after the window is mapped (offscreen there may be none at all), so until then
// the rules hold for the client area; once the frame is known, the minimum becomes an outer size,
// a window still at its start size gets its design client size, and a window still where it was
// put is centred again on its outer size (the title bar counted).
class WindowFrame {
  public:
    WindowFrame(QWidget& window, QSize designClient, QSize minimumOuter);

    // Before the first show: the design size, centred on the window's screen.
    void place();
    // After a move or resize: true when the frame's size changed and the rules were applied again.
    bool follow();

  private:
    void centre();

    QWidget& window_;
    QSize designClient_;
    QSize minimumOuter_;
    QSize frameExtra_{0, 0};  // outer size minus client size
    QPoint placedAt_;
    bool placed_ = false;
};

}  // namespace vellora::app
