#include "app/window_build.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>

#include "app/form1.h"
#include "app/messages.h"
#include "app/result_table.h"
#include "app/status_bar.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/text_service.h"

namespace vellora::app {
namespace {

walker::TFindFileServices walkerServices(TForm1& form, const platform::MessageService& messages) {
    walker::TFindFileServices s;
    s.fileSystem = &platform::systemFileSystem();
    s.dispatcher = &form.dispatcher();
    s.messages = &messages;
    s.clock = &platform::systemClock();
    return s;
}

QString qs(std::u16string_view text) { return QString::fromStdU16String(std::u16string(text)); }

}  // namespace

WindowBuild::WindowBuild(TForm1& form)
    : form_(form),
      security_(platform::makeFolderSecurity()),
      users_(platform::systemTextService()),
      messages_(&form),
      controller_(*this, *security_, platform::systemTextService(), users_),
      subfolders_(controller_, walkerServices(form, messages_)) {
    controller_.setSubfolderScan(&subfolders_);
}

WindowBuild::~WindowBuild() { subfolders_.AbortWalk(); }

void WindowBuild::processPendingEvents() { QCoreApplication::processEvents(); }

void WindowBuild::appendRows(std::vector<scan::TMatrixRow> rows) {
    form_.ListView1->matrix()->appendRows(std::move(rows));
}

void WindowBuild::setStatus(int panel, std::u16string_view text) {
    form_.StatusBar1->setPanelText(panel, qs(text));
}

void WindowBuild::showMessage(std::u16string_view text) { Messages::information(&form_, qs(text)); }

std::u16string WindowBuild::userText() { return form_.CBUser->text().toStdU16String(); }
bool WindowBuild::skipSystem() { return form_.CBSystem->isChecked(); }
bool WindowBuild::displayNames() { return form_.CBUserName->isChecked(); }

std::u16string WindowBuild::folderText() { return form_.EditFolder->text().toStdU16String(); }

std::vector<std::u16string> WindowBuild::shareEntries() {
    std::vector<std::u16string> entries;
    entries.reserve(static_cast<size_t>(form_.ListBox1->count()));
    for (int i = 0; i < form_.ListBox1->count(); ++i)
        entries.push_back(form_.ListBox1->item(i)->text().toStdU16String());
    return entries;
}

int WindowBuild::depth() { return form_.sSpinEdit1->value(); }

void WindowBuild::clearRows() { form_.ListView1->matrix()->clear(); }

void WindowBuild::focusResults() { form_.ListView1->setFocus(Qt::OtherFocusReason); }

void WindowBuild::buildStarted() { form_.states().buildStarted(); }
void WindowBuild::buildCancelled() { form_.states().userCancelled(); }
void WindowBuild::buildFinished() { form_.states().walkFinished(); }

}  // namespace vellora::app
