/*
 * Runs the application's main window against a temporary store and checks how its rail, pages,
 * folder tree, message list, reading pane, composer and toolbar act on one another. For each test,
 * init() seeds one account, two folders and four messages, sets up a trigger that logs message
 * updates, and then opens a new TestWindow. Tests find widgets by object name, type or text and
 * drive them with events, actions or signals emitted in a view's place. They then compare the
 * screen, the status bar and the database. Windows opened along the way have no parent, so
 * cleanup() closes them before the main window goes.
 */
#include "auth/accountsetupdialog.h"
#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "storage/folderdao.h"
#include "storage/mailitemdao.h"
#include "support/tempstore.h"
#include "ui/compose/composeview.h"
#include "ui/mainmainwindow.h"
#include "ui/maillistview.h"
#include "ui/readerview.h"
#include "ui/settingsview.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTableView>
#include <QTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// The real window, with its modal dialogs recorded instead of run.
class TestWindow : public MainMainWindow
{
public:
    struct Run
    {
        bool isSetupDialog;
        QObject *parent;
        QString title;
    };
    // One entry for each dialog the window wanted to run, in order.
    QList<Run> dialogs;

protected:
    int runDialog(QDialog &dialog) override
    {
        // The type test, the parent and the title are taken here, so that no entry refers to the
        // dialog itself.
        dialogs.append({qobject_cast<AccountSetupDialog *>(&dialog) != nullptr, dialog.parent(),
                        dialog.windowTitle()});
        // Answers as if the user had cancelled, so the caller goes on without a new account.
        return QDialog::Rejected;
    }
};

// A UTC time in March 2024: day(5, 14, 7) is 5 March at 14:07, and day(1) is 1 March at 09:00.
QDateTime day(int d, int h = 9, int m = 0)
{
    return QDateTime(QDate(2024, 3, d), QTime(h, m), Qt::UTC);
}

QStringList labelTexts(const QWidget *widget)
{
    // Hidden labels are included, so finding a text here proves that it was set and not that it
    // can be seen.
    QStringList texts;
    for (const QLabel *label : widget->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

QStringList lineTexts(const QWidget *widget)
{
    // This also collects the line edits that other widgets contain, such as the one inside a date
    // field.
    QStringList texts;
    for (const QLineEdit *edit : widget->findChildren<QLineEdit *>())
        texts << edit->text();
    return texts;
}

QMainWindow *topLevelTitled(const QString &title)
{
    // A closed window is hidden at once but may be deleted later, in the event loop. Asking for
    // visible ones keeps a window that is on its way out from being found.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<QMainWindow *>(w); window && window->windowTitle() == title
            && window->isVisible())
            return window;
    }
    return nullptr;
}

QList<QMainWindow *> visibleTopLevelsTitled(const QString &title)
{
    // Used where the number of windows with the same title matters, which topLevelTitled() cannot
    // tell.
    QList<QMainWindow *> found;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<QMainWindow *>(w); window && window->windowTitle() == title
            && window->isVisible())
            found << window;
    }
    return found;
}

QAbstractButton *buttonText(QWidget *in, const QString &text)
{
    // The text must match in full, symbols included. Null if there is no such button, so callers
    // check the result or rely on an earlier test of it.
    for (QAbstractButton *b : in->findChildren<QAbstractButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

class TestMainMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test runs this before every test function and every data row, so no window or message is
    // carried over.
    void init();
    void cleanup();

    void construction();
    void railShowsEachPage();
    void otherRoadsToTheComposePage_data();
    void otherRoadsToTheComposePage();
    void folderClickLoadsThatFolderNewestFirst();
    void rowClickShowsAndMarksRead();
    void selectingAReadMessageWritesNothing();
    void unknownMessageShowsTheEmptyState();
    void failedMarkReadIsLogged();
    void doubleClickOpensAWindowOfItsOwn();
    void toolbarActions();
    void statusMessagesLastTheirTime();
    void sendTexts_data();
    void sendTexts();
    void discardAndTheme();
    void settingsPageOpensTheSetupDialog();
    void replyFillsTheComposePage();
    void detachedComposer();
    void detachingAgainLeavesAnEmptyWindow();
    void detachedComposerIsShownAndUsable();
    void railShowsItsWordsWhole();
    void listKeysShowTheMessageTheyReach_data();
    void listKeysShowTheMessageTheyReach();
    void treeKeysShowTheFolderTheyReach_data();
    void treeKeysShowTheFolderTheyReach();
    void idBeyondIntSelectsNothing();
    void buttonsShowTheirWholeTextAtTheSmallestSize_data();
    void buttonsShowTheirWholeTextAtTheSmallestSize();

private:
    QStackedWidget *stack() const { return window->findChild<QStackedWidget *>(QStringLiteral("pageStack")); }
    QListWidget *rail() const { return window->findChild<QListWidget *>(QStringLiteral("sidebar")); }
    QTreeView *tree() const { return window->findChild<QTreeView *>(QStringLiteral("folderTree")); }
    QToolBar *toolbar() const { return window->findChild<QToolBar *>(); }
    MailListView *list() const { return window->findChild<MailListView *>(); }
    // Searched from the list and not from the window, so that a table elsewhere in the window
    // cannot be taken for it.
    QTableView *table() const { return list()->findChild<QTableView *>(); }
    ReaderView *reader() const { return window->findChild<ReaderView *>(); }
    // Searches this window alone. A detached composer belongs to another top-level window and is
    // not found, so tests that detach it keep a pointer of their own.
    ComposeView *compose() const { return window->findChild<ComposeView *>(); }
    QString status() const
    {
        // QMainWindow::statusBar() would create a bar if there were none, and some tests check
        // that none exists yet. Looking for the child leaves the window as it is; no bar and no
        // message both give an empty string.
        auto *bar = window->findChild<QStatusBar *>();
        return bar ? bar->currentMessage() : QString();
    }
    QAction *action(const QString &text) const;
    void clickFolder(const QString &name);
    void clickRow(const QString &subject, bool twice = false);
    QStringList shownSubjects() const;
    QVariantList row(qint64 id);
    int updatesOf(qint64 id);
    void closeOtherWindows();

    std::unique_ptr<TempStore> store;
    // One test replaces this window halfway, so the helpers look their widgets up anew at each
    // call.
    std::unique_ptr<TestWindow> window;
    // Ids of the seeded messages by subject. Messages a test adds later are not entered.
    QMap<QString, qint64> ids;
    // Folder ids by name, read back from the store in init().
    QMap<QString, int> folders;
};

void TestMainMainWindow::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
}

