/*
 * Publishes events on the application's bus and checks how the tray notifier answers: its debug
 * lines, its tray message, its sound hook and its show/hide signal. A notifier subclass records
 * each tray message, a capture object records each log line, and a table pairs one published event
 * per row with everything it should cause. The notifier reacts only after initialize(), so the
 * tests call that before they publish or look for the tray icon. Results are read straight after
 * publishing, which relies on the bus having called its subscribers by then.
 */
#include "core/eventbus.h"
#include "core/events.h"
#include "ui/notificationmanager.h"

#include <QAction>
#include <QLoggingCategory>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace OrvaloMail::Events;

namespace {

// The notifier fills this by position, so the order of the fields matters. The icon is kept as an
// int, as in the data table, so the two compare directly.
struct Shown
{
    QString title;
    QString text;
    int icon;
    int msecs;
};

// Writes each tray message into a log that outlives the notifier, so a notifier that the
// bus called after its end would show up as an extra line.
class RecordingNotifier : public NotificationManager
{
public:
    explicit RecordingNotifier(QList<Shown> *log, QObject *parent = nullptr)
        : NotificationManager(parent), m_log(log) {}

protected:
    void showTrayMessage(const QString &title, const QString &message,
                         QSystemTrayIcon::MessageIcon icon, int msecs) override
    {
        // Recorded before the base class runs, so the entry exists whatever the platform's tray
        // does with the message. The call to the base keeps the real display path under test.
        m_log->append({title, message, int(icon), msecs});
        NotificationManager::showTrayMessage(title, message, icon, msecs);
    }

private:
    // Not owned. Each test declares its log before the notifier, so the log is destroyed after it.
    QList<Shown> *m_log;
};

// Records every line written while it lives and passes it on to the test's own handler,
// so the absence of a line can be checked too.
class LogCapture
{
public:
    // The list is set before the handler is installed, so even the first line has a place to go;
    // the destructor undoes both in reverse. Only one capture may live at a time: a second would
    // get handle back as its previous handler, and handle would then call itself without end.
    LogCapture() { s_lines = &lines; s_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(s_previous); s_lines = nullptr; }
    QStringList lines;

private:
    // Qt takes a plain function pointer as handler, hence a static function with static state. The
    // message comes without any pattern prefix, so it compares directly with the expected text.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_lines)
            s_lines->append(message);
        // Qt Test must still see each line, or the messages announced with ignoreMessage would
        // count as not received.
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QStringList *s_lines = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};

MailItem itemWith(qint64 id, const QString &subject)
{
    MailItem item;
    item.setId(id);
    item.setSubject(subject);
    return item;
}

// One event of the kind named in a table row, published on the bus.
void publishKind(const QString &kind, int number, const QString &a, const QString &b,
                 bool flag, const QStringList &fields)
{
    // The plain arguments change meaning with the kind: number is an item, folder or account id,
    // and a is a subject, a UID, a provider, a folder or a source. Fields that a branch does not
    // set keep the defaults of the event.
    EventBus *bus = EventBus::instance();
    if (kind == QLatin1String("added")) {
        MailItemAddedEvent e;
        e.item = itemWith(number, a);
        bus->publish(e);
    } else if (kind == QLatin1String("removed")) {
        MailItemRemovedEvent e;
        e.itemUid = a;
        e.folderId = number;
        bus->publish(e);
    } else if (kind == QLatin1String("updated")) {
        MailItemUpdatedEvent e;
        e.item = itemWith(number, a);
        e.changedFields = fields;
        bus->publish(e);
    } else if (kind == QLatin1String("connected")) {
        AccountConnectedEvent e;
        e.accountId = number;
        e.provider = a;
        bus->publish(e);
    } else if (kind == QLatin1String("disconnected")) {
        AccountDisconnectedEvent e;
        e.accountId = number;
        e.provider = a;
        e.reason = b;
        bus->publish(e);
    } else if (kind == QLatin1String("syncStarted")) {
        SyncStartedEvent e;
        e.accountId = number;
        e.folderId = a;
        bus->publish(e);
    } else if (kind == QLatin1String("syncFinished")) {
        SyncFinishedEvent e;
        e.accountId = number;
        e.folderId = a;
        e.errorMessage = b;
        // The flag means success here but critical in the error branch, so false stands for a
        // failed sync there and for a harmless error below.
        e.success = flag;
        bus->publish(e);
    } else if (kind == QLatin1String("error")) {
        ErrorEvent e;
        e.source = a;
        e.message = b;
        e.critical = flag;
        bus->publish(e);
    } else {
        // Makes a misspelt kind fail the row by name. The return leaves only this function, and
        // the calling test carries on with its comparisons.
        QFAIL("unknown event kind in the table");
    }
}

} // namespace

class TestNotificationManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void constructedManagerDoesNothing();
    void trayIconAndMenu();
    void eventTexts_data();
    void eventTexts();
    void destroyedManagerIsNeverCalled();
    void activation_data();
    void activation();
    void showHideEntryEmitsOnce();
    // Runs and ends the application's event loop: kept last.
    void quitEntryEndsTheEventLoop();
};

void TestNotificationManager::initTestCase()
{
    // The debug lines are part of what is tested, and qDebug writes to the default category, so it
    // has to be switched on.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=true"));
}

void TestNotificationManager::constructedManagerDoesNothing()
{
    QList<Shown> log;
    // Has to come before the constructor. Qt Test also fails the test if the announced line never
    // arrives.
    QTest::ignoreMessage(QtDebugMsg, "NotificationManager: constructor (deferred initialization)");
    // The notifier has both a smart pointer and a parent. That works because a destroyed QObject
    // removes itself from its parent, so the parent will not delete it again.
    auto manager = std::make_unique<RecordingNotifier>(&log, EventBus::instance());
    QCOMPARE(manager->parent(), EventBus::instance());
    QVERIFY(!manager->findChild<QSystemTrayIcon *>());

    // Both events bring up a tray message once a notifier is initialized, so an empty log shows
    // that construction alone does not react to them.
    MailItemAddedEvent added;
    added.item = itemWith(1, QStringLiteral("Hello"));
    EventBus::instance()->publish(added);
    ErrorEvent error;
    error.critical = true;
    EventBus::instance()->publish(error);
    QVERIFY(log.isEmpty());

    // Counted just before the reset, so the difference of one is this notifier leaving its
    // parent's list.
    const int childrenBefore = EventBus::instance()->children().size();
    manager.reset();
    QCOMPARE(EventBus::instance()->children().size(), childrenBefore - 1);
}

void TestNotificationManager::trayIconAndMenu()
{
    QList<Shown> log;
    RecordingNotifier manager(&log);
    manager.initialize();

    const auto icons = manager.findChildren<QSystemTrayIcon *>();
    QCOMPARE(icons.size(), 1);
    QSystemTrayIcon *icon = icons.first();
    QCOMPARE(icon->toolTip(), QStringLiteral("Orvalo Mail"));
    QVERIFY(icon->isVisible());
    QMenu *menu = icon->contextMenu();
    QVERIFY(menu);
    // A tray icon does not take ownership of its context menu, and this menu has no parent either,
    // so the object tree will not delete it.
    QVERIFY(!menu->parent());
    const QList<QAction *> actions = menu->actions();
    // The separator counts as an action too. Later tests rely on this order when they trigger
    // entry 0 for show/hide and entry 2 for quit.
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions[0]->text(), QStringLiteral("Show/Hide"));
    QVERIFY(actions[1]->isSeparator());
    QCOMPARE(actions[2]->text(), QStringLiteral("Quit"));
    QCOMPARE(actions[0]->parent(), menu);
    QCOMPARE(actions[2]->parent(), menu);
}

