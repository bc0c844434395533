#pragma once
#include <QString>
#include <optional>

#include "network/server_list_document.h"

class QTextEdit;
class QWidget;

namespace vellora::app {

// The one thing the window keeps between runs: the server editor's content, in "serverlist.txt"
// in the process's current directory at the moment of each read or write.
QString serverListPath();

// A server list file is far smaller than this; a bigger file is no server list.
inline constexpr qint64 kMaxServerListFileBytes = 16 * 1024 * 1024;

// Reads a server list file (Rich Text Format or plain text). Without a document, error says why.
std::optional<network::ServerListDocument> readServerListFile(const QString& path, QString* error);

// At the first show: a missing, unreadable or oversized file is ignored silently and the editor
// stays as it is.
void loadServerList(QTextEdit& editor);

// At close: the editor's whole content as Rich Text Format, written to a temporary file that then
// replaces the list, so a failed write leaves the previous list whole. A failure is shown with its
// reason; the window closes all the same.
void saveServerList(QWidget* parent, const QTextEdit& editor);

// "Получить список серверов из файла": a list chosen in the open dialog replaces the editor's
// content, and the number of lines is shown. A file that cannot be read is shown as an error and
// the editor keeps its content.
void importServerList(QWidget* parent, QTextEdit& editor);

}  // namespace vellora::app