void TestMainMainWindow::init()
{
    store->clear();
    QSqlQuery q(DatabaseManager::instance()->database());
    // Temporary triggers and tables belong to the database connection and can still be there from
    // the test before, in which case the CREATE statements below would fail. IF EXISTS covers the
    // first run.
    q.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuseUpdates"));
    q.exec(QStringLiteral("DROP TRIGGER IF EXISTS countUpdates"));
    q.exec(QStringLiteral("DROP TABLE IF EXISTS temp.updates"));
    QVERIFY(q.exec(QStringLiteral("CREATE TEMP TABLE updates (mailId INTEGER)")));
    // SQLite fires the trigger once per updated row, even if the new values equal the old ones, so
    // a needless write is logged too. Being temporary, it leaves the schema of the stored file
    // alone.
    QVERIFY(q.exec(QStringLiteral("CREATE TEMP TRIGGER countUpdates AFTER UPDATE ON MailCopy "
                                  "BEGIN INSERT INTO updates VALUES (NEW.id); END")));

    int accountId = 0;
    QVERIFY(AccountDao::insert(Account(0, QStringLiteral("ana@example.com"), QStringLiteral("Ana"),
                                       AccountType::Imap, QString(), QString(), QDateTime()),
                               &accountId));
    for (const char *name : {"Inbox", "Work"}) {
        Folder folder;
        folder.setAccountId(accountId);
        folder.setName(QLatin1String(name));
        QVERIFY(FolderDao::insert(folder));
    }
    folders.clear();
    for (const Folder &f : FolderDao::findByAccountId(accountId))
        folders.insert(f.name(), f.id());
    // A repeated name would overwrite its entry in the map, so the size also shows that both
    // folders are distinct.
    QCOMPARE(folders.size(), 2);

    // One message to store; its folder is given by name because the ids are not known until run
    // time.
    struct Seed
    {
        const char *subject;
        const char *folder;
        QDateTime date;
        bool read;
        QStringList attachments;
        QString messageId;
    };
    // Newest first these are Bravo, Charlie, Delta, Alpha. Charlie alone is already read, Bravo
    // alone has an attachment, and Bravo and Charlie have no message id. Several tests lean on
    // these differences.
    const Seed seeds[] = {
        {"Alpha", "Inbox", day(1), false, {}, QStringLiteral("<alpha@example.com>")},
        {"Bravo", "Inbox", day(5, 14, 7), false, {QStringLiteral("a.pdf")}, QString()},
        {"Charlie", "Inbox", day(3), true, {}, QString()},
        {"Delta", "Work", day(2), false, {}, QStringLiteral("<delta@example.com>")},
    };
    for (const Seed &s : seeds) {
        QVERIFY(MailItemDao::insert(MailItem(0, folders.value(QLatin1String(s.folder)),
                                             QLatin1String(s.subject), QStringLiteral("bob@example.com"),
                                             QStringLiteral("ana@example.com"), s.date, s.read, false,
                                             s.attachments, QStringLiteral("file"), 100, s.messageId)));
    }
    ids.clear();
    for (const MailItem &item : MailItemDao::findAll())
        ids.insert(item.subject(), item.id());
    QCOMPARE(ids.size(), 4);

    // Built after the seeding, because the window is expected to show the stored account and
    // messages from its construction on.
    window = std::make_unique<TestWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestMainMainWindow::cleanup()
{
    // The other windows go while the main one still exists: a detached composer keeps its
    // connections to it, and closeOtherWindows() recognises the main window by its pointer.
    closeOtherWindows();
    window.reset();
}

void TestMainMainWindow::closeOtherWindows()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w != window.get() && qobject_cast<QMainWindow *>(w))
            w->close();
    }
    const auto othersOpen = [this] {
        // topLevelWidgets() returns a new list at each call. One copy is kept so that both
        // iterators belong to the same list.
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::any_of(windows.cbegin(), windows.cend(), [this](QWidget *w) {
            return w != window.get() && qobject_cast<QMainWindow *>(w);
        });
    };
    // Windows that delete themselves on closing do so from the event loop, so the test waits until
    // they have left the list.
    QTRY_VERIFY(!othersOpen());
}

QAction *TestMainMainWindow::action(const QString &text) const
{
    // The text must match exactly, symbol included; null if the toolbar has no such action.
    for (QAction *a : toolbar()->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

void TestMainMainWindow::clickFolder(const QString &name)
{
    // Starts at the first top-level row and descends, so the name may be that of the account as
    // well as of a folder. The search stops at the first hit.
    const QModelIndexList found = tree()->model()->match(
        tree()->model()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly | Qt::MatchRecursive);
    // A failure here marks the test as failed but returns from this helper alone; the calling test
    // runs on.
    QVERIFY2(!found.isEmpty(), qPrintable(name));
    // The node needs a rectangle on screen, which a folder has as long as its account is expanded.
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualRect(found.first()).center());
}

void TestMainMainWindow::clickRow(const QString &subject, bool twice)
{
    QAbstractItemModel *model = table()->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        // Subjects are in column 1. The first row with the wanted subject is clicked, and the
        // search ends there.
        const QModelIndex index = model->index(r, 1);
        if (index.data().toString() != subject)
            continue;
        // Taken once, so that both clicks of a pair hit the same point whatever the first one
        // changes.
        const QPoint at = table()->visualRect(index).center();
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, at);
        if (twice) // Qt Test's double click is the second click of a pair
            QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, at);
        return;
    }
    QFAIL(qPrintable(QStringLiteral("no row %1").arg(subject)));
}

QStringList TestMainMainWindow::shownSubjects() const
{
    QStringList subjects;
    QAbstractItemModel *model = table()->model();
    // Model rows from top to bottom, which is the order the user sees.
    for (int r = 0; r < model->rowCount(); ++r)
        subjects << model->index(r, 1).data().toString();
    return subjects;
}

QVariantList TestMainMainWindow::row(qint64 id)
{
    QSqlQuery q(DatabaseManager::instance()->database());
    // The values come in the table's column order, and callers pick them by position, so a change
    // to the table's columns shifts those positions. A missing row gives an empty list.
    q.prepare(QStringLiteral("SELECT * FROM MailCopy WHERE id = ?"));
    q.addBindValue(id);
    QVariantList values;
    if (q.exec() && q.next()) {
        for (int i = 0; i < q.record().count(); ++i)
            values << q.value(i);
    }
    return values;
}

int TestMainMainWindow::updatesOf(qint64 id)
{
    QSqlQuery q(DatabaseManager::instance()->database());
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM updates WHERE mailId = ?"));
    q.addBindValue(id);
    // -1 stands for a failed query, so that it cannot be mistaken for a count of no updates.
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

void TestMainMainWindow::construction()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("Orvalo Mail Nuvo"));
    QCOMPARE(window->size(), QSize(1280, 820));
    // Comes before any call that could create a bar, such as QMainWindow::statusBar().
    QVERIFY2(!window->findChild<QStatusBar *>(), "no status bar before the first message");

    QListWidget *sidebar = rail();
    QVERIFY(sidebar);
    QCOMPARE(sidebar->count(), 5);
    const QStringList texts{QStringLiteral("📧\nMail"), QStringLiteral("✏️\nCompose"),
                            QStringLiteral("⚙️\nSettings"), QStringLiteral("👥\nContacts"),
                            QStringLiteral("📅\nCalendar")};
    // The rail's rows and the pages of the stack are in the same order, so row i stands for page
    // i.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(sidebar->item(i)->text(), texts[i]);
    QCOMPARE(sidebar->currentRow(), 0);
    QCOMPARE(sidebar->width(), 64);

    QStackedWidget *pages = stack();
    QVERIFY(pages);
    QCOMPARE(pages->count(), 5);
    // Page 0 only contains the list, so it is searched, while pages 1 and 2 are the views
    // themselves and are cast.
    QVERIFY(pages->widget(0)->findChild<MailListView *>());
    QVERIFY(qobject_cast<ComposeView *>(pages->widget(1)));
    QVERIFY(qobject_cast<SettingsView *>(pages->widget(2)));
    // Compared by class name because the headers of these two views are not included here.
    QCOMPARE(pages->widget(3)->metaObject()->className(), "ContactsView");
    QCOMPARE(pages->widget(4)->metaObject()->className(), "CalendarView");
    QCOMPARE(pages->currentIndex(), 0);

    QToolBar *bar = toolbar();
    QVERIFY(bar);
    QCOMPARE(bar->windowTitle(), QStringLiteral("Main Toolbar"));
    QVERIFY(!bar->isMovable());
    const QList<QAction *> actions = bar->actions();
    QCOMPARE(actions.size(), 5);
    QCOMPARE(actions[0]->text(), QStringLiteral("✉ New Message"));
    // The separator counts as an action, so five entries mean four that can be triggered.
    QVERIFY(actions[1]->isSeparator());
    QCOMPARE(actions[2]->text(), QStringLiteral("⟳ Sync/Refresh"));
    QCOMPARE(actions[3]->text(), QStringLiteral("↗ Abrir en ventana"));
    QCOMPARE(actions[4]->text(), QStringLiteral("🗑 Delete"));

    // Every stored message, newest first, until a folder is clicked.
    QCOMPARE(shownSubjects(), (QStringList{"Bravo", "Charlie", "Delta", "Alpha"}));

    // The tree holds the stored account with its folders, expanded.
    QAbstractItemModel *model = tree()->model();
    QCOMPARE(model->rowCount(), 1);
    const QModelIndex account = model->index(0, 0);
    QCOMPARE(account.data().toString(), QStringLiteral("Ana"));
    QVERIFY(tree()->isExpanded(account));
    QCOMPARE(model->rowCount(account), 2);
}

