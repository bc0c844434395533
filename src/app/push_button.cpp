/*
 * The style draws the button's frame with its text removed. The caption is then drawn word-wrapped
 * and centred in the contents rectangle.
 */
#include "app/push_button.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace vellora::app {

PushButton::PushButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void PushButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    // With the text cleared, the style draws no second, unwrapped caption.
    option.text.clear();
    p.drawControl(QStyle::CE_PushButton, option);

    QRect area =
        style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).adjusted(2, 0, -2, 0);
    // A pressed or checked button moves its caption by the style's shift offsets.
    if (isDown() || isChecked()) {
        area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, caption);
}

}  // namespace vellora::app
