/*
 * Reads the text as it stands, and takes emptied text as the minimum, not the previous value.
 */
#include "app/spin_edit.h"

namespace vellora::app {

int SpinEdit::currentValue() {
    interpretText();
    return value();
}

void SpinEdit::fixup(QString& input) const {
    if (input.trimmed().isEmpty())
        input = textFromValue(minimum());
    else
        QSpinBox::fixup(input);
}

}  // namespace vellora::app
