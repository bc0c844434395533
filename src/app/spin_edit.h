#pragma once
#include <QSpinBox>

namespace vellora::app {

// A spin edit for whole numbers whose emptied text reads as its minimum (the depth field's 0,
// "no limit"), instead of falling back to the number it held before.
class SpinEdit : public QSpinBox {
    Q_OBJECT
  public:
    using QSpinBox::QSpinBox;

    // The value of the text as it stands, also while it is being edited.
    int currentValue();

  protected:
    void fixup(QString& input) const override;
};

}  // namespace vellora::app
