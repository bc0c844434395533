#pragma once
#include <QPointer>
#include <QWidget>

#include "platform/message_service.h"

namespace vellora::app {

// Errors that a worker thread reports (a walk that failed) are shown in the window's message box
// on the GUI thread; the worker does not wait for the box to be closed.
class QtMessageService final : public platform::MessageService {
  public:
    explicit QtMessageService(QWidget* parent) : parent_(parent) {}
    void showError(std::u16string_view text) const override;

  private:
    QPointer<QWidget> parent_;
};

}  // namespace vellora::app
