// The server editor, the list kept in serverlist.txt, the import of a list, the folder dropped
// onto the window and the folder field's rules, offscreen.
#include <sys/resource.h>
#include <sys/stat.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>
#include <csignal>
#include <memory>

#include "app/folder_drop.h"
#include "app/form1.h"
#include "app/panel_label.h"
#include "app/push_button.h"
#include "app/result_table.h"
#include "app/server_list_editor.h"
#include "network/server_list_document.h"
#include "support/gui_test.h"

using vellora::app::FolderDrop;
using vellora::app::Messages;
using vellora::app::TForm1;
namespace server_list = vellora::app::server_list;
namespace network = vellora::network;

namespace {

// Drives the main window and the server-list helpers offscreen to check how serverlist.txt is
// read, coloured, written back and imported, and how dropped folders reach the folder field. Each
// test slot runs in a fresh temporary directory that init makes current. init also installs a
// Messages script, so message boxes and file dialogs are recorded in script_.shown and answered
// from script_.fileAnswers instead of blocking. cleanup undoes both. Editor contents are checked
// through describe, which renders the parsed document of a QTextEdit as text-and-colour runs, so
// colour checks do not rest on Qt's own char formats.
const QColor kRed(255, 0, 0);
// Qt colour compared with QTextEdit::textColor; runs from documentOf carry integer colours and are
// compared with network::kBlack instead.
const QColor kBlack(0, 0, 0);

// Each line's text and colour as "text#RRGGBB|..." runs, one entry per line.
QStringList describe(const QTextEdit& editor) {
    QStringList out;
    // Reads server_list::documentOf, so each entry reflects the lines and runs that helper
    // produces, not the editor's blocks directly.
    for (const auto& line : server_list::documentOf(editor).lines) {
        QStringList runs;
        // The colour is printed as six zero-padded hex digits, so red becomes ff0000 and black
        // 000000; a line with no runs joins to an empty string, which is what the blank-line row
        // of markServerLineRed expects.
        for (const auto& run : line.runs)
            runs << QString::fromStdU16String(run.text) +
                        QStringLiteral("#%1").arg(run.colour, 6, 16, QLatin1Char('0'));
        out << runs.join(QLatin1Char('|'));
    }
    return out;
}

// A list as the Windows rich-text control writes it on a Russian system: the second line red.
const char kWindowsRtf[] =
    "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204 Times New "
    "Roman;}}\r\n{\\colortbl ;\\red255\\green0\\blue0;}\r\n"
    "\\viewkind4\\uc1\\pard\\f0\\fs20 dc1.vlab.test\\par\r\n\\cf1 ghost.vlab.test\\par\r\n"
    "\\cf0\\'f1\\'e5\\'f0\\'e2\\'e5\\'f0-01\\par\r\n}\r\n";

QByteArray readAll(const QString& path) {
    QFile f(path);
    // A file that can't be opened reads as an empty array, so a missing file compares equal to an
    // empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // True only when the open succeeds and every byte is written; a short write counts as failure.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Sends a drag-enter and then a drop at the widget's centre, both synchronously, as a real drag
// would deliver them; the caller keeps the mime data and deletes it afterwards.
void sendDrop(QWidget* target, QMimeData* mime) {
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

}  // namespace

// Each slot starts from init's empty directory, so serverlist.txt is absent unless the test writes
// it before calling start.
class ServerListTest : public QObject {
    Q_OBJECT

    Messages::Script script_;
    // Made current in init; listFile points into it, and resetting it in cleanup deletes
    // everything a test wrote.
    std::unique_ptr<QTemporaryDir> dir_;
    // The directory that was current before init; cleanup restores it before dir_ is removed, so
    // the process is not left in a deleted directory.
    QString oldCurrent_;

    // A window started (and shown) in the test's own current directory.
    std::unique_ptr<TForm1> start() {
        auto form = vellora::testing::openWindow();
        // qFatal stops the whole run, since none of the later checks mean anything without an
        // exposed window.
        if (!form) qFatal("window not exposed");
        return form;
    }
    // Absolute path of serverlist.txt inside dir_, which is also the current directory during each
    // test.
    QString listFile() const { return dir_->filePath(QStringLiteral("serverlist.txt")); }

  private slots:
    void init() {
        // script_ is cleared before it is installed, so recorded messages and queued file answers
        // never carry over from the previous slot.
        script_ = {};
        Messages::setScript(&script_);
        dir_ = std::make_unique<QTemporaryDir>();
        oldCurrent_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_->path()));
    }
    void cleanup() {
        // The order matters: the old directory comes back first, then dir_ is deleted, then the
        // script is detached so message calls outside a test are no longer scripted.
        QDir::setCurrent(oldCurrent_);
        dir_.reset();
        Messages::setScript(nullptr);
    }