void TestMainMainWindow::railShowsEachPage()
{
    QSignalSpy switches(stack(), &QStackedWidget::currentChanged);
    // The pages are noted before any switch, so that a page replaced on the way would show up as a
    // different pointer.
    const QList<QWidget *> pages{stack()->widget(0), stack()->widget(1), stack()->widget(2),
                                 stack()->widget(3), stack()->widget(4)};
    // Page 0 comes last because it is current at the start: selecting it first would change
    // nothing and send no signal.
    for (int i : {1, 2, 3, 4, 0}) {
        switches.clear();
        rail()->setCurrentRow(i);
        QCOMPARE(stack()->currentWidget(), pages[i]);
        // Exactly one change: no other page is shown on the way.
        QCOMPARE(switches.count(), 1);
    }
}

void TestMainMainWindow::otherRoadsToTheComposePage_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("toolbar") << "toolbar";
    QTest::newRow("list compose button") << "list";
    QTest::newRow("reply") << "reply";
}

void TestMainMainWindow::otherRoadsToTheComposePage()
{
    QFETCH(QString, road);
    // Starts on the Contacts page, so that reaching the composer is a real change of both page and
    // rail row.
    rail()->setCurrentRow(3);
    QSignalSpy switches(stack(), &QStackedWidget::currentChanged);
    QSignalSpy rows(rail(), &QListWidget::currentRowChanged);
    if (road == QLatin1String("toolbar")) {
        action(QStringLiteral("✉ New Message"))->trigger();
    } else if (road == QLatin1String("list")) {
        QAbstractButton *button = buttonText(list(), QStringLiteral("✎"));
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        // Signals are public in Qt, so the test can emit one in the reader's place. A null message
        // must still lead to the compose page.
        emit reader()->replyRequested(nullptr);
    }
    QCOMPARE(stack()->currentWidget(), compose());
    QCOMPARE(rail()->currentRow(), 1);
    QCOMPARE(switches.count(), 1);
    // The rail moved to row 1 without announcing it. Had it sent its signal, the page switch could
    // have been set off a second time from there.
    QCOMPARE(rows.count(), 0);
}

void TestMainMainWindow::folderClickLoadsThatFolderNewestFirst()
{
    // Inbox holds the messages of 5, 3 and 1 March, and Work the one of 2 March.
    clickFolder(QStringLiteral("Inbox"));
    QCOMPARE(shownSubjects(), (QStringList{"Bravo", "Charlie", "Alpha"}));
    clickFolder(QStringLiteral("Work"));
    QCOMPARE(shownSubjects(), QStringList{"Delta"});

    // The account node selects nothing.
    clickFolder(QStringLiteral("Ana"));
    QCOMPARE(shownSubjects(), QStringList{"Delta"});

    // A click on the folder already shown reloads it from the store.
    QVERIFY(MailItemDao::insert(MailItem(0, folders.value("Work"), "Echo", "eve@example.com",
                                         "ana@example.com", day(9), false, false, {}, "f", 1,
                                         "<echo@example.com>")));
    // Echo went into the store behind the list's back. Dated 9 March, it must appear above Delta.
    clickFolder(QStringLiteral("Work"));
    QCOMPARE(shownSubjects(), (QStringList{"Echo", "Delta"}));
}

void TestMainMainWindow::rowClickShowsAndMarksRead()
{
    const qint64 id = ids.value("Bravo");
    // The whole row is noted before the click, to be compared column by column afterwards.
    const QVariantList before = row(id);
    QCOMPARE(before.size(), 12);

    clickRow(QStringLiteral("Bravo"));
    QVERIFY(labelTexts(reader()).contains(QStringLiteral("Bravo")));
    QVERIFY(labelTexts(reader()).contains(QStringLiteral("From: bob@example.com")));

    const std::optional<MailItem> stored = MailItemDao::findById(id);
    QVERIFY(stored);
    QVERIFY(stored->isRead());
    // One write and no more, so selecting the row did not store the message twice.
    QCOMPARE(updatesOf(id), 1);

    // Only the read column changed: the attachment flag and the NULL message id stay.
    QVariantList after = row(id);
    QCOMPARE(after.size(), 12);
    QVERIFY(after[2].isNull());       // messageId
    QCOMPARE(after[9].toInt(), 1);    // hasAttachment
    QCOMPARE(after[7].toInt(), 1);    // read
    // With the old read value put back, the two rows must be equal, which covers all the other
    // columns at once.
    after[7] = before[7];
    QCOMPARE(after, before);
}

void TestMainMainWindow::selectingAReadMessageWritesNothing()
{
    // Charlie is seeded as read, so showing it gives no reason to write.
    clickRow(QStringLiteral("Charlie"));
    QVERIFY(labelTexts(reader()).contains(QStringLiteral("Charlie")));
    QCOMPARE(updatesOf(ids.value("Charlie")), 0);
}

void TestMainMainWindow::unknownMessageShowsTheEmptyState()
{
    // Puts a message in the pane first, so that the empty state seen later must come from the
    // click on Delta.
    clickRow(QStringLiteral("Alpha"));
    // Removed from the store but not from the list, whose row can still be clicked.
    QVERIFY(MailItemDao::remove(ids.value("Delta")));
    clickRow(QStringLiteral("Delta"));
    QVERIFY(labelTexts(reader()).contains(QStringLiteral("No mail selected")));

    // The vanished message is still the current one, so opening it in a window does nothing.
    action(QStringLiteral("↗ Abrir en ventana"))->trigger();
    QVERIFY(!topLevelTitled(QStringLiteral("Mail - Delta")));
    QVERIFY(status().isEmpty());
}

