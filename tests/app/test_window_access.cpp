// Effective access in the window, offscreen, over a scripted directory, server and folders:
// who can reach the selected row's folder (a deny that a person reaches only through nested
// groups, a very large group named as a whole, a share whose permissions the server refuses),
// and one person's effective level on every folder of the table.
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <chrono>
#include <map>
#include <thread>

#include "access/access_directory.h"
#include "access/access_words.h"
#include "access/well_known_sids.h"
#include "app/access_dialogs.h"
#include "app/history_dialogs.h"
#include "app/result_table.h"
#include "app/window_access.h"
#include "support/gui_test.h"

using vellora::app::Messages;
using vellora::app::TForm1;
namespace acc = vellora::access;
namespace platform = vellora::platform;
using vellora::common::Sid;

namespace {

// Scripts a small domain (alice in Finance; carol in Finance and Temps, and through Temps in
// Contractors), a server and three folders, then drives the window's who-has-access and
// person-access commands offscreen and checks the rows of the dialogs they open. init installs a
// services factory that reads shareStatus_ and delayMs_ when it is called, so a test sets those
// fields before it triggers a command. Each command runs as a job of the window; waitForJob polls
// until it stops, and only then is the dialog looked up. Directory answers three kinds of search
// from kAccounts, Folders gives each folder path its entries, and Servers gives the same share
// answer for any name.
const Sid kAlice = acc::makeSid(5, {21, 7, 8, 9, 1105});
const Sid kCarol = acc::makeSid(5, {21, 7, 8, 9, 1107});
const Sid kFinance = acc::makeSid(5, {21, 7, 8, 9, 1201});
const Sid kTemps = acc::makeSid(5, {21, 7, 8, 9, 1202});
const Sid kContractors = acc::makeSid(5, {21, 7, 8, 9, 1203});  // holds Temps
constexpr std::uint32_t kModify = 0x1301bf, kRead = 0x1200a9, kWrite = 0x000116, kFull = 0x1f01ff;

const std::u16string kProj = u"\\\\srv\\data\\proj\\";
const std::u16string kOpen = u"\\\\srv\\data\\open\\";
const std::u16string kGone = u"\\\\srv\\data\\gone\\";

// Turns the escaped filter form of a SID back into raw bytes by reading each three-character group
// as a lead character and two hex digits; a trailing group shorter than three characters is
// skipped.
std::string binary(const Sid& sid) {
    std::string out;
    const std::string escaped = acc::sidFilterValue(sid);
    for (std::size_t i = 0; i + 3 <= escaped.size(); i += 3)
        out.push_back(static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16)));
    return out;
}

// One scripted account; tokenGroups is returned by base reads, and inChain is compared, after
// escaping, with the group named in a nested-membership search.
struct Account {
    std::string dn;
    Sid sid;
    std::string logon;
    bool person;
    std::vector<Sid> tokenGroups;      // persons
    std::vector<std::string> inChain;  // the groups a person is in, through nesting
};

const std::vector<Account> kAccounts{
    {"CN=alice,DC=lab,DC=test", kAlice, "alice", true, {kFinance}, {"CN=Finance,DC=lab,DC=test"}},
    {"CN=carol,DC=lab,DC=test",
     kCarol,
     "carol",
     true,
     {kFinance, kTemps, kContractors},
     {"CN=Finance,DC=lab,DC=test", "CN=Temps,DC=lab,DC=test", "CN=Contractors,DC=lab,DC=test"}},
    {"CN=Finance,DC=lab,DC=test", kFinance, "Finance", false, {}, {}},
    {"CN=Temps,DC=lab,DC=test", kTemps, "Temps", false, {}, {}},
    {"CN=Contractors,DC=lab,DC=test", kContractors, "Contractors", false, {}, {}},
};