    // ---- the editor --------------------------------------------------------------------------

    void markServerLineRed_data() {
        // Each row gives the plain text, the 1-based line to mark, the expected describe output,
        // and the caret position after marking.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("line");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("caret");
        QTest::newRow("middle") << QStringLiteral("dc1\nghost\nfiles1") << 2
                                << QStringList{QStringLiteral("dc1#000000"),
                                               QStringLiteral("ghost#ff0000"),
                                               QStringLiteral("files1#000000")}
                                << 4;
        // The caret sits at the very end before marking and still ends at 4, the start of the
        // marked line.
        QTest::newRow("last, to the end of the text")
            << QStringLiteral("dc1\nghost") << 2
            << QStringList{QStringLiteral("dc1#000000"), QStringLiteral("ghost#ff0000")} << 4;
        QTest::newRow("first") << QStringLiteral("dc1\nghost") << 1
                               << QStringList{QStringLiteral("dc1#ff0000"),
                                              QStringLiteral("ghost#000000")}
                               << 0;
        QTest::newRow("blank line between servers")
            << QStringLiteral("dc1\n\nfiles1") << 2
            << QStringList{QStringLiteral("dc1#000000"), QString(), QStringLiteral("files1#000000")}
            << 4;
        QTest::newRow("no such line")
            << QStringLiteral("dc1") << 5 << QStringList{QStringLiteral("dc1#000000")} << 3;
    }
    void markServerLineRed() {
        QFETCH(QString, text);
        QFETCH(int, line);
        QFETCH(QStringList, expected);
        QFETCH(int, caret);
        QTextEdit editor;
        editor.setPlainText(text);
        // The caret starts at the end, so a caret found at the marked line's start shows that the
        // mark moved it.
        editor.moveCursor(QTextCursor::End);
        server_list::MarkServerLineRed(editor, line);
        QCOMPARE(describe(editor), expected);
        QCOMPARE(editor.textCursor().position(), caret);
        QVERIFY(!editor.textCursor().hasSelection());
        // Only for a line that exists: text inserted at the caret after the mark must start a
        // black run.
        if (line <= editor.document()->blockCount()) {
            // What is put in at the caret is black: no server of that text has been asked yet.
            QCOMPARE(editor.textColor(), kBlack);
            editor.insertPlainText(QStringLiteral("x"));
            // line - 1 turns the 1-based line into the document's 0-based index; the typed x must
            // be the first run of that line. In the middle row that gives "x" black followed by
            // "ghost" red.
            const auto typed =
                server_list::documentOf(editor).lines.at(size_t(line - 1)).runs.front();
            QCOMPARE(typed.text, std::u16string(u"x"));
            QCOMPARE(typed.colour, network::kBlack);
        }
    }

