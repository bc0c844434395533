#include <QLocale>
#include <QStyleFactory>
#include <cstdlib>

#include "app/application.h"
#include "app/folder_opener.h"
#include "app/form1.h"
#include "platform/text_service.h"
#include "platform/thread_stack.h"
#include "scan/remote_reader.h"
#include "walker/case_tables.h"

int main(int argc, char** argv) {
    // Russian first, before anything formats a number or a date. Only Qt's default locale is
    // switched: the C library's locale stays "C" so that files and protocols never see a decimal
    // comma, and the text services name their locale ("ru") themselves.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    vellora::platform::reserveDeepThreadStacks();

    // The walker's case and delimiter tables, once, before any walker exists.
    vellora::walker::BuildCaseTables(vellora::platform::systemTextService());

    vellora::app::Application app(argc, argv);
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(style);

    vellora::app::TForm1 form;
    form.FormCreate();
    // Quitting by any other way than closing the window still runs the shutdown steps.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, &vellora::app::TForm1::FormClose);
    form.show();
    const int status = app.exec();
    // A read from a server that never answered may still run in its thread (a folder's, or the
    // question whether a row names a folder); the window's work is saved, so the program ends
    // without waiting out the server's time-out.
    if (vellora::scan::RemoteReader::abandonedAny() || vellora::app::FolderOpener::busy())
        std::_Exit(status);
    return status;
}