void TestNotificationManager::eventTexts_data()
{
    // Each row must supply twelve values in this order and of these types; string literals are
    // turned into QString by Qt Test.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("debugLine");
    QTest::addColumn<QString>("title");     // empty: no tray message
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("msecs");
    QTest::addColumn<QString>("soundLine"); // empty: no sound hook

    // Copied into int variables because the icon column holds int, and an enum value would not
    // match its type.
    const int info = QSystemTrayIcon::Information;
    const int warning = QSystemTrayIcon::Warning;
    const int critical = QSystemTrayIcon::Critical;
    const QString newMail = QStringLiteral("New mail sound disabled (no Multimedia)");
    const QString errorSound = QStringLiteral("Error sound disabled (no Multimedia)");

    QTest::newRow("new mail")
        << "added" << 4 << "Weekly report" << "" << false << QStringList()
        << "NotificationManager: New mail arrived - \"Weekly report\""
        << "Orvalo Mail - Nuevo correo" << "Weekly report" << info << 5000 << newMail;
    // An empty subject still brings up a message with an empty text. It is the title column, not
    // the text, that tells whether one is expected.
    QTest::newRow("new mail without subject")
        << "added" << 5 << "" << "" << false << QStringList()
        << "NotificationManager: New mail arrived - \"\""
        << "Orvalo Mail - Nuevo correo" << "" << info << 5000 << newMail;
    // The 3 becomes the folder id, which appears in neither the debug line nor the message; only
    // the UID does.
    QTest::newRow("removed")
        << "removed" << 3 << "uid-77" << "" << false << QStringList()
        << "NotificationManager: Mail removed - UID: \"uid-77\""
        << "Orvalo Mail - Correo eliminado" << "Correo con UID uid-77 eliminado" << info << 3000
        << "";
    QTest::newRow("updated read")
        << "updated" << 9 << "Invoice" << "" << false << QStringList{"read"}
        << "NotificationManager: Mail updated - UID: 9 Changed fields: QList(\"read\")"
        << "Orvalo Mail - Correo actualizado" << "Correo Invoice actualizado" << info << 3000
        << "";
    // One matching name anywhere in the list is enough, and it still gives a single message.
    QTest::newRow("updated flagged among others")
        << "updated" << 9 << "Invoice" << "" << false << QStringList{"subject", "flagged"}
        << "NotificationManager: Mail updated - UID: 9 Changed fields: QList(\"subject\", \"flagged\")"
        << "Orvalo Mail - Correo actualizado" << "Correo Invoice actualizado" << info << 3000
        << "";
    QTest::newRow("updated nothing")
        << "updated" << 9 << "Invoice" << "" << false << QStringList()
        << "NotificationManager: Mail updated - UID: 9 Changed fields: QList()"
        << "" << "" << 0 << 0 << "";
    // The names are matched with their case: "Read" and "Flagged" do not count, and "subject"
    // alone is no reason for a message either.
    QTest::newRow("updated capitalised names")
        << "updated" << 9 << "Invoice" << "" << false << QStringList{"Read", "Flagged", "subject"}
        << "NotificationManager: Mail updated - UID: 9 Changed fields: QList(\"Read\", \"Flagged\", \"subject\")"
        << "" << "" << 0 << 0 << "";
    QTest::newRow("connected")
        << "connected" << 7 << "gmail" << "" << false << QStringList()
        << "NotificationManager: Account connected - ID: 7 Provider: \"gmail\""
        << "Orvalo Mail - Cuenta conectada" << "Cuenta 7 conectada (gmail)" << info << 3000 << "";
    // A lost connection shows the warning icon rather than the critical one, yet it uses the same
    // sound hook as an error.
    QTest::newRow("disconnected")
        << "disconnected" << 2 << "outlook" << "token expired" << false << QStringList()
        << "NotificationManager: Account disconnected - ID: 2 Provider: \"outlook\" Reason: \"token expired\""
        << "Orvalo Mail - Cuenta desconectada" << "Cuenta 2 desconectada (outlook): token expired"
        << warning << 5000 << errorSound;
    // The expected text follows from values being filled in one after another. The provider "x%3"
    // brings a second %3 into the text, and the reason R then replaces both, which gives "(xR):
    // R".
    QTest::newRow("disconnected, provider holding a placeholder")
        << "disconnected" << 2 << "x%3" << "R" << false << QStringList()
        << "NotificationManager: Account disconnected - ID: 2 Provider: \"x%3\" Reason: \"R\""
        << "Orvalo Mail - Cuenta desconectada" << "Cuenta 2 desconectada (xR): R"
        << warning << 5000 << errorSound;
    QTest::newRow("sync started")
        << "syncStarted" << 1 << "INBOX" << "" << false << QStringList()
        << "NotificationManager: Sync started - Account ID: 1 Folder ID: \"INBOX\""
        << "" << "" << 0 << 0 << "";
    QTest::newRow("sync finished fine")
        << "syncFinished" << 1 << "INBOX" << "" << true << QStringList()
        << "NotificationManager: Sync finished - Account ID: 1 Folder ID: \"INBOX\" Success: true"
        << "" << "" << 0 << 0 << "";
    // The error text appears only in the tray message; the debug line stops at the success flag.
    QTest::newRow("sync failed")
        << "syncFinished" << 1 << "INBOX" << "timeout" << false << QStringList()
        << "NotificationManager: Sync finished - Account ID: 1 Folder ID: \"INBOX\" Success: false"
        << "Orvalo Mail - Error de sincronización"
        << "Error al sincronizar cuenta 1, carpeta INBOX: timeout" << critical << 5000 << errorSound;
    // Same effect as for the provider above: "F%3" takes in the error text and becomes "Fboom",
    // followed by the regular "boom".
    QTest::newRow("sync failed, folder holding a placeholder")
        << "syncFinished" << 1 << "F%3" << "boom" << false << QStringList()
        << "NotificationManager: Sync finished - Account ID: 1 Folder ID: \"F%3\" Success: false"
        << "Orvalo Mail - Error de sincronización"
        << "Error al sincronizar cuenta 1, carpeta Fboom: boom" << critical << 5000 << errorSound;
    QTest::newRow("error, not critical")
        << "error" << 0 << "imap" << "slow" << false << QStringList()
        << "NotificationManager: Error occurred - Source: \"imap\" Message: \"slow\" Critical: false"
        << "" << "" << 0 << 0 << "";
    // Values from strangers reach the notification as text on one line, never as markup.
    QTest::newRow("new mail, markup in the subject")
        << "added" << 6 << "<b>Win</b> <img src=https://evil.example/p.png>" << "" << false
        << QStringList()
        << "NotificationManager: New mail arrived - \"<b>Win</b> <img src=https://evil.example/p.png>\""
        << "Orvalo Mail - Nuevo correo"
        << "&lt;b&gt;Win&lt;/b&gt; &lt;img src=https://evil.example/p.png&gt;" << info << 5000
        << newMail;
    // The two outputs differ. The debug line keeps each special character as a visible escape,
    // because QDebug quotes strings that way, while the tray text loses the direction mark and
    // gets one space for CR LF.
    QTest::newRow("new mail, reversed and broken subject")
        << "added" << 6 << "Invoice \u202Efdp.exe\r\nPaid" << "" << false << QStringList()
        << "NotificationManager: New mail arrived - \"Invoice \\u202Efdp.exe\\r\\nPaid\""
        << "Orvalo Mail - Nuevo correo" << "Invoice fdp.exe Paid" << info << 5000 << newMail;
    // Quotes and the ampersand are escaped as well as the angle brackets, so "& co" arrives as
    // "&amp; co".
    QTest::newRow("updated, link in the subject")
        << "updated" << 9 << "<a href=\"https://evil.example/\">bank</a> & co" << "" << false
        << QStringList{"read"}
        << "NotificationManager: Mail updated - UID: 9 Changed fields: QList(\"read\")"
        << "Orvalo Mail - Correo actualizado"
        << "Correo &lt;a href=&quot;https://evil.example/&quot;&gt;bank&lt;/a&gt; &amp; co actualizado"
        << info << 3000 << "";
    // The final line feed turns into a space that is kept, hence the blank at the end of the
    // expected text.
    QTest::newRow("disconnected, markup in the reason")
        << "disconnected" << 2 << "outlook" << "<i>gone</i>\n" << false << QStringList()
        << "NotificationManager: Account disconnected - ID: 2 Provider: \"outlook\" Reason: \"<i>gone</i>\\n\""
        << "Orvalo Mail - Cuenta desconectada"
        << "Cuenta 2 desconectada (outlook): &lt;i&gt;gone&lt;/i&gt; " << warning << 5000
        << errorSound;
    QTest::newRow("critical error")
        << "error" << 0 << "imap" << "disk full" << true << QStringList()
        << "NotificationManager: Error occurred - Source: \"imap\" Message: \"disk full\" Critical: true"
        << "Orvalo Mail - Error crítico" << "Error en imap: disk full" << critical << 5000
        << errorSound;
}

