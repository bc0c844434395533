#include "app/server_list_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextEdit>
#include <QTimer>

#include "app/messages.h"
#include "app/server_list_editor.h"

namespace vellora::app {

QString serverListPath() {
    return QDir::current().filePath(QStringLiteral("serverlist.txt"));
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
        if (error)
            *error = QStringLiteral("файл больше %1 МБ — это не список серверов")
                         .arg(kMaxServerListFileBytes / (1024 * 1024));
        return std::nullopt;
    }
    return network::readServerList(std::string_view(bytes.constData(), size_t(bytes.size())));
}

QString cutReason(const network::ServerListDocument& doc) {
    switch (doc.cut) {
        case network::ListCut::None:
            return {};
        case network::ListCut::TooManyLines:
            return QStringLiteral("в нём больше %1 строк").arg(network::kMaxServerLines);
        case network::ListCut::LineTooLong:
            return QStringLiteral("в нём есть строка длиннее %1 знаков")
                .arg(network::kMaxLineLength);
        case network::ListCut::EndsEarly:
            break;
    }
    return QStringLiteral("файл обрывается, не дойдя до конца списка");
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
    const QString message =
        QStringLiteral(
            "Файл списка серверов «%1» %2: %3.\nПри закрытии программы этот файл не "
            "будет перезаписан, изменения списка серверов не сохранятся.")
            .arg(QDir::toNativeSeparators(kept_),
                 doc ? QStringLiteral("прочитан не целиком") : QStringLiteral("не прочитан"),
                 error);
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
                        QStringLiteral("Не удалось сохранить список серверов в файл «%1»:\n%2")
                            .arg(QDir::toNativeSeparators(path), reason));
    }
}

void importServerList(QWidget* parent, QTextEdit& editor) {
    const QString path = Messages::openFile(
        parent, QStringLiteral("Получить список серверов из текстового файла"),
        QStringLiteral("TXT (текстовый файл) (*.txt)"), QDir::currentPath(), QStringLiteral("txt"));
    if (path.isEmpty()) return;
    QString error;
    const auto doc = readServerListFile(path, &error);
    if (!doc) {
        Messages::error(parent, QStringLiteral("Не удалось прочитать файл «%1»:\n%2")
                                    .arg(QDir::toNativeSeparators(path), error));
        return;
    }
    server_list::setDocument(editor, *doc);
    QString message = QStringLiteral("Готово!\nКоличество добавленных серверов: %1")
                          .arg(server_list::lineCount(editor));
    if (const QString cut = cutReason(*doc); !cut.isEmpty())
        message += QStringLiteral("\n\nФайл прочитан не целиком: %1.").arg(cut);
    Messages::information(parent, message);
}

}  // namespace vellora::app
