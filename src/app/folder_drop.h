#pragma once
#include <QObject>
#include <QString>

class QUrl;

namespace vellora::app {

class TForm1;

// Folders dragged from the file manager onto the window: the first dropped item goes into the
// folder field. Every part of the window takes the drop, the edit boxes included (they would
// otherwise insert the item's address as text).
class FolderDrop final : public QObject {
  public:
    explicit FolderDrop(TForm1& form);

    // The folder an item names: a file:// address gives its local path (a folder of a share that
    // the desktop mounted through GVfs gives \\server\share\...), an smb:// address gives
    // \\server\share\dir; anything else, or nothing, gives an empty text.
    static QString pathOfUrl(const QUrl& url);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    TForm1& form_;
};

}  // namespace vellora::app