// Answers the searches of effective access from kAccounts.
class Directory final : public platform::DirectoryConnection {
  public:
    // Reports no failure for any search; which entries it hands to onEntry depends only on the
    // shape of the filter, checked in the order below.
    platform::DirectoryOutcome search(
        const platform::DirectorySearch& s,
        const std::function<void(platform::DirectoryValues&&)>& onEntry) override {
        auto values = [](const Account& a) {
            // The columns are the DN, the binary SID, the logon, an empty column and the class
            // list, which holds "top" followed by "user" or "group".
            platform::DirectoryValues v{{a.dn}, {binary(a.sid)}, {a.logon}, {}, {"top"}};
            v[4].push_back(a.person ? "user" : "group");
            return v;
        };
        const std::string chain = "1.2.840.113556.1.4.1941:=";
        for (const auto& a : kAccounts) {
            // A base-only read answers only the account whose DN is the base, with a single column
            // of its token groups; a group's list is empty, so its column is empty.
            if (s.baseOnly) {
                if (s.base != a.dn) continue;
                platform::DirectoryValues v(1);
                for (const auto& g : a.tokenGroups) v[0].push_back(binary(g));
                onEntry(std::move(v));
            } else if (s.filter.find("(objectSid=" + acc::sidFilterValue(a.sid) + ")") !=
                           std::string::npos ||
                       ((a.person || s.filter.find("(objectClass=group)") != std::string::npos) &&
                        s.filter.find("(sAMAccountName=" + a.logon + ")") != std::string::npos)) {
                onEntry(values(a));
            } else if (auto at = s.filter.find(chain); at != std::string::npos && a.person) {
                const std::string group =
                    s.filter.substr(at + chain.size(), s.filter.find(')', at) - at - chain.size());
                for (const auto& g : a.inChain)
                    if (acc::escapeFilterValue(g) == group) onEntry(values(a));
            }
        }
        return {};
    }
    void close() override {}
};

class Servers final : public platform::ServerSecurity {
  public:
    explicit Servers(platform::ShareSecurity share) : share_(std::move(share)) {}
    // Returns the same share answer whatever server and share are asked for; the tests pick its
    // status through share().
    platform::ShareSecurity readShare(std::u16string_view, std::u16string_view) override {
        return share_;
    }
    platform::LocalGroupMembers localGroupMembers(std::u16string_view,
                                                  std::u16string_view) override {
        return {};
    }

  private:
    platform::ShareSecurity share_;
};

class Folders final : public platform::FolderSecurity {
  public:
    explicit Folders(int delayMs = 0) : delayMs_(delayMs) {}
    // The delay is slept on every read and lets closingWhileAsking close the window while the job
    // still runs.
    platform::DaclRead readDacl(std::u16string_view path) override {
        if (delayMs_) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
        platform::DaclRead read;
        auto allow = [](std::uint32_t mask, const Sid& sid) {
            return platform::AccessEntry{0, 0, mask, sid};
        };
        if (path == kProj) {
            read.status = platform::DaclStatus::Entries;
            // The entry built with 1 in its first field, on Contractors with kWrite, is the one
            // the tests read as the deny; the other two are allows built by the lambda above.
            read.entries = {platform::AccessEntry{1, 0, kWrite, kContractors},
                            allow(kModify, kFinance), allow(kRead, acc::kEveryoneSid)};
        } else if (path == kOpen) {
            read.status = platform::DaclStatus::Entries;
            read.entries = {allow(kFull, kFinance)};
        }
        // Any other path, such as kGone, returns the default read, which the person dialog shows
        // as an "ошибка" row.
        return read;
    }
    std::optional<platform::AccountName> lookupAccount(std::u16string_view,
                                                       const Sid& sid) override {
        // Every scripted SID is named in domain VLAB; Everyone gets the name "Все" with an empty
        // domain, which the who dialog shows as "Все (группа целиком)". Unknown SIDs give no name.
        for (const auto& a : kAccounts)
            if (a.sid == sid)
                return platform::AccountName{QString::fromStdString(a.logon).toStdU16String(),
                                             u"VLAB"};
        if (sid == acc::kEveryoneSid) return platform::AccountName{u"Все", u""};
        return std::nullopt;
    }

