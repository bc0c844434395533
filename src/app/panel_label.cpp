/*
 * A centred plain-text label that emits clicked when the left button is released inside it.
 */
#include "app/panel_label.h"

#include <QMouseEvent>

namespace vellora::app {

PanelLabel::PanelLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
}

void PanelLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // A press that is dragged out and released outside the label is no click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

}  // namespace vellora::app
