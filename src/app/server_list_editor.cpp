#include "app/server_list_editor.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <vector>

namespace vellora::app::server_list {
namespace {

const QColor kBlackColour(0, 0, 0);
const QColor kRedColour(255, 0, 0);

std::uint32_t rgbOf(const QTextCharFormat& format) {
    // Text without a colour of its own is shown in the editor's text colour, black.
    if (format.foreground().style() == Qt::NoBrush) return network::kBlack;
    return format.foreground().color().rgb() & 0xFFFFFF;
}

// Characters that stand for no text: objects (pictures pasted in) and the document's own marks.
bool isText(QChar c) {
    return c != QChar::ObjectReplacementCharacter && c != QChar::Null;
}

}  // namespace

int lineCount(const QTextEdit& editor) {
    const QTextDocument* doc = editor.document();
    int count = doc->blockCount();
    if (count > 0 && doc->lastBlock().length() <= 1) --count;  // the empty last paragraph
    return count;
}

QString lineText(const QTextEdit& editor, int index) {
    QString text = editor.document()->findBlockByNumber(index).text();
    text.removeIf([](QChar c) { return !isText(c); });
    return text;
}

network::ServerListDocument documentOf(const QTextEdit& editor) {
    network::ServerListDocument out;
    const int count = lineCount(editor);
    out.lines.resize(static_cast<std::size_t>(count));
    QTextBlock block = editor.document()->begin();
    for (int i = 0; i < count && block.isValid(); ++i, block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            QString text = fragment.text();
            text.removeIf([](QChar c) { return !isText(c); });
            out.lines[static_cast<std::size_t>(i)].append(text.toStdU16String(),
                                                          rgbOf(fragment.charFormat()));
        }
    }
    return out;
}

void setDocument(QTextEdit& editor, const network::ServerListDocument& doc) {
    // The text goes in as plain text in one piece (many times faster for a long list than building
    // it paragraph by paragraph through a cursor); then the runs not in black get their colour.
    QString text;
    struct Coloured {
        int start;
        int length;
        std::uint32_t colour;
    };
    std::vector<Coloured> coloured;
    bool first = true;
    for (const auto& line : doc.lines) {
        if (!first) text += QLatin1Char('\n');
        first = false;
        for (const auto& run : line.runs) {
            const QString piece = QString::fromStdU16String(run.text);
            if (run.colour != network::kBlack)
                coloured.push_back({int(text.size()), int(piece.size()), run.colour});
            text += piece;
        }
    }
    editor.setPlainText(text);
    if (!coloured.empty()) {
        QTextCursor cursor(editor.document());
        cursor.beginEditBlock();
        for (const Coloured& c : coloured) {
            cursor.setPosition(c.start);
            cursor.setPosition(c.start + c.length, QTextCursor::KeepAnchor);
            QTextCharFormat format;
            format.setForeground(QColor::fromRgb(c.colour | 0xFF000000u));
            cursor.mergeCharFormat(format);
        }
        cursor.endEditBlock();
    }
    QTextCursor start(editor.document());
    editor.setTextCursor(start);
}

void MarkServerLineRed(QTextEdit& editor, int line) {
    const QTextBlock block = editor.document()->findBlockByNumber(line - 1);
    if (line < 1 || !block.isValid()) return;
    QTextCursor cursor(editor.document());
    cursor.setPosition(block.position());
    if (const QTextBlock next = block.next(); next.isValid())
        cursor.setPosition(next.position(), QTextCursor::KeepAnchor);
    else
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    QTextCharFormat red;
    red.setForeground(kRedColour);
    cursor.mergeCharFormat(red);
    cursor.setPosition(block.position());
    editor.setTextCursor(cursor);
    editor.setTextColor(kRedColour);
}

void setTypingColour(QTextEdit& editor, const QColor& colour) {
    editor.setTextColor(colour);
}

void CBServerNameChange(QTextEdit& editor) {
    if (editor.document()->isEmpty()) editor.setTextColor(kBlackColour);
}

}  // namespace vellora::app::server_list