void TestMainMainWindow::failedMarkReadIsLogged()
{
    QSqlQuery q(DatabaseManager::instance()->database());
    // Makes every update of a message fail while reading still works, as with a store that cannot
    // be written. The next init() drops the trigger.
    QVERIFY(q.exec(QStringLiteral("CREATE TEMP TRIGGER refuseUpdates BEFORE UPDATE ON MailCopy "
                                  "BEGIN SELECT RAISE(ABORT, 'store is read-only'); END")));
    const qint64 id = ids.value("Alpha");
    // Both warnings must be announced before the click that causes them. ignoreMessage() also
    // fails the test if a message does not come, so this proves that the failure is logged both
    // for the update and with the message's id.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to update mail item:")));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Failed to mark mail as read: %1").arg(id)));
    clickRow(QStringLiteral("Alpha"));
    // The failed write does not keep the message from being shown.
    QVERIFY(labelTexts(reader()).contains(QStringLiteral("Alpha")));
    QVERIFY(!MailItemDao::findById(id)->isRead());
}

void TestMainMainWindow::doubleClickOpensAWindowOfItsOwn()
{
    clickRow(QStringLiteral("Charlie"), true);
    QMainWindow *opened = topLevelTitled(QStringLiteral("Mail - Charlie"));
    QVERIFY(opened);
    // Without a parent it is a window of its own and is not closed or deleted as a child of the
    // main one.
    QVERIFY(!opened->parent());
    QCOMPARE(opened->size(), QSize(800, 600));
    QVERIFY(opened->testAttribute(Qt::WA_DeleteOnClose));
    auto *pane = qobject_cast<ReaderView *>(opened->centralWidget());
    QVERIFY(pane);
    QVERIFY(labelTexts(pane).contains(QStringLiteral("Charlie")));
    QCOMPARE(status(), QStringLiteral("Opened mail in independent window"));

    // The window's own pane is wired to nothing.
    QAbstractButton *open = buttonText(pane, QStringLiteral("↗ Abrir en ventana"));
    QVERIFY(open);
    QTest::mouseClick(open, Qt::LeftButton);
    // Still one window: the button in the opened window's pane did nothing.
    QCOMPARE(visibleTopLevelsTitled(QStringLiteral("Mail - Charlie")).size(), 1);

    // Opening through the list's signal leaves an unread message unread.
    emit list()->emailOpenRequested(int(ids.value("Delta")));
    QVERIFY(topLevelTitled(QStringLiteral("Mail - Delta")));
    QVERIFY(!MailItemDao::findById(ids.value("Delta"))->isRead());

    // Closing frees the window; the main window runs on.
    QPointer<QMainWindow> guard(opened);
    opened->close();
    QTRY_VERIFY(guard.isNull());
    QVERIFY(window->isVisible());
}

void TestMainMainWindow::toolbarActions()
{
    QAction *refresh = action(QStringLiteral("⟳ Sync/Refresh"));
    QAction *open = action(QStringLiteral("↗ Abrir en ventana"));
    QAction *remove = action(QStringLiteral("🗑 Delete"));

    // Before any folder click: nothing, not even a status bar.
    refresh->trigger();
    QVERIFY(!window->findChild<QStatusBar *>());

    open->trigger();
    // Nothing has been selected yet, so the action asks for a message instead of opening one.
    QCOMPARE(status(), QStringLiteral("Selecciona un correo primero para abrirlo en una ventana"));
    QVERIFY(!topLevelTitled(QStringLiteral("Mail - Alpha")));

    clickFolder(QStringLiteral("Inbox"));
    QVERIFY(MailItemDao::insert(MailItem(0, folders.value("Inbox"), "Foxtrot", "eve@example.com",
                                         "ana@example.com", day(20), false, false, {}, "f", 1,
                                         "<fox@example.com>")));
    refresh->trigger();
    QCOMPARE(status(), QStringLiteral("Refreshed"));
    // Foxtrot is dated 20 March and comes first. The list shows it because the action read the
    // folder again.
    QCOMPARE(shownSubjects(), (QStringList{"Foxtrot", "Bravo", "Charlie", "Alpha"}));

    clickRow(QStringLiteral("Alpha"));
    open->trigger();
    QMainWindow *opened = topLevelTitled(QStringLiteral("Mail - Alpha"));
    QVERIFY(opened);
    QCOMPARE(opened->size(), QSize(800, 600));
    QCOMPARE(status(), QStringLiteral("Opened mail in independent window"));

    // The reading pane's own button opens the same message.
    QAbstractButton *paneOpen = buttonText(reader(), QStringLiteral("↗ Abrir en ventana"));
    QVERIFY(paneOpen);
    QTest::mouseClick(paneOpen, Qt::LeftButton);
    // Opening the same message again gives a second window; the first is not reused.
    QCOMPARE(visibleTopLevelsTitled(QStringLiteral("Mail - Alpha")).size(), 2);

    const int before = MailItemDao::findAll().size();
    remove->trigger();
    QCOMPARE(status(), QStringLiteral("Delete would be implemented here"));
    // The action reports in the status bar and leaves the number of stored messages as it was.
    QCOMPARE(MailItemDao::findAll().size(), before);
}

void TestMainMainWindow::statusMessagesLastTheirTime()
{
    // Three windows at once keep the wait to the longest of the three.
    TestWindow second;
    TestWindow third;
    // A bar, the time its message should stay in milliseconds, and when it went away; -1 until
    // then.
    struct Timed
    {
        QStatusBar *bar;
        int expected;
        qint64 cleared = -1;
    };
    clickFolder(QStringLiteral("Inbox"));
    action(QStringLiteral("⟳ Sync/Refresh"))->trigger();
    QList<Timed> timed{{window->statusBar(), 2000}};

    // The second and third windows are never shown. Their actions and signals work all the same.
    for (QAction *a : second.findChild<QToolBar *>()->actions()) {
        if (a->text() == QStringLiteral("🗑 Delete"))
            a->trigger();
    }
    timed.append({second.statusBar(), 3000});
    emit third.findChild<ComposeView *>()->sendRequested({}, {}, {}, {}, {}, QDateTime());
    timed.append({third.statusBar(), 5000});

    QElapsedTimer clock;
    clock.start();
    QObject scope; // ends before `timed` does, and the three connections with it
    // Each connection holds a reference to its entry, so the list must not grow or be copied on
    // write while scope lives.
    for (Timed &t : timed) {
        QVERIFY(!t.bar->currentMessage().isEmpty());
        // The bar's own timer, started with the message's time, takes the message away.
        const QList<QTimer *> timers = t.bar->findChildren<QTimer *>(Qt::FindDirectChildrenOnly);
        // With more than one timer there would be no telling which one belongs to the message.
        QCOMPARE(timers.size(), 1);
        QVERIFY(timers.first()->isActive());
        QCOMPARE(timers.first()->interval(), t.expected);
        connect(t.bar, &QStatusBar::messageChanged, &scope, [&t, &clock](const QString &text) {
            // Keeps the first time the message went away; later empty texts do not change it.
            if (text.isEmpty() && t.cleared < 0)
                t.cleared = clock.elapsed();
        });
    }
    // Only a watchdog: a busy machine makes the timers late.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(timed.cbegin(), timed.cend(),
                                         [](const Timed &t) { return t.cleared >= 0; }),
                             60000);
    // The lower bounds are 1880, 2820 and 4700 ms for 2000, 3000 and 5000. The clock was started
    // after the messages were shown, so it reads slightly less than they lasted; the sixth percent
    // leaves room for that.
    for (const Timed &t : timed) {
        // Status timers are coarse: they may fire up to 5 % early, never earlier.
        QVERIFY2(t.cleared >= t.expected * 94 / 100,
                 qPrintable(QStringLiteral("%1 ms for %2").arg(t.cleared).arg(t.expected)));
    }
}

