#pragma once
#include <QString>
#include <optional>

#include "network/server_list_document.h"
#include "view/server_list_texts.h"

class QTextEdit;
class QWidget;

namespace vellora::app {

// The one thing the window keeps between runs: the server editor's content, in "serverlist.txt"
// in the process's current directory at the moment of each read or write.
QString serverListPath();

// A server list file is far smaller than this; a bigger file is no server list.
inline constexpr qint64 kMaxServerListFileBytes = view::kMaxServerListFileBytes;

// Reads a server list file (Rich Text Format or plain text). Without a document, error says why.
std::optional<network::ServerListDocument> readServerListFile(const QString& path, QString* error);

// "serverlist.txt" as the window keeps it: read once when the window is first shown, written once
// when it closes.
class ServerListFile {
  public:
    // At the first show. A missing file leaves the editor as it is. A file that is there but
    // cannot be read, or not whole (too big, cut at the reader's limits), is kept as it is: it is
    // not written at close, and a message over the window says so, once.
    void load(QWidget* parent, QTextEdit& editor);

    // At close: the editor's whole content as Rich Text Format, written to a temporary file that
    // then replaces the list, so a failed write leaves the previous list whole. A failure is shown
    // with its reason; the window closes all the same. Nothing is written over a file kept at
    // load.
    void save(QWidget* parent, const QTextEdit& editor);

  private:
    QString kept_;
};

// Why a document read from a file is not the whole file (empty when it is).
QString cutReason(const network::ServerListDocument& doc);

// "Получить список серверов из файла": a list chosen in the open dialog replaces the editor's
// content, and the number of lines is shown. A file that cannot be read is shown as an error and
// the editor keeps its content.
void importServerList(QWidget* parent, QTextEdit& editor);

}  // namespace vellora::app
