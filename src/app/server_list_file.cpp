#include "app/server_list_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextEdit>
#include <QTimer>

#include "app/messages.h"
#include "app/server_list_editor.h"
#include "view/server_list_texts.h"

namespace vellora::app {

namespace {

QString qs(std::u16string_view text) {
    return QString::fromStdU16String(std::u16string(text));
}

}  // namespace

QString serverListPath() {
    return QDir::current().filePath(qs(view::kServerListFileName));
}

std::optional<network::ServerListDocument> readServerListFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    // Not every file tells its size (a pipe): read one byte beyond the limit to know.
    const QByteArray bytes = file.read(kMaxServerListFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    if (bytes.size() > kMaxServerListFileBytes) {
        if (error) *error = qs(view::tooBigReason());
        return std::nullopt;
    }
    return network::readServerList(std::string_view(bytes.constData(), size_t(bytes.size())));
}

QString cutReason(const network::ServerListDocument& doc) {
    return qs(view::cutReason(doc));
}

namespace {

// The same file whatever the spelling of its path (links, "..").
bool sameFile(const QString& a, const QString& b) {
    const QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

}  // namespace

void ServerListFile::load(QWidget* parent, QTextEdit& editor) {
    const QString path = serverListPath();
    if (!QFileInfo::exists(path)) return;  // the first run here
    QString error;
    const auto doc = readServerListFile(path, &error);
    if (doc) {
        server_list::setDocument(editor, *doc);
        error = cutReason(*doc);
        if (error.isEmpty()) return;
    }
    // Writing the editor back would lose what was not read.
    kept_ = QFileInfo(path).absoluteFilePath();
    const QString message = qs(view::listKeptText(QDir::toNativeSeparators(kept_).toStdU16String(),
                                                  doc.has_value(), error.toStdU16String()));
    // Over the window once it is on screen, not before it.
    if (parent)
        QTimer::singleShot(0, parent, [parent, message] { Messages::warning(parent, message); });
    else
        Messages::warning(nullptr, message);
}

void ServerListFile::save(QWidget* parent, const QTextEdit& editor) {
    const QString path = serverListPath();
    if (!kept_.isEmpty() && sameFile(path, kept_)) return;  // said at start
    const std::string rtf = network::writeRtfServerList(server_list::documentOf(editor));
    QSaveFile file(path);
    // Unbuffered, so that a short write (a full disk) is seen here: a buffered QSaveFile drops the
    // rest unseen and commits a cut-off file.
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (qint64 done = 0; ok && done < qint64(rtf.size());) {
        const qint64 n = file.write(rtf.data() + done, qint64(rtf.size()) - done);
        ok = n > 0;
        if (ok) done += n;
    }
    QString reason = file.errorString();
    if (ok) {
        ok = file.commit();
        reason = file.errorString();
    } else {
        file.cancelWriting();  // the previous list stays as it was
    }
    if (!ok) {
        Messages::error(parent,
                        qs(view::listNotSavedText(QDir::toNativeSeparators(path).toStdU16String(),
                                                  reason.toStdU16String())));
    }
}

void importServerList(QWidget* parent, QTextEdit& editor) {
    const QString path =
        Messages::openFile(parent, qs(view::kImportTitle), qs(view::kImportFilterName),
                           QDir::currentPath(), qs(view::kImportExtension));
    if (path.isEmpty()) return;
    QString error;
    const auto doc = readServerListFile(path, &error);
    if (!doc) {
        Messages::error(parent,
                        qs(view::importFailedText(QDir::toNativeSeparators(path).toStdU16String(),
                                                  error.toStdU16String())));
        return;
    }
    server_list::setDocument(editor, *doc);
    Messages::information(
        parent,
        qs(view::importedText(static_cast<std::size_t>(server_list::lineCount(editor)), *doc)));
}

}  // namespace vellora::app