void TestMainMainWindow::sendTexts_data()
{
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("bcc");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("text");

    // Local time, unlike the UTC dates of the seeded messages, so the text must show the same hour
    // in any time zone: 14:07 becomes 02:07 PM.
    const QDateTime march5 = QDateTime(QDate(2024, 3, 5), QTime(14, 7));
    // An invalid date stands for sending at once.
    QTest::newRow("now") << "" << "" << QDateTime() << "Message sent (simulated)";
    QTest::newRow("scheduled with Cc")
        << "carl@example.com" << "" << march5
        << "Message scheduled for: 05/03/2024 02:07 PM | Cc: carl@example.com";
    QTest::newRow("now with Bcc")
        << "" << "dora@example.com" << QDateTime()
        << "Message sent (simulated) | Bcc: dora@example.com";
    // Both copy lines are given here, which fixes their order in the text, and the morning hour
    // covers AM.
    QTest::newRow("morning, both")
        << "c" << "d" << QDateTime(QDate(2024, 12, 31), QTime(9, 30))
        << "Message scheduled for: 31/12/2024 09:30 AM | Cc: c | Bcc: d";
}

void TestMainMainWindow::sendTexts()
{
    QFETCH(QString, cc);
    QFETCH(QString, bcc);
    QFETCH(QDateTime, when);
    QFETCH(QString, text);
    // Starts on the compose page, so that the return to the mail page is a real change.
    rail()->setCurrentRow(1);
    const int before = MailItemDao::findAll().size();
    emit compose()->sendRequested(QStringLiteral("to@example.com"), cc, bcc, QStringLiteral("S"),
                                  QStringLiteral("<p>b</p>"), when);
    QCOMPARE(status(), text);
    QCOMPARE(stack()->currentIndex(), 0);
    QCOMPARE(rail()->currentRow(), 0);
    // Sending is simulated: no message is added to the store.
    QCOMPARE(MailItemDao::findAll().size(), before);
}

void TestMainMainWindow::discardAndTheme()
{
    rail()->setCurrentRow(1);
    QAbstractButton *discard = buttonText(compose(), QStringLiteral("Discard"));
    QVERIFY(discard);
    QTest::mouseClick(discard, Qt::LeftButton);
    QCOMPARE(stack()->currentIndex(), 0);
    QCOMPARE(rail()->currentRow(), 0);
    // Discarding says nothing in the status bar, unlike sending.
    QVERIFY(status().isEmpty());

    rail()->setCurrentRow(2);
    auto *settings = stack()->currentWidget();
    QVERIFY(qobject_cast<SettingsView *>(settings));
    QRadioButton *dark = nullptr;
    for (QRadioButton *b : settings->findChildren<QRadioButton *>()) {
        if (b->text() == QStringLiteral("Dark"))
            dark = b;
    }
    QVERIFY(dark);
    // click() acts on the button without a mouse position, so it need not be scrolled into view.
    dark->click();
    QCOMPARE(status(), QStringLiteral("Theme changed to: dark (restart may be required)"));
}

void TestMainMainWindow::settingsPageOpensTheSetupDialog()
{
    rail()->setCurrentRow(2);
    QAbstractButton *add = buttonText(stack()->currentWidget(), QStringLiteral("+ Add Email Account"));
    QVERIFY(add);
    // Noted before the dialog, to show that a cancelled one adds no account to the tree.
    const int accountRows = tree()->model()->rowCount();
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(window->dialogs.size(), 1);
    QVERIFY(window->dialogs[0].isSetupDialog);
    QCOMPARE(window->dialogs[0].parent, window.get());
    QCOMPARE(window->dialogs[0].title, QStringLiteral("Añadir Cuenta de Correo — Orvalo Mail"));
    QCOMPARE(tree()->model()->rowCount(), accountRows);
    QTest::mouseClick(add, Qt::LeftButton);
    // A second request runs a dialog again; the first cancelled one does not block it.
    QCOMPARE(window->dialogs.size(), 2);
}

void TestMainMainWindow::replyFillsTheComposePage()
{
    // Bravo was seeded by init(), so the optional holds a value here.
    MailItem item = *MailItemDao::findById(ids.value("Bravo"));
    emit reader()->replyRequested(&item);
    QCOMPARE(stack()->currentWidget(), compose());
    const QStringList texts = lineTexts(compose());
    // The sender of the original becomes the recipient, and the subject gets the prefix.
    QVERIFY(texts.contains(QStringLiteral("bob@example.com")));
    QVERIFY(texts.contains(QStringLiteral("Re: Bravo")));
}

void TestMainMainWindow::detachedComposer()
{
    rail()->setCurrentRow(1);
    // A guarded pointer, because the page is deleted along with its window further down and the
    // test has to notice.
    QPointer<ComposeView> page = compose();
    QVERIFY(page);
    QAbstractButton *detach = buttonText(page, QStringLiteral("⇥ Detach"));
    QVERIFY(detach);
    QTest::mouseClick(detach, Qt::LeftButton);

    QMainWindow *detached = topLevelTitled(QStringLiteral("Compose - Orvalo Mail"));
    QVERIFY(detached);
    QVERIFY(!detached->parent());
    QCOMPARE(detached->centralWidget(), page.data());
    QCOMPARE(detached->size(), QSize(800, 600));
    QVERIFY(detached->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(status(), QStringLiteral("Compose view detached to separate window"));
    // Taking the composer out moves the later pages down by one: Settings goes from index 2 to 1
    // while its rail row stays 2. So from here on a rail row can no longer be used as a stack
    // index.
    QCOMPARE(stack()->count(), 4);
    QCOMPARE(stack()->currentIndex(), 0);
    QCOMPARE(rail()->currentRow(), 0);

    // Rows 2 to 4 still name their own pages.
    rail()->setCurrentRow(2);
    QVERIFY(qobject_cast<SettingsView *>(stack()->currentWidget()));
    rail()->setCurrentRow(3);
    QCOMPARE(stack()->currentWidget()->metaObject()->className(), "ContactsView");
    rail()->setCurrentRow(4);
    QCOMPARE(stack()->currentWidget()->metaObject()->className(), "CalendarView");

    // Every road to the compose page now brings the detached window forward instead.
    const auto bringsItForward = [&](const std::function<void()> &request) {
        // The main window is made active first. Otherwise the detached one might be in front
        // already and the request would prove nothing.
        window->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), window.get());
        QWidget *shown = stack()->currentWidget();
        const int shownRow = rail()->currentRow();
        request();
        QTRY_COMPARE(QApplication::activeWindow(), detached);
        // The request must leave the main window as it was: same page, same rail row, and no
        // second composer in the stack.
        QCOMPARE(stack()->currentWidget(), shown);
        QCOMPARE(rail()->currentRow(), shownRow);
        QCOMPARE(stack()->count(), 4);
    };
    // A click on the rail's Compose row has to be undone on the rail as well, since the page shown
    // has not changed.
    bringsItForward([&] { rail()->setCurrentRow(1); });
    bringsItForward([&] { action(QStringLiteral("✉ New Message"))->trigger(); });
    bringsItForward([&] { QTest::mouseClick(buttonText(list(), QStringLiteral("✎")), Qt::LeftButton); });
    MailItem item = *MailItemDao::findById(ids.value("Alpha"));
    bringsItForward([&] { emit reader()->replyRequested(&item); });
    // The reply filled the detached page, not a new one.
    QVERIFY(lineTexts(page).contains(QStringLiteral("Re: Alpha")));

    // The detached page keeps its connections to this window.
    rail()->setCurrentRow(3);
    emit page->sendRequested({}, {}, {}, {}, {}, QDateTime());
    QCOMPARE(status(), QStringLiteral("Message sent (simulated)"));
    QCOMPARE(stack()->currentIndex(), 0);

    // Once its window has closed, the page is gone and a fresh one takes its place.
    detached->close();
    QTRY_VERIFY(page.isNull());
    QVERIFY(window->isVisible());
    // Closing alone does not rebuild the page; that waits until it is asked for, as the next step
    // shows.
    QCOMPARE(stack()->count(), 4);
    rail()->setCurrentRow(1);
    ComposeView *fresh = compose();
    QVERIFY(fresh);
    QCOMPARE(stack()->count(), 5);
    // Back at index 1, so that rail rows and stack indexes agree again.
    QCOMPARE(stack()->indexOf(fresh), 1);
    QCOMPARE(stack()->currentWidget(), fresh);
    QCOMPARE(rail()->currentRow(), 1);
    // The earlier page held "Re: Alpha" when it was closed. None of that may turn up in its
    // successor.
    for (QLineEdit *edit : fresh->findChildren<QLineEdit *>()) {
        if (!edit->placeholderText().isEmpty()) // the date field's inner line has none
            QVERIFY2(edit->text().isEmpty(), qPrintable(edit->placeholderText()));
    }
    // Shows that the new page is connected to the window just as the first one was.
    emit fresh->sendRequested({}, QStringLiteral("c"), {}, {}, {}, QDateTime());
    QCOMPARE(status(), QStringLiteral("Message sent (simulated) | Cc: c"));
    QCOMPARE(stack()->currentIndex(), 0);

    // The fresh page can be detached in turn.
    rail()->setCurrentRow(1);
    QTest::mouseClick(buttonText(fresh, QStringLiteral("⇥ Detach")), Qt::LeftButton);
    QVERIFY(topLevelTitled(QStringLiteral("Compose - Orvalo Mail")));
    QCOMPARE(stack()->count(), 4);
}

