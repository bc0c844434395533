#pragma once
#include <QString>
#include <QUrl>
#include <vector>

namespace vellora::app {

// Opens a folder of the matrix in the desktop's file manager. An SMB folder (\\server\share\dir\)
// goes as smb://server/share/dir/, a local one as a file:// URL. What the desktop makes of it is
// its own affair: the program neither waits for it nor looks at its answer.
class FolderOpener {
  public:
    // Test hook: while installed, URLs are recorded instead of opened.
    struct Script {
        std::vector<QUrl> opened;
    };
    static void setScript(Script* script);

    static QUrl folderUrl(const QString& path);
    // Nothing for an empty path, which names no folder.
    static void open(const QString& path);
};

}  // namespace vellora::app
