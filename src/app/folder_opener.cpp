#include "app/folder_opener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <exception>
#include <thread>

#include "app/messages.h"
#include "common/path_text.h"
#include "platform/file_system.h"
#include "view/folder_opening.h"

namespace vellora::app {
namespace {

FolderOpener::Script* gScript = nullptr;
std::atomic<int> gChecking{0};

// Empty when path is a folder that can be listed; else why it cannot be opened as one.
QString whyNoFolder(const QString& path) {
    return QString::fromStdU16String(view::whyNoFolder(
        platform::systemFileSystem(), path.toStdU16String(), QDir::isAbsolutePath(path)));
}

void openChecked(QWidget* parent, const QString& path, const QString& noFolder) {
    const QString shown = QDir::toNativeSeparators(path);
    if (!noFolder.isEmpty()) {
        Messages::error(parent, QString::fromStdU16String(view::folderNotOpenedText(
                                    shown.toStdU16String(), noFolder.toStdU16String())));
        return;
    }
    const QUrl url = FolderOpener::folderUrl(path);
    if (gScript) {
        gScript->opened.push_back(url);
        return;
    }
    if (!QDesktopServices::openUrl(url)) {
        Messages::error(parent, QStringLiteral("Не удалось открыть папку «%1»: на этом компьютере "
                                               "нет программы, которая открывает папки (адрес %2).")
                                    .arg(shown, url.toString()));
    }
}

}  // namespace

void FolderOpener::setScript(Script* script) {
    gScript = script;
}

bool FolderOpener::busy() {
    return gChecking.load() > 0;
}

QUrl FolderOpener::folderUrl(const QString& path) {
    const std::u16string text = path.toStdU16String();
    if (!common::isSmbPath(text)) return QUrl::fromLocalFile(path);
    // \\server\share\dir\ -> smb://server/share/dir/, every character of the names taken as it
    // is (a "%" or "#" in a folder name is part of the name).
    const QString unc = QString::fromStdU16String(common::toUncForm(text)).mid(2);
    const qsizetype slash = unc.indexOf(QLatin1Char('\\'));
    QString rest = slash < 0 ? QString() : unc.mid(slash);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QUrl url;
    url.setScheme(QStringLiteral("smb"));
    url.setHost(slash < 0 ? unc : unc.left(slash), QUrl::DecodedMode);
    url.setPath(rest.isEmpty() ? QStringLiteral("/") : rest, QUrl::DecodedMode);
    return url;
}

void FolderOpener::open(QWidget* parent, const QString& path) {
    if (path.isEmpty()) return;
    QPointer<QWidget> owner(parent);
    ++gChecking;
    try {
        std::thread([owner, path] {
            QString noFolder;
            try {
                noFolder = whyNoFolder(path);
            } catch (const std::exception& e) {
                noFolder = QString::fromUtf8(e.what());
            }
            // Back on the window's thread; the application outlives every window.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [owner, path, noFolder] {
                    --gChecking;
                    if (owner)
                        Messages::guarded(owner, [&] { openChecked(owner, path, noFolder); });
                },
                Qt::QueuedConnection);
        }).detach();
    } catch (...) {
        --gChecking;
        throw;  // no thread to ask with: the window shows the error
    }
}

}  // namespace vellora::app
