#pragma once
#include <QString>
#include <QUrl>
#include <vector>

class QWidget;

namespace vellora::app {

// Opens a folder of the matrix in the desktop's file manager. An SMB folder (\\server\share\dir\)
// goes as smb://server/share/dir/, a local one as a file:// URL. Only a folder is handed to the
// desktop: a row pasted in may name a file, which the desktop would run or open. Whether the path
// is a folder is asked on a thread of its own (a server may take its time to answer); what comes
// of it is shown on the window's thread: a path that is no folder, or a desktop that cannot open
// folders, in a message box.
class FolderOpener {
  public:
    // Test hook: while installed, the URLs of folders are recorded instead of handed to the
    // desktop.
    struct Script {
        std::vector<QUrl> opened;
    };
    static void setScript(Script* script);

    static QUrl folderUrl(const QString& path);
    // Nothing for an empty path, which names no folder. Returns at once; nothing happens once
    // parent is gone.
    static void open(QWidget* parent, const QString& path);
    // Whether a folder is still being asked about (the program need not wait for it at exit).
    static bool busy();
};

}  // namespace vellora::app
