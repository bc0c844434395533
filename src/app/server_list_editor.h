#pragma once
#include <QColor>
#include <QString>
#include <QStringList>
#include <QTextEdit>

#include "network/server_list_document.h"

// The server editor CBServerName seen as the server list: lines are the editor's paragraphs
// (an empty last paragraph is no line), each character keeps its colour. Red says one thing only:
// the share enumeration could not ask that line's server. So every way text comes in (typing,
// pasting, a list read from a file or from the directory) sets its colour explicitly, and a
// server that answers turns its line black again.
namespace vellora::app::server_list {

// The editor widget itself: what the user types, pastes or drops in is black, whatever colour the
// text at the caret or under a selection has; a red line shows why its server failed as its
// tooltip.
class ServerListEdit : public QTextEdit {
  public:
    explicit ServerListEdit(QWidget* parent = nullptr);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool viewportEvent(QEvent* event) override;
};

int lineCount(const QTextEdit& editor);
// The text of line index (0-based) as it stands; objects pasted into the editor are no text.
QString lineText(const QTextEdit& editor, int index);

network::ServerListDocument documentOf(const QTextEdit& editor);
// Replaces the editor's whole content with the document's lines in their colours; the caret goes
// to the start and types black.
void setDocument(QTextEdit& editor, const network::ServerListDocument& doc);
// Replaces the editor's whole content with plain lines ("\n" between them), all black.
void setLines(QTextEdit& editor, const QString& lines);
// Appends plain lines after the last line, black.
void appendLines(QTextEdit& editor, const QStringList& lines);

// Colours line n (counted from 1) red, its line break included (to the end of the text for the
// last line), and leaves the caret at the start of the line. Text typed there is black: it names
// a server that has not been asked yet.
void MarkServerLineRed(QTextEdit& editor, int line);
// Line n's server answered: the line (and its break) black again, its failure forgotten. The caret
// and any selection stay where they are.
void markServerLineAnswered(QTextEdit& editor, int line);
// Why line n's server failed (the system's reason), shown as the line's tooltip while the line is
// red.
void setFailureReason(QTextEdit& editor, int line, const QString& reason);
// The tooltip of line index (0-based): its failure while any of it is red, else empty.
QString lineToolTip(const QTextEdit& editor, int index);

// The colour that newly typed text takes at the caret. A selection keeps its colours.
void setTypingColour(QTextEdit& editor, const QColor& colour);

// On every change of the text: an emptied editor types black again.
void resetTypingColourIfEmpty(QTextEdit& editor);

}  // namespace vellora::app::server_list