    void lineCountIgnoresTheEmptyLastLine() {
        QTextEdit editor;
        // An empty editor counts 0 lines.
        QCOMPARE(server_list::lineCount(editor), 0);
        editor.setPlainText(QStringLiteral("a\nb\n"));
        // "a\nb\n" has three blocks but counts 2, because only a trailing empty block is left out.
        QCOMPARE(server_list::lineCount(editor), 2);
        editor.setPlainText(QStringLiteral("a\n\nb\n\n"));
        // Of the five blocks in "a\n\nb\n\n" only the last is dropped, so the inner blank line
        // still counts and the total is 4.
        QCOMPARE(server_list::lineCount(editor), 4);
        // lineText takes a 0-based index: index 1 is the blank line and index 2 is b.
        QCOMPARE(server_list::lineText(editor, 1), QString());
        QCOMPARE(server_list::lineText(editor, 2), QStringLiteral("b"));
    }

    // Whatever the user puts in after a red mark is black, at the caret or over a selection;
    // the other red text stays red.
    void typedAndPastedTextIsBlackAfterARedMark() {
        auto form = start();
        QTextEdit* editor = form->CBServerName;
        editor->setFocus();
        auto markAll = [&] {
            // setLines resets the text each time, so every case below starts from two lines, both
            // red.
            server_list::setLines(*editor, QStringLiteral("dc1\nghost"));
            server_list::MarkServerLineRed(*editor, 1);
            server_list::MarkServerLineRed(*editor, 2);  // the caret at the start of "ghost"
        };
        markAll();
        // Typed at the caret left by the last mark, x goes in front of ghost as a run of its own.
        QTest::keyClicks(editor, QStringLiteral("x"));
        QCOMPARE(describe(*editor), (QStringList{QStringLiteral("dc1#ff0000"),
                                                 QStringLiteral("x#000000|ghost#ff0000")}));

        // Over a selection of red text.
        markAll();
        // Shift+End selects the red ghost from the caret to the end of its line, and the typing
        // replaces it.
        QTest::keyClick(editor, Qt::Key_End, Qt::ShiftModifier);
        QTest::keyClicks(editor, QStringLiteral("files1"));
        QCOMPARE(describe(*editor),
                 (QStringList{QStringLiteral("dc1#ff0000"), QStringLiteral("files1#000000")}));

        // Ctrl+A selects everything; typing replaces it in black.
        markAll();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        // QTextCursor::selectedText separates blocks with U+2029, not a newline.
        QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("dc1\u2029ghost"));
        QTest::keyClicks(editor, QStringLiteral("srv"));
        QCOMPARE(describe(*editor), QStringList{QStringLiteral("srv#000000")});