void TestMainMainWindow::detachingAgainLeavesAnEmptyWindow()
{
    rail()->setCurrentRow(1);
    QPointer<ComposeView> page = compose();
    // Emitted directly, as the same request is sent a second time below, when the page is already
    // detached.
    emit page->detachRequested(page);
    QPointer<QMainWindow> first = topLevelTitled(QStringLiteral("Compose - Orvalo Mail"));
    QVERIFY(first);

    emit page->detachRequested(page);
    const QList<QMainWindow *> windows = visibleTopLevelsTitled(QStringLiteral("Compose - Orvalo Mail"));
    QCOMPARE(windows.size(), 2);
    QVERIFY(first);
    // A widget has one parent, so the second window took the page over and the first is left
    // without content.
    QVERIFY(!first->centralWidget());
    // The order of the top-level windows is not fixed, so the second is whichever is not the
    // first.
    QMainWindow *second = windows[0] == first ? windows[1] : windows[0];
    QCOMPARE(second->centralWidget(), page.data());
    QCOMPARE(stack()->count(), 4);

    // Closing the empty window leaves the page alone.
    first->close();
    QTRY_VERIFY(first.isNull());
    // The page belongs to the second window by now, so it does not go with the first.
    QVERIFY(page);
    window->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), window.get());
    rail()->setCurrentRow(1);
    // The rail must bring forward the window that holds the page now, not the closed one.
    QTRY_COMPARE(QApplication::activeWindow(), second);
    QCOMPARE(stack()->count(), 4);
}

void TestMainMainWindow::detachedComposerIsShownAndUsable()
{
    rail()->setCurrentRow(1);
    QPointer<ComposeView> page = compose();
    QVERIFY(page);
    QTest::mouseClick(buttonText(page, QStringLiteral("⇥ Detach")), Qt::LeftButton);
    QMainWindow *detached = topLevelTitled(QStringLiteral("Compose - Orvalo Mail"));
    QVERIFY(detached);
    QVERIFY(QTest::qWaitForWindowExposed(detached));

    // The page is on screen and fills its window.
    QVERIFY(page->isVisible());
    // Gives a widget's rectangle in window coordinates, however deeply it is nested, so it can be
    // compared with the window's own.
    const auto inWindow = [detached](const QWidget *w) {
        return QRect(w->mapTo(detached, QPoint(0, 0)), w->size());
    };
    QVERIFY(detached->rect().contains(inWindow(page)));
    // The page must cover at least nine tenths of the window, in whole numbers: 800 by 600 is
    // 480000 pixels, of which the page needs 432000.
    QVERIFY2(page->width() * page->height() * 10 >= detached->width() * detached->height() * 9,
             qPrintable(QStringLiteral("page %1x%2 in a window of %3x%4")
                            .arg(page->width()).arg(page->height())
                            .arg(detached->width()).arg(detached->height())));

    QLineEdit *to = nullptr;
    QLineEdit *subject = nullptr;
    // The fields have no names here, so they are told apart by their placeholder texts.
    for (QLineEdit *edit : page->findChildren<QLineEdit *>()) {
        if (edit->placeholderText() == QStringLiteral("Recipients (comma separated)"))
            to = edit;
        else if (edit->placeholderText() == QStringLiteral("Subject"))
            subject = edit;
    }
    auto *body = page->findChild<QTextEdit *>();
    QAbstractButton *send = buttonText(page, QStringLiteral("Send"));
    QAbstractButton *discard = buttonText(page, QStringLiteral("Discard"));
    for (QWidget *w : QList<QWidget *>{to, subject, body, send, discard}) {
        // Checked first, because a widget that was not found is null and the next lines use it.
        QVERIFY(w);
        QVERIFY2(w->isVisible(), w->metaObject()->className());
        QVERIFY2(detached->rect().contains(inWindow(w)), w->metaObject()->className());
    }

    // What the user sees is the page, not an empty window.
    const QImage shot = detached->grab().toImage();
    // Every second pixel in both directions is enough. An empty window would show hardly more than
    // its background, while text and frames bring many colours.
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2) {
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    }
    QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));

    // Typed keys reach the fields the user clicks into.
    detached->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), detached);
    // The two widgets differ for the text body: mouse clicks go to its viewport, while the focus
    // goes to the edit itself. Waiting for the focus proves that the click put it there before
    // keys are typed.
    const auto type = [](QWidget *field, QWidget *clickTarget, const QString &text) {
        QTest::mouseClick(clickTarget, Qt::LeftButton, {}, QPoint(10, clickTarget->height() / 2));
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QTest::keyClicks(QApplication::focusWidget(), text);
    };
    type(to, to, QStringLiteral("carl@example.com"));
    type(subject, subject, QStringLiteral("Lunch"));
    type(body, body->viewport(), QStringLiteral("See you at noon"));
    QCOMPARE(to->text(), QStringLiteral("carl@example.com"));
    QCOMPARE(subject->text(), QStringLiteral("Lunch"));
    QVERIFY(body->toPlainText().contains(QStringLiteral("See you at noon")));

    // Send and Discard work as they do in place.
    rail()->setCurrentRow(3);
    QSignalSpy sent(page.data(), &ComposeView::sendRequested);
    // Clicked near its left edge, clear of the right side, where a tool button with a menu can
    // have its arrow.
    QTest::mouseClick(send, Qt::LeftButton, {}, QPoint(8, send->height() / 2));
    QCOMPARE(sent.size(), 1);
    // The signal's arguments are recipient, Cc, Bcc, subject, body and time, hence the positions
    // 0, 3 and 4.
    QCOMPARE(sent[0][0].toString(), QStringLiteral("carl@example.com"));
    QCOMPARE(sent[0][3].toString(), QStringLiteral("Lunch"));
    QVERIFY(sent[0][4].toString().contains(QStringLiteral("See you at noon")));
    QCOMPARE(status(), QStringLiteral("Message sent (simulated)"));
    QCOMPARE(stack()->currentIndex(), 0);

    rail()->setCurrentRow(3);
    QSignalSpy discarded(page.data(), &ComposeView::discardRequested);
    QTest::mouseClick(discard, Qt::LeftButton);
    QCOMPARE(discarded.size(), 1);
    QCOMPARE(stack()->currentIndex(), 0);
    // Discarding moves the main window to the mail page and leaves the detached window open.
    QVERIFY(page->isVisible());
}

