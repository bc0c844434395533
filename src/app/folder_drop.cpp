/*
 * Turns a drag onto the window into a folder path for the folder field. The constructor filters
 * events for the window and for each child that exists at that moment, so the edit boxes never
 * handle the drag themselves. A drag or drop is taken only while its first URL yields a path
 * through pathOfUrl. A drop writes the path into EditFolder and then tells the state rules, both
 * under Messages::guarded.
 */
#include "app/folder_drop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

#include "app/form1.h"
#include "app/messages.h"

namespace vellora::app {
namespace {

// Every leading and trailing slash of rest is dropped first, so an empty rest gives just \\server.
QString uncOf(const QString& server, QString rest) {
    while (rest.endsWith(QLatin1Char('/'))) rest.chop(1);
    while (rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
    QString path = QStringLiteral("\\\\") + server;
    if (!rest.isEmpty())
        path += QLatin1Char('\\') + rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return path;
}

// The first dropped item's folder, or an empty text.
QString droppedPath(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return {};
    const QList<QUrl> urls = mime->urls();
    return urls.isEmpty() ? QString() : FolderDrop::pathOfUrl(urls.first());
}

}  // namespace

FolderDrop::FolderDrop(TForm1& form) : QObject(&form), form_(form) {
    form.setAcceptDrops(true);
    form.installEventFilter(this);
    for (QWidget* w : form.findChildren<QWidget*>()) w->installEventFilter(this);
}

QString FolderDrop::pathOfUrl(const QUrl& url) {
    if (url.isLocalFile()) {
        const QString local = url.toLocalFile();
        // GVfs mounts a share at /run/user/UID/gvfs/smb-share:server=S,share=H/...
        static const QRegularExpression gvfs(
            QStringLiteral("^/run/user/\\d+/gvfs/smb-share:(?:[^/]*,)?server=([^,/]+),(?:[^/"
                           "]*,)?share=([^,/]+)[^/]*(/.*)?$"));
        // For /run/user/1000/gvfs/smb-share:server=srv,share=docs/a/b the captures are srv, docs
        // and /a/b, giving \\srv\docs\a\b.
        if (const auto m = gvfs.match(local); m.hasMatch())
            return uncOf(m.captured(1), m.captured(2) + m.captured(3));
        return local;
    }
    if (url.scheme().compare(QStringLiteral("smb"), Qt::CaseInsensitive) == 0 &&
        !url.host().isEmpty())
        return uncOf(url.host(QUrl::FullyDecoded), url.path(QUrl::FullyDecoded));
    return {};
}

bool FolderDrop::eventFilter(QObject* watched, QEvent* event) {
    (void)watched;
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both.
            auto* e = static_cast<QDragMoveEvent*>(event);
            // Returning false leaves the event to the widget, which then handles the drag as
            // usual.
            if (droppedPath(e->mimeData()).isEmpty()) return false;
            e->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            const QString path = droppedPath(e->mimeData());
            if (path.isEmpty()) return false;
            e->acceptProposedAction();
            Messages::guarded(&form_, [&] {
                form_.EditFolder->setText(path);
                form_.states().folderDropped();
            });
            return true;
        }
        default:
            return false;
    }
}

}  // namespace vellora::app
