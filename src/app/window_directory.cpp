/*
 * Gives the directory logic its view of the window: the server-name list and the user controls of
 * the form are read and written here for the server listing and the user-name loading. The
 * connection made at construction, the signed-in user and the text service sit together in
 * services_. services_ is passed to names_ at construction and to every server query. useDirectory
 * replaces both the connection and the user in that shared struct.
 */
#include "app/window_directory.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QStringList>
#include <QTextEdit>

#include "app/form1.h"
#include "app/messages.h"
#include "app/server_list_editor.h"
#include "platform/signed_in_user.h"
#include "platform/text_service.h"

namespace vellora::app {
namespace {

QString qs(std::u16string_view text) {
    return QString::fromStdU16String(std::u16string(text));
}

// Converts each name in turn; an empty vector gives an empty list.
QStringList lines(const std::vector<std::u16string>& names) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(names.size()));
    for (const auto& name : names) list.push_back(qs(name));
    return list;
}

}  // namespace

// services_ takes connection_.get(), so connection_ is declared and built before it, and names_
// after both.
WindowDirectory::WindowDirectory(TForm1& form)
    : form_(form),
      connection_(platform::makeDirectoryConnection()),
      services_{connection_.get(), &platform::systemSignedInUser(), &platform::systemTextService()},
      names_(form.users(), services_) {}

WindowDirectory::~WindowDirectory() = default;

void WindowDirectory::useDirectory(std::unique_ptr<platform::DirectoryConnection> connection,
                                   const platform::SignedInUser* user) {
    // The old connection is destroyed by this assignment, so services_.connection is pointed at
    // the new one straight after.
    connection_ = std::move(connection);
    services_.connection = connection_.get();
    services_.user = user;
}

void WindowDirectory::closeConnection() {
    connection_->close();
}

void WindowDirectory::listDomainServers() {
    directory::fillServerListFromDirectory(*this, services_);
}

void WindowDirectory::loadWhenTicked() {
    names_.loadWhenTicked(*this);
}

void WindowDirectory::tickAndLoad() {
    names_.tickAndLoad(*this);
}

void WindowDirectory::clearServerList() {
    // An empty text leaves the list empty.
    server_list::setLines(*form_.CBServerName, QString());
}

void WindowDirectory::appendServerNames(const std::vector<std::u16string>& names) {
    server_list::appendLines(*form_.CBServerName, lines(names));
}

void WindowDirectory::setServerNames(const std::vector<std::u16string>& names) {
    // Replaces the whole list with the names as one newline-joined text, whereas appendServerNames
    // adds to what is there.
    server_list::setLines(*form_.CBServerName, lines(names).join(QLatin1Char('\n')));
}

void WindowDirectory::showMessage(std::u16string_view text) {
    Messages::information(&form_, qs(text));
}

bool WindowDirectory::userNameTicked() {
    return form_.CBUserName->isChecked();
}

void WindowDirectory::loadingStarted() {
    form_.states().userListLoading();
    // The indicator and the label are painted before the query blocks the window.
    QCoreApplication::processEvents();
}

void WindowDirectory::loadingEnded() {
    form_.states().userListLoaded();
}

std::u16string WindowDirectory::userText() {
    return form_.CBUser->text().toStdU16String();
}

void WindowDirectory::setSkipSystemEnabled(bool enabled) {
    // The flag reaches the form's states as a change of CBUser.
    form_.states().cbUserChanged(enabled);
}

void WindowDirectory::tickUserName() {
    // A change of the tick runs CBUserNameClick through the box's signal.
    form_.CBUserName->setChecked(true);
}

}  // namespace vellora::app