void TestMainMainWindow::railShowsItsWordsWhole()
{
    QListWidget *sidebar = rail();
    QCOMPARE(sidebar->width(), 64);
    QVERIFY(!sidebar->horizontalScrollBar()->isVisible());
    const QRect viewport = sidebar->viewport()->rect();
    const QImage shot = sidebar->viewport()->grab().toImage();
    const QFontMetrics metrics(sidebar->font());
    // Text is light grey or white on a dark rail; the word is the lower of a row's two lines.
    const auto isInk = [&shot](int x, int y) {
        // The brightest of the three channels decides, so coloured pixels count as well as grey
        // ones; the limit lies between the dark background and the text.
        const QRgb p = shot.pixel(x, y);
        return std::max({qRed(p), qGreen(p), qBlue(p)}) > 0x70;
    };
    for (int row = 0; row < sidebar->count(); ++row) {
        const QListWidgetItem *item = sidebar->item(row);
        // The part after the line break: "📧\nMail" gives "Mail".
        const QString word = item->text().section(QLatin1Char('\n'), 1);
        const QRect rect = sidebar->visualItemRect(item);
        QVERIFY2(viewport.contains(rect), qPrintable(word));
        // These start values make a row without ink fail: right stays at -1 and left at the
        // picture's width, so the width computed below is negative.
        int left = shot.width();
        int right = -1;
        // Starting at the middle of the row leaves out the symbol on the upper line, which would
        // otherwise widen the measured word.
        for (int y = rect.center().y(); y <= rect.bottom(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                if (isInk(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        // A word cut at the edge of its row runs into that edge; a whole one stands clear of
        // it and is as wide as the font makes it.
        const QString found = QStringLiteral("%1: ink %2..%3 in row %4..%5, word %6 px wide")
                                  .arg(word).arg(left).arg(right).arg(rect.left())
                                  .arg(rect.right()).arg(metrics.horizontalAdvance(word));
        QVERIFY2(left > rect.left() && right < rect.right(), qPrintable(found));
        // The advance includes the small blank margins of the first and last letters, so two
        // pixels may be missing: a word with an advance of 40 needs 38 pixels of ink.
        QVERIFY2(right - left + 1 >= metrics.horizontalAdvance(word) - 2, qPrintable(found));
    }
}

void TestMainMainWindow::listKeysShowTheMessageTheyReach_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("reached");
    // Every stored message, newest first: Bravo, Charlie, Delta, Alpha.
    QTest::newRow("down") << "Bravo" << int(Qt::Key_Down) << "Charlie";
    QTest::newRow("up") << "Alpha" << int(Qt::Key_Up) << "Delta";
    QTest::newRow("end") << "Bravo" << int(Qt::Key_End) << "Alpha";
    QTest::newRow("home") << "Delta" << int(Qt::Key_Home) << "Bravo";
    // The four rows fit on one page, so the page keys go to the last and the first row.
    QTest::newRow("page down") << "Charlie" << int(Qt::Key_PageDown) << "Alpha";
    QTest::newRow("page up") << "Alpha" << int(Qt::Key_PageUp) << "Bravo";
}

void TestMainMainWindow::listKeysShowTheMessageTheyReach()
{
    QFETCH(QString, start);
    QFETCH(int, key);
    QFETCH(QString, reached);
    clickRow(start);
    QVERIFY(labelTexts(reader()).contains(start));
    // Noted before the key is pressed, because reaching the message changes it.
    const bool wasRead = MailItemDao::findById(ids.value(reached))->isRead();

    QTest::keyClick(table(), Qt::Key(key));
    const QModelIndex current = table()->currentIndex();
    // The current cell may be in any column, so the subject is read from column 1 of its row.
    QCOMPARE(current.siblingAtColumn(1).data().toString(), reached);
    // A current row is not necessarily a selected one, so the highlight is checked separately.
    QVERIFY(table()->selectionModel()->isRowSelected(current.row(), QModelIndex()));
    QVERIFY(labelTexts(reader()).contains(reached));
    QVERIFY(!labelTexts(reader()).contains(start));
    // As a click does, showing an unread message marks it read, and a read one writes nothing.
    QVERIFY(MailItemDao::findById(ids.value(reached))->isRead());
    // Charlie is the one seeded as read, so no update is expected for it and one for each of the
    // others.
    QCOMPARE(updatesOf(ids.value(reached)), wasRead ? 0 : 1);

    // The toolbar opens the message the keyboard reached.
    action(QStringLiteral("↗ Abrir en ventana"))->trigger();
    QVERIFY(topLevelTitled(QStringLiteral("Mail - %1").arg(reached)));
}

void TestMainMainWindow::treeKeysShowTheFolderTheyReach_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("shown");
    // The tree runs Ana, Inbox, Work from top to bottom. Down from Inbox reaches Work, and Up from
    // Inbox reaches the account.
    const QStringList inbox{"Bravo", "Charlie", "Alpha"};
    const QStringList work{"Delta"};
    QTest::newRow("down") << "Inbox" << int(Qt::Key_Down) << work;
    QTest::newRow("up") << "Work" << int(Qt::Key_Up) << inbox;
    QTest::newRow("end") << "Inbox" << int(Qt::Key_End) << work;
    // The account node shows no folder: the list keeps the last one.
    QTest::newRow("up onto the account") << "Inbox" << int(Qt::Key_Up) << inbox;
    QTest::newRow("home onto the account") << "Work" << int(Qt::Key_Home) << work;
}

void TestMainMainWindow::treeKeysShowTheFolderTheyReach()
{
    QFETCH(QString, start);
    QFETCH(int, key);
    QFETCH(QStringList, shown);
    clickFolder(start);
    // Makes sure that the click loaded the starting folder: three messages in Inbox, one in Work.
    QCOMPARE(shownSubjects().size(), start == QLatin1String("Inbox") ? 3 : 1);
    QTest::keyClick(tree(), Qt::Key(key));
    QCOMPARE(shownSubjects(), shown);

    // The refresh action now reloads the folder the keyboard reached.
    const int reached = folders.value(shown == QStringList{"Delta"} ? "Work" : "Inbox");
    QVERIFY(MailItemDao::insert(MailItem(0, reached, "Golf", "eve@example.com", "ana@example.com",
                                         day(25), false, false, {}, "f", 1, "<golf@example.com>")));
    action(QStringLiteral("⟳ Sync/Refresh"))->trigger();
    // Golf, dated 25 March, is newer than the rest and must stand on top. If the action had
    // reloaded another folder, it would be missing.
    QCOMPARE(shownSubjects(), QStringList{"Golf"} + shown);
}

void TestMainMainWindow::idBeyondIntSelectsNothing()
{
    // Alpha takes id 1, which the low 32 bits of the huge id below name.
    QSqlQuery q(DatabaseManager::instance()->database());
    q.prepare(QStringLiteral("UPDATE MailCopy SET id = 1 WHERE id = ?"));
    q.addBindValue(ids.value("Alpha"));
    QVERIFY(q.exec());
    // 4294967297, which does not fit in an int. Cut down to 32 bits it would be 1, and Alpha would
    // be taken for it.
    const qint64 huge = (qint64(1) << 32) + 1;
    q.prepare(QStringLiteral("INSERT INTO MailCopy (id, folderId, messageId, subject, sender, "
                             "recipient, date, read) VALUES (?, ?, '<huge@example.com>', 'Huge', "
                             "'hugo@example.com', 'ana@example.com', ?, 0)"));
    q.addBindValue(huge);
    q.addBindValue(folders.value("Inbox"));
    // 30 March makes Huge the newest message, so it stands right above Bravo and Up can reach it
    // from there.
    q.addBindValue(day(30));
    QVERIFY(q.exec());
    // Giving Alpha its new id was itself an update and has been logged under id 1. The log is
    // emptied so that the counts at the end cover the clicks and keys alone.
    QVERIFY(q.exec(QStringLiteral("DELETE FROM temp.updates")));

    // The window was built before these changes, so the list has to load the folder to show Huge.
    clickFolder(QStringLiteral("Inbox"));
    QCOMPARE(shownSubjects(), (QStringList{"Huge", "Bravo", "Charlie", "Alpha"}));

    // By click, by key and by double click: the pane shows no message, nothing is written and
    // no window opens.
    clickRow(QStringLiteral("Bravo"));
    QTest::keyClick(table(), Qt::Key_Up);
    QCOMPARE(table()->currentIndex().siblingAtColumn(1).data().toString(), QStringLiteral("Huge"));
    QVERIFY(labelTexts(reader()).contains(QStringLiteral("No mail selected")));
    clickRow(QStringLiteral("Huge"));
    QVERIFY(labelTexts(reader()).contains(QStringLiteral("No mail selected")));
    clickRow(QStringLiteral("Huge"), true);
    action(QStringLiteral("↗ Abrir en ventana"))->trigger();
    // With Huge as the current row no message counts as selected, so the action asks for one.
    QCOMPARE(status(), QStringLiteral("Selecciona un correo primero para abrirlo en una ventana"));
    QVERIFY(!topLevelTitled(QStringLiteral("Mail - Alpha")));
    QVERIFY(!topLevelTitled(QStringLiteral("Mail - Huge")));

    // The id is written out because the entry for Alpha in ids dates from before the change.
    QVERIFY(!MailItemDao::findById(1)->isRead());
    QVERIFY(!MailItemDao::findById(huge)->isRead());
    QCOMPARE(updatesOf(1), 0);
    QCOMPARE(updatesOf(huge), 0);
}

void TestMainMainWindow::buttonsShowTheirWholeTextAtTheSmallestSize_data()
{
    QTest::addColumn<qreal>("scale");
    QTest::newRow("usual font") << 1.0;
    QTest::newRow("font half as large again") << 1.5;
}

// At the smallest size the window allows, on every page and with the composer's optional
// lines open, each button the user can see leaves its text the room the text needs.
void TestMainMainWindow::buttonsShowTheirWholeTextAtTheSmallestSize()
{
    QFETCH(qreal, scale);

    const QFont usual = QApplication::font();
    // The font belongs to the whole application. The guard puts it back on every way out,
    // including a failed check that returns early.
    auto restore = qScopeGuard([&usual] { QApplication::setFont(usual); });
    if (scale != 1.0) {
        QFont font = usual;
        font.setPointSizeF(font.pointSizeF() * scale);
        QApplication::setFont(font);
        // Built anew after the font change, so that sizes worked out during construction rest on
        // the larger font.
        window = std::make_unique<TestWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // A size below the minimum is raised to it, which gives the smallest window the layout allows.
    window->resize(1, 1);
    QTRY_COMPARE(window->size(), window->minimumSize());
    // The rail alone is 64 pixels wide, so the minimum must also make room for the page beside it.
    QVERIFY(window->minimumSize().width() > 64);

    const auto tooNarrow = [this] {
        QStringList found;
        for (QPushButton *button : window->findChildren<QPushButton *>()) {
            // Hidden buttons have no size that matters, and buttons without text have nothing to
            // cut off.
            if (!button->isVisible() || button->text().isEmpty())
                continue;
            // The button's own method for filling this option is protected, so it is put together
            // from public properties.
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            option.icon = button->icon();
            option.iconSize = button->iconSize();
            if (button->isFlat())
                option.features |= QStyleOptionButton::Flat;
            // The room the style leaves for text and icon once frame and padding are taken off,
            // which is less than the button's width.
            const QRect contents =
                button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            // A text of 50 pixels with an icon of 16 needs 66. A button that offers 60 is reported
            // with these figures.
            const int needed = button->fontMetrics().horizontalAdvance(button->text())
                + (button->icon().isNull() ? 0 : button->iconSize().width());
            if (contents.width() < needed) {
                found << QStringLiteral("\"%1\" %2 px wide, %3 px for a text of %4 px")
                             .arg(button->text()).arg(button->width()).arg(contents.width())
                             .arg(needed);
            }
        }
        return found;
    };
    for (int page : {0, 1, 2, 3, 4}) {
        rail()->setCurrentRow(page);
        // Another page can change the minimum size, and the window may need the event loop to
        // follow.
        QTRY_COMPARE(window->size(), window->minimumSize());
        QApplication::processEvents();
        QVERIFY2(tooNarrow().isEmpty(),
                 qPrintable(QStringLiteral("page %1: ").arg(page) + tooNarrow().join(", ")));
    }
    rail()->setCurrentRow(1);
    // Opens the two optional lines, which the page loop above has not seen.
    for (const QString &toggle : {QStringLiteral("Cc"), QStringLiteral("Bcc")})
        QTest::mouseClick(qobject_cast<QPushButton *>(buttonText(compose(), toggle)),
                          Qt::LeftButton);
    auto *send = qobject_cast<QToolButton *>(buttonText(compose(), QStringLiteral("Send")));
    QVERIFY(send);
    // Scheduling is reached through the menu of the Send button; its entry is triggered without
    // opening the menu.
    for (QAction *entry : send->menu()->actions()) {
        if (entry->text() == u"Schedule for later...")
            entry->trigger();
    }
    // Proves that the scheduling line is really open, as the check below skips hidden buttons and
    // would pass without it.
    QVERIFY(buttonText(compose(), QStringLiteral("Schedule Send"))->isVisible());
    QApplication::processEvents();
    QVERIFY2(tooNarrow().isEmpty(), qPrintable("composer: " + tooNarrow().join(", ")));
}

// Supplies main() with a QApplication, which the widgets need. The moc include after it belongs to
// the Q_OBJECT class defined in this source file.
QTEST_MAIN(TestMainMainWindow)
#include "tst_mainmainwindow.moc"
