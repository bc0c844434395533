#pragma once
#include <QColor>
#include <QString>

#include "network/server_list_document.h"

class QTextEdit;

// The server editor CBServerName seen as the server list: lines are the editor's paragraphs
// (an empty last paragraph is no line), each character keeps its colour.
namespace vellora::app::server_list {

int lineCount(const QTextEdit& editor);
// The text of line index (0-based) as it stands; objects pasted into the editor are no text.
QString lineText(const QTextEdit& editor, int index);

network::ServerListDocument documentOf(const QTextEdit& editor);
// Replaces the editor's whole content; the caret goes to the start.
void setDocument(QTextEdit& editor, const network::ServerListDocument& doc);

// Colours line n (counted from 1) red, its line break included (to the end of the text for the
// last line), and leaves the caret at the start of the line with red as the typing colour.
void MarkServerLineRed(QTextEdit& editor, int line);

// The colour that newly typed text takes at the caret.
void setTypingColour(QTextEdit& editor, const QColor& colour);

// On every change of the text: an emptied editor types black again.
void CBServerNameChange(QTextEdit& editor);

}  // namespace vellora::app::server_list
