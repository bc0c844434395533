#include "app/server_list_editor.h"

#include <QAbstractTextDocumentLayout>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolTip>
#include <vector>

namespace vellora::app::server_list {
namespace {

const QColor kBlackColour(0, 0, 0);
const QColor kRedColour(255, 0, 0);

// A colour set explicitly: text without one would take whatever the editor's default becomes.
QTextCharFormat colourFormat(const QColor& colour) {
    QTextCharFormat format;
    format.setForeground(colour);
    return format;
}

std::uint32_t rgbOf(const QTextCharFormat& format) {
    // Text without a colour of its own is shown in the editor's text colour, black.
    if (format.foreground().style() == Qt::NoBrush) return network::kBlack;
    return format.foreground().color().rgb() & 0xFFFFFF;
}

// Characters that stand for no text: objects (pictures pasted in) and the document's own marks.
bool isText(QChar c) {
    return c != QChar::ObjectReplacementCharacter && c != QChar::Null;
}

// Why a line's server failed, kept with the paragraph so that it follows the line when lines
// above it are added or removed.
class FailureData final : public QTextBlockUserData {
  public:
    explicit FailureData(QString reason) : reason(std::move(reason)) {}
    QString reason;
};

// From the first character of the block to the first of the next one (its break included), or
// to the end of the text for the last block.
QTextCursor wholeLine(QTextDocument* doc, const QTextBlock& block) {
    QTextCursor cursor(doc);
    cursor.setPosition(block.position());
    if (const QTextBlock next = block.next(); next.isValid())
        cursor.setPosition(next.position(), QTextCursor::KeepAnchor);
    else
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    return cursor;
}

bool hasRed(const QTextBlock& block) {
    for (auto it = block.begin(); !it.atEnd(); ++it)
        if (it.fragment().isValid() && rgbOf(it.fragment().charFormat()) == network::kRed)
            return true;
    return false;
}

// A key that types text into the editor (shortcuts and control keys are left to the editor).
bool typesText(const QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (!c.isPrint()) return false;
    return true;
}

// Inserts text at the caret in black, in place of the selection if there is one: one step to undo.
void insertBlack(QTextEdit& editor, const QString& text) {
    QTextCursor cursor = editor.textCursor();
    cursor.insertText(text, colourFormat(kBlackColour));
    editor.setTextCursor(cursor);
    editor.ensureCursorVisible();
}

// The caret at the start, typing black (a format of the caret's own, not the text's there).
void caretToStartTypingBlack(QTextEdit& editor) {
    QTextCursor start(editor.document());
    start.setCharFormat(colourFormat(kBlackColour));
    editor.setTextCursor(start);
}

}  // namespace

ServerListEdit::ServerListEdit(QWidget* parent) : QTextEdit(parent) {}

void ServerListEdit::keyPressEvent(QKeyEvent* event) {
    if (isReadOnly() || !typesText(event)) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    insertBlack(*this, event->text());
    event->accept();
}

void ServerListEdit::inputMethodEvent(QInputMethodEvent* event) {
    // A composed text being committed enters like typed text; composing itself is the editor's.
    if (!isReadOnly() && event->preeditString().isEmpty() && event->replacementLength() == 0 &&
        !event->commitString().isEmpty()) {
        insertBlack(*this, event->commitString());
        event->accept();
        return;
    }
    QTextEdit::inputMethodEvent(event);
}

void ServerListEdit::insertFromMimeData(const QMimeData* source) {
    // Server names are text: pasted or dropped formatting (a red copied from anywhere) would
    // pass for a failed server.
    if (source && source->hasText()) insertBlack(*this, source->text());
}

bool ServerListEdit::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QTextEdit::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QTextBlock block = cursorForPosition(help->pos()).block();
    QRectF line = document()->documentLayout()->blockBoundingRect(block);
    line.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const QString tip = line.top() <= help->pos().y() && help->pos().y() < line.bottom()
                            ? lineToolTip(*this, block.blockNumber())
                            : QString();
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), tip, viewport(), line.toAlignedRect());
    }
    return true;
}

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

void setLines(QTextEdit& editor, const QString& lines) {
    // The editor gives plain text the format at its caret, which is red after a mark: the caret
    // types black first.
    QTextCursor caret = editor.textCursor();
    caret.clearSelection();
    caret.setCharFormat(colourFormat(kBlackColour));
    editor.setTextCursor(caret);
    editor.setPlainText(lines);
    caretToStartTypingBlack(editor);
}

void appendLines(QTextEdit& editor, const QStringList& lines) {
    if (lines.isEmpty()) return;
    QString text = lines.join(QLatin1Char('\n'));
    if (!editor.document()->isEmpty()) text.prepend(QLatin1Char('\n'));
    QTextCursor cursor(editor.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, colourFormat(kBlackColour));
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
    setLines(editor, text);
    if (!coloured.empty()) {
        // The colours are part of what was read, not a step to undo.
        QTextDocument* document = editor.document();
        document->setUndoRedoEnabled(false);
        QTextCursor cursor(document);
        for (const Coloured& c : coloured) {
            cursor.setPosition(c.start);
            cursor.setPosition(c.start + c.length, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(colourFormat(QColor::fromRgb(c.colour | 0xFF000000u)));
        }
        document->setUndoRedoEnabled(true);
    }
    caretToStartTypingBlack(editor);
}

void MarkServerLineRed(QTextEdit& editor, int line) {
    const QTextBlock block = editor.document()->findBlockByNumber(line - 1);
    if (line < 1 || !block.isValid()) return;
    wholeLine(editor.document(), block).mergeCharFormat(colourFormat(kRedColour));
    QTextCursor caret(editor.document());
    caret.setPosition(block.position());
    caret.setCharFormat(colourFormat(kBlackColour));
    editor.setTextCursor(caret);
}

void markServerLineAnswered(QTextEdit& editor, int line) {
    QTextBlock block = editor.document()->findBlockByNumber(line - 1);
    if (line < 1 || !block.isValid()) return;
    block.setUserData(nullptr);
    // A line already black is left alone: each recolouring is an edit of its own (an undo step).
    if (!hasRed(block)) return;
    // A cursor of its own: the user's caret and selection stay as they are.
    wholeLine(editor.document(), block).mergeCharFormat(colourFormat(kBlackColour));
}

void setFailureReason(QTextEdit& editor, int line, const QString& reason) {
    QTextBlock block = editor.document()->findBlockByNumber(line - 1);
    if (line < 1 || !block.isValid()) return;
    block.setUserData(reason.isEmpty() ? nullptr : new FailureData(reason));
}

QString lineToolTip(const QTextEdit& editor, int index) {
    const QTextBlock block = editor.document()->findBlockByNumber(index);
    const auto* failure = dynamic_cast<const FailureData*>(block.userData());
    return failure && hasRed(block) ? failure->reason : QString();
}

void setTypingColour(QTextEdit& editor, const QColor& colour) {
    // On a selection the editor would recolour the selected text: only the caret's own colour,
    // without moving or scrolling to it (a share enumeration calls this while the user works).
    if (editor.textCursor().hasSelection()) return;
    editor.setTextColor(colour);
}

void resetTypingColourIfEmpty(QTextEdit& editor) {
    if (editor.document()->isEmpty()) setTypingColour(editor, kBlackColour);
}

}  // namespace vellora::app::server_list
