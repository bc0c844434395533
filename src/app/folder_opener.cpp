#include "app/folder_opener.h"

#include <QDesktopServices>

#include "platform/path_text.h"

namespace vellora::app {
namespace {

FolderOpener::Script* gScript = nullptr;

}  // namespace

void FolderOpener::setScript(Script* script) {
    gScript = script;
}

QUrl FolderOpener::folderUrl(const QString& path) {
    const std::u16string text = path.toStdU16String();
    if (!paths::isSmbPath(text)) return QUrl::fromLocalFile(path);
    // \\server\share\dir\ -> smb://server/share/dir/, every character of the names taken as it
    // is (a "%" or "#" in a folder name is part of the name).
    const QString unc = QString::fromStdU16String(paths::toUncForm(text)).mid(2);
    const qsizetype slash = unc.indexOf(QLatin1Char('\\'));
    QString rest = slash < 0 ? QString() : unc.mid(slash);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QUrl url;
    url.setScheme(QStringLiteral("smb"));
    url.setHost(slash < 0 ? unc : unc.left(slash), QUrl::DecodedMode);
    url.setPath(rest.isEmpty() ? QStringLiteral("/") : rest, QUrl::DecodedMode);
    return url;
}

void FolderOpener::open(const QString& path) {
    if (path.isEmpty()) return;
    const QUrl url = folderUrl(path);
    if (gScript) {
        gScript->opened.push_back(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

}  // namespace vellora::app