void TestNotificationManager::eventTexts()
{
    QFETCH(QString, kind);
    QFETCH(int, number);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, flag);
    QFETCH(QStringList, fields);
    QFETCH(QString, debugLine);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, icon);
    QFETCH(int, msecs);
    QFETCH(QString, soundLine);

    QList<Shown> log;
    RecordingNotifier manager(&log);
    manager.initialize();

    // The order counts: the debug line comes first and the sound line, if there is one, second.
    QStringList expectedLines{debugLine};
    if (!soundLine.isEmpty())
        expectedLines << soundLine;
    for (const QString &line : expectedLines)
        QTest::ignoreMessage(QtDebugMsg, line.toUtf8().constData());
    {
        // Started after initialize(), so lines written during construction and setup stay out of
        // the comparison.
        LogCapture capture;
        publishKind(kind, number, a, b, flag, fields);
        // Exactly these lines: a sound hook that should stay silent would add one.
        QCOMPARE(capture.lines, expectedLines);
    }

    if (title.isEmpty()) {
        QCOMPARE(log.size(), 0);
        return;
    }
    // Exactly one entry, so an event that was handled twice would fail here before its text is
    // compared.
    QCOMPARE(log.size(), 1);
    QCOMPARE(log[0].title, title);
    QCOMPARE(log[0].text, text);
    QCOMPARE(log[0].icon, icon);
    QCOMPARE(log[0].msecs, msecs);
}