  private:
    int delayMs_;
};

// An Ok status grants Everyone full control on the share; any other status carries no entries and
// an error text, which refusedShareIsShownAsSuch expects to see in the dialog.
platform::ShareSecurity share(platform::ShareSecurity::Status status) {
    platform::ShareSecurity s;
    s.status = status;
    if (status == platform::ShareSecurity::Status::Ok)
        s.entries = {platform::AccessEntry{0, 0, kFull, acc::kEveryoneSid}};
    else
        s.error = u"NT_STATUS_ACCESS_DENIED";
    return s;
}

QString level(std::uint32_t mask) {
    // Expected cells are built with the same text function the application uses, so the tests
    // check which mask lands in a cell, not its wording.
    return QString::fromStdU16String(acc::effectiveLevelText(mask));
}

// With VELLORA_SHOT_DIR set, the dialogs are saved there as pictures (for the documentation).
void shot(QWidget* w, const char* name) {
    const QString dir = qEnvironmentVariable("VELLORA_SHOT_DIR");
    if (dir.isEmpty() || !w) return;
    QTest::qWait(200);  // painted as shown
    w->grab().save(dir + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

}  // namespace

class WindowAccessTest : public QObject {
    Q_OBJECT

    Messages::Script script_;
    // Held by pointer so that closingWhileAsking can destroy the window mid-job; cleanup's reset
    // then has nothing left to destroy.
    std::unique_ptr<TForm1> form_;
    platform::ShareSecurity::Status shareStatus_ = platform::ShareSecurity::Status::Ok;
    int delayMs_ = 0;

    TForm1& form() { return *form_; }
    vellora::app::WindowAccess& winAccess() { return form_->access(); }

    void waitForJob() { QTRY_VERIFY_WITH_TIMEOUT(!winAccess().job().running(), 20000); }

    // Each row of a dialog's list as "text|text|...".
    static QStringList rowsOf(const vellora::app::TextTableModel& model) {
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r) out << model.rowTexts(r).join(QLatin1Char('|'));
        return out;
    }

  private slots:
    // script_ is emptied before it is installed, so messages from an earlier test never count in
    // this one.
    void init() {
        script_ = {};
        Messages::setScript(&script_);
        form_ = vellora::testing::openWindow(false);
        QVERIFY(form_);
        shareStatus_ = platform::ShareSecurity::Status::Ok;
        delayMs_ = 0;
        // The lambda captures this and reads the two fields at each call, not once here.
        winAccess().setServices([this] {
            return vellora::app::AccessServices::over(
                std::make_unique<Directory>(), std::make_unique<Servers>(share(shareStatus_)),
                std::make_unique<Folders>(delayMs_), "DC=lab,DC=test");
        });
        // Row 0 is Finance's allow on kProj, row 1 the Contractors deny, row 2 carol on kOpen; the
        // kGone row has only two cells, the text of a folder that could not be read.
        form().ListView1->matrix()->appendRows(
            {{kProj, u"VLAB\\Finance", u"Разрешено", u"Изменение", u"Нет"},
             {kProj, u"VLAB\\Contractors", u"Запрещено", u"Запись", u"Нет"},
             {kOpen, u"VLAB\\carol", u"Разрешено", u"Полный", u"Нет"},
             {kGone, u"ошибка доступа к папке"}});
    }
    void cleanup() {
        form_.reset();
        Messages::setScript(nullptr);
    }

    void commandsFollowTheMenusOwnItems() {
        for (QMenu* m : {form().PopupMenu1, form().PopupMenu2}) {
            const auto actions = m->actions();
            // The separator sits at index 3, and the two access commands come right after it, at 4
            // and 5.
            QVERIFY(actions.size() >= 6);
            QVERIFY(actions[3]->isSeparator());
            QCOMPARE(actions[4], winAccess().whoAction());
            QCOMPARE(actions[5], winAccess().personAction());
        }
        if (qEnvironmentVariableIsSet("VELLORA_SHOT_DIR")) {
            form().PopupMenu1->popup(form().mapToGlobal(QPoint(300, 300)));
            shot(form().PopupMenu1, "menu");
            form().PopupMenu1->hide();
        }
        // Without a selected row there is no folder to ask about.
        winAccess().whoAction()->trigger();
        // No row is selected yet, so the command stops with exactly one message and starts no job.
        QCOMPARE(script_.shown.size(), 1u);
        QCOMPARE(script_.shown[0].text, QStringLiteral("Выберите строку с папкой."));
    }

    // carol reaches the deny for Contractors only through Temps; alice is in Finance alone.
    void whoHasAccessNamesTheNestedDeny() {
        // Row 1 is the Contractors deny on kProj, so the dialog is about that folder.
        form().ListView1->selectRow(1);
        winAccess().whoAction()->trigger();
        waitForJob();
        auto* dialog = form().findChild<vellora::app::WhoDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->shareText(), QStringLiteral("Разрешения общего ресурса прочитаны."));
        const QStringList rows = rowsOf(*dialog->model());
        // Three rows: Everyone as a whole, then carol, then alice.
        QCOMPARE(rows.size(), 3);
        // Everyone as a whole, with what any member gets through it (the folder's read and
        // execute for Everyone, under the share's full control).
        QVERIFY2(rows[0].startsWith(QStringLiteral("Все (группа целиком)|%1|%2|%1|")
                                        .arg(level(0x1200A9), level(kFull))),
                 qPrintable(rows[0]));
        // People in the order the entries name them: the deny's before Finance's.
        const QString rowsCarol = rows[1], rowsAlice = rows[2];
        // alice gets Finance's modify together with Everyone's read, kModify | kRead; since the
        // share grants full control, the third column repeats the first.
        QVERIFY2(rowsAlice.startsWith(
                     QStringLiteral("alice|%1|%2|%1|").arg(level(kModify | kRead), level(kFull))),
                 qPrintable(rowsAlice));
        // carol holds the same two allows, but the deny reaches her through Temps, so the kWrite
        // bits are taken off their union.
        const std::uint32_t carol = (kModify | kRead) & ~kWrite;
        QVERIFY2(
            rowsCarol.startsWith(QStringLiteral("carol|%1|%2|%1|").arg(level(carol), level(kFull))),
            qPrintable(rowsCarol));
        QVERIFY2(rowsCarol.contains(QStringLiteral("папка: VLAB\\Contractors запрещено")),
                 qPrintable(rowsCarol));
        QVERIFY(dialog->problemsText().isEmpty());
        shot(dialog, "access-who");
    }

    // Share permissions the server will not give are said so, and no level over the network is
    // guessed.
    void refusedShareIsShownAsSuch() {
        // Set before the command, so the factory builds Servers with a refused share.
        shareStatus_ = platform::ShareSecurity::Status::Refused;
        form().ListView1->selectRow(0);
        winAccess().whoAction()->trigger();
        waitForJob();
        auto* dialog = form().findChild<vellora::app::WhoDialog*>();
        QVERIFY(dialog);
        const QString refused = QString::fromStdU16String(std::u16string(acc::kShareRefusedText));
        QVERIFY2(dialog->shareText().contains(refused) &&
                     dialog->shareText().contains(QStringLiteral("NT_STATUS_ACCESS_DENIED")),
                 qPrintable(dialog->shareText()));
        const QStringList rows = rowsOf(*dialog->model());
        QCOMPARE(rows.size(), 3);
        // Row 2 is alice: the first column is "неизвестно" and the second carries the refusal
        // text, so no network level is shown; the folder level still follows in the third.
        QVERIFY2(
            rows[2].startsWith(
                QStringLiteral("alice|неизвестно|%1|%2|").arg(refused, level(kModify | kRead))),
            qPrintable(rows[2]));
    }

    // The selected row's account, one row per folder of the table; an unreadable folder says so.
    void personAccessPerFolder() {
        // Row 2 names carol; the dialog fills its field with the logon, without the domain.
        form().ListView1->selectRow(2);  // VLAB\carol
        winAccess().personAction()->trigger();
        waitForJob();
        auto* dialog = form().findChild<vellora::app::PersonAccessDialog*>();
        QVERIFY(dialog);
        QCOMPARE(dialog->personField()->text(), QStringLiteral("carol"));
        const std::uint32_t carol = (kModify | kRead) & ~kWrite;
        // kProj gives the same levels as in the who test; on kOpen carol is in Finance, which has
        // full control, so all three cells are full; kGone could not be read, so its cells read
        // "ошибка".
        QCOMPARE(
            rowsOf(*dialog->model()),
            (QStringList{
                QString::fromStdU16String(kProj) +
                    QStringLiteral("|%1|%2|%1").arg(level(carol), level(kFull)),
                QString::fromStdU16String(kOpen) + QStringLiteral("|%1|%1|%1").arg(level(kFull)),
                QString::fromStdU16String(kGone) + QStringLiteral("|ошибка|ошибка|ошибка")}));
        QCOMPARE(dialog->summaryText(),
                 QStringLiteral("Пользователь carol: папок 3, не прочитано: 1."));
        shot(dialog, "access-person");

        // nobody is in no account of kAccounts, so no search matches and the table empties.
        dialog->personField()->setText(QStringLiteral("nobody"));
        dialog->showButton()->click();
        waitForJob();
        QCOMPARE(dialog->model()->rowCount(), 0);
        QCOMPARE(dialog->summaryText(), QStringLiteral("В домене нет пользователя «nobody»."));

        // Enter in the field asks once, not twice (no "Дождитесь окончания текущего запроса.").
        script_.shown.clear();
        dialog->personField()->setText(QStringLiteral("carol"));
        QTest::keyClick(dialog->personField(), Qt::Key_Return);
        waitForJob();
        // No message at all shows that the Enter key started a single job rather than a second one
        // while the first ran.
        QCOMPARE(script_.shown.size(), 0u);
        QCOMPARE(dialog->model()->rowCount(), 3);

        // The account as the matrix shows it, with its domain, is the person.
        dialog->personField()->setText(QStringLiteral("VLAB\\carol"));
        // The "VLAB\" prefix must be dropped before the lookup, or no account would match and the
        // table would stay empty.
        dialog->showButton()->click();
        waitForJob();
        QCOMPARE(dialog->model()->rowCount(), 3);
        // A group is said to be one.
        dialog->personField()->setText(QStringLiteral("Finance"));
        // Finance is found only by a search that asks for groups, so the dialog can say it is not
        // a person.
        dialog->showButton()->click();
        waitForJob();
        QCOMPARE(dialog->model()->rowCount(), 0);
        QVERIFY2(dialog->summaryText().contains(QStringLiteral("группа, а не пользователь")),
                 qPrintable(dialog->summaryText()));
    }

    // Closing the window while folders are being read ends the question without waiting for it
    // to finish.
    void closingWhileAsking() {
        // Each folder read now takes 300 ms, so after 100 ms the job is still running when the
        // window is closed and destroyed.
        delayMs_ = 300;
        form().CBUser->setText(QStringLiteral("carol"));
        form().ListView1->clearSelection();
        winAccess().personAction()->trigger();
        QVERIFY(winAccess().job().running());
        QTest::qWait(100);
        form().close();
        form_.reset();
    }
};

// Runs this class under the program's own application object with the Fusion style, as the macro
// in test_support.h does.
VELLORA_GUI_TEST_MAIN(WindowAccessTest)
#include "test_window_access.moc"