        // Emptied with Delete first, then typed.
        markAll();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Delete);
        // The document must be truly empty before typing, so the black result is not the remnant
        // of a kept red format.
        QVERIFY(editor->document()->isEmpty());
        QTest::keyClicks(editor, QStringLiteral("files1"));
        QCOMPARE(describe(*editor), QStringList{QStringLiteral("files1#000000")});

        // Red text copied from the list and pasted over a selection comes in black.
        markAll();
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
        // Ctrl+End and Return add an empty last line, so the paste lands below the two red
        // originals.
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        // The pasted copies are black while the lines they came from stay red.
        QCOMPARE(describe(*editor),
                 (QStringList{QStringLiteral("dc1#ff0000"), QStringLiteral("ghost#ff0000"),
                              QStringLiteral("dc1#000000"), QStringLiteral("ghost#000000")}));
    }

    // A red line says why its server failed, as long as it is red.
    void redLineShowsTheReasonAsItsTooltip() {
        auto form = start();
        QTextEdit* editor = form->CBServerName;
        server_list::setLines(*editor, QStringLiteral("dc1\nghost"));
        // setFailureReason takes the 1-based line, like MarkServerLineRed, while lineToolTip below
        // takes a 0-based index.
        server_list::setFailureReason(*editor, 2, QStringLiteral("ghost: Connection refused"));
        QCOMPARE(server_list::lineToolTip(*editor, 1), QString());  // not red (yet)
        server_list::MarkServerLineRed(*editor, 2);
        QCOMPARE(server_list::lineToolTip(*editor, 1), QStringLiteral("ghost: Connection refused"));
        QCOMPARE(server_list::lineToolTip(*editor, 0), QString());

        // Over the line itself the editor shows it; over the other line nothing.
        auto tipAt = [&](int line) {
            // findBlockByNumber is 0-based; the point lies 2 pixels right of the cursor rectangle
            // at the block start, over the line's first character.
            const QTextBlock block = editor->document()->findBlockByNumber(line);
            QTextCursor at(block);
            const QPoint pos = editor->cursorRect(at).center() + QPoint(2, 0);
            // A synthetic tooltip help event goes to the viewport, with the global position mapped
            // from the viewport's coordinates.
            QHelpEvent help(QEvent::ToolTip, pos, editor->viewport()->mapToGlobal(pos));
            QApplication::sendEvent(editor->viewport(), &help);
            // Empty when no tooltip came up.
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QCOMPARE(tipAt(0), QString());
        QCOMPARE(tipAt(1), QStringLiteral("ghost: Connection refused"));

        // Retyped in black, the line no longer names that failure.
        editor->setFocus();
        QTextCursor line2(editor->document()->findBlockByNumber(1));
        line2.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        editor->setTextCursor(line2);
        QTest::keyClicks(editor, QStringLiteral("files1"));
        // The retyped line is black, and its old failure reason no longer shows.
        QCOMPARE(server_list::lineToolTip(*editor, 1), QString());
        // Hides the tooltip raised by tipAt(1) so it is not still visible in later slots.
        QToolTip::hideText();
    }

    // ---- serverlist.txt ----------------------------------------------------------------------

    void listOfTheWindowsControlIsShownAndWrittenBack() {
        // The file is written before start, so the window reads it while opening.
        QVERIFY(writeAll(listFile(), kWindowsRtf));
        auto form = start();
        const QStringList shown{QStringLiteral("dc1.vlab.test#000000"),
                                QStringLiteral("ghost.vlab.test#ff0000"),
                                QStringLiteral("сервер-01#000000")};
        // Colours follow the RTF colour table: the text after \cf1 is red, and \cf0 returns to
        // black.
        QCOMPARE(describe(*form->CBServerName), shown);
        QVERIFY(form->close());
        // A successful close shows no message.
        QVERIFY(script_.shown.empty());
        const QByteArray written = readAll(listFile());
        // The list is written back as RTF with the same code page, keeping the non-ASCII server
        // name as hex escapes.
        QVERIFY(written.startsWith("{\\rtf1\\ansi\\ansicpg1251"));
        QVERIFY(written.contains("\\'f1\\'e5\\'f0\\'e2\\'e5\\'f0-01\\par"));
        // The next run shows the same lines in the same colours.
        form.reset();
        form = start();
        QCOMPARE(describe(*form->CBServerName), shown);
    }

    void redMarkSurvivesARestartAndPlainFileBecomesRtf() {
        // Plain text with a UTF-8 byte order mark and CRLF line ends; the mark must not appear as
        // text on the first line.
        QVERIFY(writeAll(listFile(),
                         "\xEF\xBB\xBF"
                         "dc1\r\nghost\r\n"));
        auto form = start();
        QCOMPARE(describe(*form->CBServerName),
                 (QStringList{QStringLiteral("dc1#000000"), QStringLiteral("ghost#000000")}));
        server_list::MarkServerLineRed(*form->CBServerName, 2);
        QVERIFY(form->close());
        form.reset();
        // Once a line is red the list is saved as RTF, even though the file it was read from was
        // plain text.
        QVERIFY(network::isRtf(readAll(listFile()).toStdString()));
        form = start();
        QCOMPARE(describe(*form->CBServerName),
                 (QStringList{QStringLiteral("dc1#000000"), QStringLiteral("ghost#ff0000")}));
    }

    void missingFileStartsEmptyAndCloseCreatesIt() {
        auto form = start();
        QVERIFY(form->CBServerName->document()->isEmpty());
        QVERIFY(form->close());
        QVERIFY(script_.shown.empty());
        const QByteArray written = readAll(listFile());
        // Closing without any file creates one, in RTF, that holds no lines.
        QVERIFY(network::isRtf(written.toStdString()));
        QVERIFY(network::readServerList(written.toStdString()).lines.empty());
    }

    // A list that was not read whole is never written over: the file stays as it was, and a
    // message at start says why, once.
    void fileNotReadWholeIsKeptAsItIs_data() {
        // reason is the text expected right after the file name in the warning; linesShown is how
        // many lines the editor holds after the partial read.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("linesShown");
        // For a folder only this fixed start of the reason is compared.
        QTest::newRow("a folder of that name")
            << QStringLiteral("folder") << QStringLiteral("не прочитан: ") << 0;
        // A sparse 100 MB file is far above the 16 MB limit in the message, so nothing is shown.
        QTest::newRow("over 16 MB")
            << QStringLiteral("big")
            << QStringLiteral("не прочитан: файл больше 16 МБ — это не список серверов") << 0;
        // 100001 lines of srv, one more than the 100000 limit; 100000 lines are shown.
        QTest::newRow("too many lines")
            << QStringLiteral("lines")
            << QStringLiteral("прочитан не целиком: в нём больше 100000 строк") << 100000;
        // The middle line has 1025 characters, one over the limit; three lines are still shown.
        QTest::newRow("too long a line")
            << QStringLiteral("long")
            << QStringLiteral("прочитан не целиком: в нём есть строка длиннее 1024 знаков") << 3;
        // RTF that breaks off mid-word with no closing brace; three lines are shown, the
        // unfinished one included.
        QTest::newRow("rich text cut off")
            << QStringLiteral("rtf-cut")
            << QStringLiteral("прочитан не целиком: файл обрывается, не дойдя до конца списка")
            << 3;
    }
    void fileNotReadWholeIsKeptAsItIs() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QFETCH(int, linesShown);
        if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("serverlist.txt")));
        } else if (kind == QStringLiteral("big")) {
            QFile big(listFile());  // sparse
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(100 * 1024 * 1024));
        } else if (kind == QStringLiteral("lines")) {
            QVERIFY(writeAll(listFile(), QByteArray("srv\n").repeated(100001)));
        } else if (kind == QStringLiteral("rtf-cut")) {
            QVERIFY(writeAll(listFile(), "{\\rtf1\\ansi dc1\\par files1\\par gho"));
        } else {
            QVERIFY(writeAll(listFile(), "dc1\n" + QByteArray(1025, 'a') + "\nfiles1\n"));
        }
        // Inode, size and modification time are taken before the window opens and compared after
        // close; all equal means the file was neither rewritten nor replaced by a new one.
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(listFile()).constData(), &before), 0);

        auto form = start();
        // Exactly one warning is shown while the window opens.
        QCOMPARE(script_.shown.size(), size_t(1));
        QCOMPARE(script_.shown[0].kind, Messages::Kind::Warning);
        const QString text = script_.shown[0].text;
        QVERIFY2(
            text.startsWith(QStringLiteral("Файл списка серверов «%1» %2").arg(listFile(), reason)),
            qPrintable(text));
        QVERIFY2(
            text.endsWith(QStringLiteral(".\nПри закрытии программы этот файл не будет "
                                         "перезаписан, изменения списка серверов не сохранятся.")),
            qPrintable(text));
        QCOMPARE(server_list::lineCount(*form->CBServerName), linesShown);
        // A line is added so that close has changes to save, and the file must stay untouched all
        // the same.
        server_list::appendLines(*form->CBServerName, {QStringLiteral("typed")});
        QVERIFY(form->close());
        QCOMPARE(script_.shown.size(), size_t(1));  // said once, at start

        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(listFile()).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // Only serverlist.txt is left in the directory, so nothing was written beside it either.
        QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("serverlist.txt")});
    }

    void failedWriteKeepsThePreviousListAndTheWindowCloses() {
        QVERIFY(writeAll(listFile(), kWindowsRtf));
        auto form = start();
        form->CBServerName->setPlainText(QStringLiteral("new1\nnew2"));
        // A disk that fills up while writing: the file size limit makes every write fail.
        struct rlimit old {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // A write crossing RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process;
        // ignoring it makes the write fail instead.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tiny = old;
        // 64 bytes is less than the RTF of the new two-line list, so the save cannot finish.
        tiny.rlim_cur = 64;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &tiny), 0);
        const bool closed = form->close();
        // The limit and the handler are restored straight after close and before any check, so a
        // failing QVERIFY, which returns early, never leaves them in place for later slots.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        // The window closes even though saving failed, with exactly one error message.
        QVERIFY(closed);
        QVERIFY(!form->isVisible());
        QCOMPARE(script_.shown.size(), size_t(1));
        QCOMPARE(script_.shown[0].kind, Messages::Kind::Error);
        QVERIFY2(script_.shown[0].text.startsWith(
                     QStringLiteral("Не удалось сохранить список серверов в файл")),
                 qPrintable(script_.shown[0].text));
        // serverlist.txt still holds the original list byte for byte.
        QCOMPARE(readAll(listFile()), QByteArray(kWindowsRtf));
        // No temporary file is left behind.
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("serverlist.txt")});
    }

    void directoryThatCannotBeWrittenShowsTheReason() {
        auto form = start();
        form->CBServerName->setPlainText(QStringLiteral("dc1"));
        // The current directory is gone by the time the window closes.
        QTemporaryDir gone;
        // gone becomes the current directory and is then deleted, so the save at close finds no
        // directory to write into.
        QVERIFY(QDir::setCurrent(gone.path()));
        QVERIFY(gone.remove());
        // close still succeeds, and the single error names the file.
        QVERIFY(form->close());
        QCOMPARE(script_.shown.size(), size_t(1));
        QCOMPARE(script_.shown[0].kind, Messages::Kind::Error);
        QVERIFY(script_.shown[0].text.contains(QStringLiteral("serverlist.txt")));
    }

    // ---- import --------------------------------------------------------------------------------

    void importReplacesTheListAndCountsItsLines() {
        auto form = start();
        form->CBServerName->setPlainText(QStringLiteral("typed before"));
        // A red mark before the import: the plain list comes in black all the same.
        server_list::MarkServerLineRed(*form->CBServerName, 1);
        const QString file = dir_->filePath(QStringLiteral("servers.txt"));
        // Three lines with a blank one in the middle; the reported count is 3, blank included.
        QVERIFY(writeAll(file, "dc1\r\n\r\ndc1\r\n"));
        // The queued path answers the next open-file dialog.
        script_.fileAnswers.push_back(file);
        QTest::mouseClick(form->sSpeedButton1, Qt::LeftButton);
        // Two messages are recorded: the dialog itself, then the result.
        QCOMPARE(script_.shown.size(), size_t(2));
        QCOMPARE(script_.shown[0].kind, Messages::Kind::OpenFile);
        QCOMPARE(script_.shown[0].text,
                 QStringLiteral("Получить список серверов из текстового файла"));
        QCOMPARE(script_.shown[1].kind, Messages::Kind::Information);
        QCOMPARE(script_.shown[1].text,
                 QStringLiteral("Готово!\nКоличество добавленных серверов: 3"));
        QCOMPARE(
            describe(*form->CBServerName),
            (QStringList{QStringLiteral("dc1#000000"), QString(), QStringLiteral("dc1#000000")}));
        // The format at the caret is black too, so text typed after the import starts black.
        QCOMPARE(form->CBServerName->textColor(), kBlack);

        // Cancelled: nothing changes.
        script_.shown.clear();
        // No answer is queued now, so only the dialog is recorded and the list stays.
        QTest::mouseClick(form->sSpeedButton1, Qt::LeftButton);
        QCOMPARE(script_.shown.size(), size_t(1));
        QCOMPARE(form->CBServerName->toPlainText(), QStringLiteral("dc1\n\ndc1"));

        // A file that cannot be read: its reason, and the list stays.
        script_.shown.clear();
        // A path to a file that does not exist; the error must name it.
        script_.fileAnswers.push_back(dir_->filePath(QStringLiteral("missing.txt")));
        QTest::mouseClick(form->sSpeedButton1, Qt::LeftButton);
        QCOMPARE(script_.shown.size(), size_t(2));
        QCOMPARE(script_.shown[1].kind, Messages::Kind::Error);
        QVERIFY(script_.shown[1].text.contains(QStringLiteral("missing.txt")));
        QCOMPARE(form->CBServerName->toPlainText(), QStringLiteral("dc1\n\ndc1"));

        // An RTF list brings its colours.
        script_.shown.clear();
        const QString rtf = dir_->filePath(QStringLiteral("servers-rtf.txt"));
        QVERIFY(writeAll(rtf, kWindowsRtf));
        script_.fileAnswers.push_back(rtf);
        QTest::mouseClick(form->sSpeedButton1, Qt::LeftButton);
        // The RTF list also counts 3 lines, and its second line comes in red.
        QCOMPARE(script_.shown.back().text,
                 QStringLiteral("Готово!\nКоличество добавленных серверов: 3"));
        QCOMPARE(describe(*form->CBServerName).at(1), QStringLiteral("ghost.vlab.test#ff0000"));

        // A list cut at the reader's limits says so after the count.
        script_.shown.clear();
        const QString cut = dir_->filePath(QStringLiteral("servers-cut.txt"));
        // A 2000-character line is over the 1024 limit; the message gives the count, 2, and then
        // the reason the file was not read whole.
        QVERIFY(writeAll(cut, "dc1\n" + QByteArray(2000, 'a') + "\n"));
        script_.fileAnswers.push_back(cut);
        QTest::mouseClick(form->sSpeedButton1, Qt::LeftButton);
        QCOMPARE(script_.shown.back().text,
                 QStringLiteral("Готово!\nКоличество добавленных серверов: 2\n\nФайл прочитан не "
                                "целиком: в нём есть строка длиннее 1024 знаков."));
    }

    // ---- folder drop and the folder field
    // --------------------------------------------------------

    void pathOfUrl_data() {
        // Each row maps a dropped URL to the text the folder field should receive; an empty path
        // means the URL names no usable folder.
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("path");
        // A local file URL gives its local path unchanged, spaces and non-ASCII characters
        // included.
        QTest::newRow("local folder") << QUrl::fromLocalFile(QStringLiteral("/srv/Общие папки"))
                                      << QStringLiteral("/srv/Общие папки");
        // An smb URL becomes a UNC path with backslashes, and the trailing slash is dropped.
        QTest::newRow("smb folder")
            << QUrl(QStringLiteral("smb://dc1.vlab.test/tree/Finance/Reports/"))
            << QStringLiteral("\\\\dc1.vlab.test\\tree\\Finance\\Reports");
        // The escaped path segment comes out decoded, as the expected value shows.
        QTest::newRow("smb escaped")
            << QUrl(QStringLiteral("smb://files1/data/%D0%9E%D1%82%D0%B4%D0%B5%D0%BB%20%231"))
            << QStringLiteral("\\\\files1\\data\\Отдел #1");
        // A URL with only a server gives just the server in UNC form.
        QTest::newRow("smb server")
            << QUrl(QStringLiteral("smb://files1/")) << QStringLiteral("\\\\files1");
        // A gvfs mount path is mapped back to the share it mounts, with server and share taken
        // from its smb-share part.
        QTest::newRow("gvfs mount")
            << QUrl::fromLocalFile(QStringLiteral(
                   "/run/user/1000/gvfs/smb-share:server=files1,share=data/Projects"))
            << QStringLiteral("\\\\files1\\data\\Projects");
        // A web address gives an empty path.
        QTest::newRow("web address") << QUrl(QStringLiteral("https://example.org/x")) << QString();
    }
    void pathOfUrl() {
        QFETCH(QUrl, url);
        QFETCH(QString, path);
        QCOMPARE(FolderDrop::pathOfUrl(url), path);
    }

    void droppedFolderGoesIntoTheFolderField() {
        auto form = start();
        // Several items dropped onto the result table: only the first counts, file or folder.
        const QString longPath =
            QStringLiteral("/srv/") + QString(300, QLatin1Char('d')) + QStringLiteral("/file.txt");
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(longPath), QUrl::fromLocalFile(QStringLiteral("/tmp")),
                       QUrl::fromLocalFile(QStringLiteral("/var"))});
        // Dropped onto the table's viewport, where the drop events are delivered.
        sendDrop(form->ListView1->viewport(), mime);
        QCOMPARE(form->EditFolder->text(), longPath);  // no cut at 260 characters
        // With text in the folder field the share button is off.
        QVERIFY(!form->Button1->isEnabled());

        // An smb:// address dropped onto the folder field itself replaces its text.
        form->states().editFolderExitEmpty();
        auto* smb = new QMimeData;
        smb->setUrls({QUrl(QStringLiteral("smb://files1/data/Projects"))});
        // The drop carries both a URL and plain text; the field gets the UNC form of the URL.
        smb->setText(QStringLiteral("smb://files1/data/Projects"));
        sendDrop(form->EditFolder, smb);
        QCOMPARE(form->EditFolder->text(), QStringLiteral("\\\\files1\\data\\Projects"));
        QVERIFY(!form->Button1->isEnabled());

        // Text without an address, or an address that names no folder: nothing changes.
        form->states().editFolderExitEmpty();
        auto* text = new QMimeData;
        text->setText(QStringLiteral("just text"));
        // Plain text dropped on the window itself names no folder and is ignored.
        sendDrop(form.get(), text);
        auto* web = new QMimeData;
        web->setUrls({QUrl(QStringLiteral("https://example.org/"))});
        sendDrop(form.get(), web);
        QCOMPARE(form->EditFolder->text(), QStringLiteral("\\\\files1\\data\\Projects"));
        QVERIFY(form->Button1->isEnabled());
        // The mime objects stay with the test, since sendDrop leaves them to the caller.
        delete mime;
        delete smb;
        delete text;
        delete web;
    }

    void folderFieldRules() {
        auto form = start();
        form->activateWindow();
        // The focus moves below need an active window, so the test waits for it first.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QLineEdit* field = form->EditFolder;
        // Typed and deleted again: the share button stays off until the field loses the focus.
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("/srv"));
        QVERIFY(!form->Button1->isEnabled());
        // Four backspaces remove the four characters of /srv.
        for (int i = 0; i < 4; ++i) QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(field->text().isEmpty());
        QVERIFY(!form->Button1->isEnabled());
        form->CBUser->setFocus();
        // QTRY_VERIFY polls the event loop until the button turns on after the focus leaves the
        // empty field.
        QTRY_VERIFY(form->Button1->isEnabled());
        // Losing the focus with text keeps it off.
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("/srv"));
        form->CBUser->setFocus();
        // Waits until the field has really lost the focus before checking that the button stays
        // off.
        QTRY_VERIFY(!field->hasFocus());
        QVERIFY(!form->Button1->isEnabled());
        // The clear button empties the field and turns the button on, also for an empty field.
        QTest::mouseClick(form->sSpeedButton6, Qt::LeftButton);
        QVERIFY(field->text().isEmpty());
        QVERIFY(form->Button1->isEnabled());
        // A second click on the already empty field keeps the button on.
        QTest::mouseClick(form->sSpeedButton6, Qt::LeftButton);
        QVERIFY(form->Button1->isEnabled());
        // The hint goes at a click and stays gone.
        QVERIFY(form->Panel6->isVisible());
        QTest::mouseClick(form->Panel6, Qt::LeftButton);
        QVERIFY(!form->Panel6->isVisible());
    }
};

VELLORA_GUI_TEST_MAIN(ServerListTest)
#include "test_server_list.moc"