void TestNotificationManager::destroyedManagerIsNeverCalled()
{
    QList<Shown> log;
    // Held by pointer so that it can end in the middle of the test, after it has subscribed.
    auto first = std::make_unique<RecordingNotifier>(&log);
    first->initialize();
    first.reset();

    RecordingNotifier second(&log);
    second.initialize();
    MailItemRemovedEvent removed;
    removed.itemUid = QStringLiteral("42");
    EventBus::instance()->publish(removed);

    // Both notifiers write to the same log, so the one entry must come from the second; a call to
    // the first would make it two.
    QCOMPARE(log.size(), 1);
    QCOMPARE(log[0].text, QStringLiteral("Correo con UID 42 eliminado"));
}

void TestNotificationManager::activation_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("emitted");
    QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << 1;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << 1;
    QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << 0;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << 0;
    QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << 0;
}

void TestNotificationManager::activation()
{
    QFETCH(int, reason);
    QFETCH(int, emitted);
    QList<Shown> log;
    RecordingNotifier manager(&log);
    manager.initialize();
    QSignalSpy spy(&manager, &NotificationManager::showHideRequested);
    QSystemTrayIcon *icon = manager.findChild<QSystemTrayIcon *>();
    QVERIFY(icon);
    // Signals are public, so the test can emit this one in place of the desktop and needs no real
    // click on a tray. The int from the table is cast back to the enum.
    emit icon->activated(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(spy.count(), emitted);
}

void TestNotificationManager::showHideEntryEmitsOnce()
{
    QList<Shown> log;
    RecordingNotifier manager(&log);
    manager.initialize();
    QSignalSpy spy(&manager, &NotificationManager::showHideRequested);
    QSystemTrayIcon *icon = manager.findChild<QSystemTrayIcon *>();
    QVERIFY(icon);
    icon->contextMenu()->actions().at(0)->trigger();
    QCOMPARE(spy.count(), 1);
}

void TestNotificationManager::quitEntryEndsTheEventLoop()
{
    QList<Shown> log;
    RecordingNotifier manager(&log);
    manager.initialize();
    QAction *quit = manager.findChild<QSystemTrayIcon *>()->contextMenu()->actions().at(2);

    // The application's quit only ends the application's own loop, so run that one.
    QSignalSpy aboutToQuit(qApp, &QCoreApplication::aboutToQuit);
    // A zero timer fires only once the loop runs. Triggered before exec(), the quit would have no
    // loop to end.
    QTimer::singleShot(0, quit, &QAction::trigger);
    // Keeps the test from hanging: if the entry does not end the loop, this does so after 10
    // seconds with code 7, and the comparison with 0 fails.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(aboutToQuit.count(), 1);
}

// Supplies a main with a QApplication, which menus and tray icons need. The moc include after it
// is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestNotificationManager)
#include "tst_notificationmanager.moc"
