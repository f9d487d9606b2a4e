/*
 * Runs a real SyncScheduler against stored accounts and checks which folders get synchronised,
 * which lines are logged and whether the last-sync time moves. Accounts go into a temporary store,
 * and their synchronisers into the process-wide SynchronizerProvider under the account id as text,
 * which is how a run finds them. The scheduler reads its time from a lambda, so a test moves the
 * clock by assigning a value. Expected log lines are announced with ignoreMessage before the call
 * that writes them, and a line that never comes fails the test. Store, settings and clock are
 * reset before each test, and the registry is emptied after it.
 */
#include "sync/syncscheduler.h"

#include "auth/providerconfig.h"
#include "storage/accountdao.h"
#include "sync/imapsynchronizer.h"
#include "sync/outlooksynchronizer.h"
#include "sync/synchronizerprovider.h"

#include "support/eventrecorder.h"
#include "support/fakehttpserver.h"
#include "support/tempstore.h"

#include <QPointer>
#include <QSettings>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// 3 * 86400 seconds, the unit of toSecsSinceEpoch(), so it can be subtracted from a timestamp
// directly.
const qint64 THREE_DAYS = 259200;

// A synchroniser that records the folder runs it is asked for.
class FakeSynchronizer : public Synchronizer
{
public:
    // Zero gives an account that has a synchroniser but nothing to run.
    int folderCount = 4;
    // The one answer given for every folder; false makes the whole account fail.
    bool result = true;
    // Names in call order. A run is noted before its result is known, so failed runs count too.
    QStringList runs;
    // Called in the middle of a folder run, while the scheduler is still inside its loop. Empty
    // means no extra action.
    std::function<void()> duringRun;

    bool initialize(const Account &a) override
    {
        account = a;
        return true;
    }
    bool syncFolder(const Folder &folder) override
    {
        runs.append(folder.name());
        if (duringRun)
            duringRun();
        return result;
    }
    QList<Folder> getFolders() const override
    {
        // Ids and names count from 1, so the default of 4 gives F1 to F4, the names the tests
        // expect in runs and in log lines.
        QList<Folder> folders;
        for (int i = 1; i <= folderCount; ++i) {
            Folder folder;
            folder.setId(i);
            folder.setName(QStringLiteral("F%1").arg(i));
            folders.append(folder);
        }
        return folders;
    }
    QList<MailItem> fetchMailItems(const QString &, qint64) override { return {}; }
    bool appendMailItem(const QString &, const MailItem &) override { return false; }
    bool updateMailItemFlags(const QString &, const QString &, bool, bool) override { return false; }
    bool deleteMailItem(const QString &, const QString &) override { return false; }
};

// Gives up on a silent token endpoint quickly.
class QuickOutlook : public OutlookSynchronizer
{
public:
    // Assigned in the body because an inherited member cannot stand in a derived class's
    // initialiser list.
    explicit QuickOutlook(int timeoutMs) { refreshTimeoutMs = timeoutMs; }
};

int storeAccount(const QString &email, AccountType type, const QString &token = QString(),
                 const QString &refresh = QString(), const QDateTime &expires = QDateTime())
{
    // The row is inserted with id 0 and the real id comes back through the pointer. Tests need it
    // twice: as the registry key and inside expected log lines.
    int id = 0;
    AccountDao::insert(Account(0, email, email, type, token, refresh, expires), &id);
    return id;
}

// An Outlook account whose token has expired, so every gated call refreshes first.
int storeExpiredOutlookAccount()
{
    // The expiry is one minute behind the machine's clock, not behind the test's own "now", which
    // the scheduler alone is given.
    return storeAccount(QStringLiteral("o@example.com"), AccountType::Outlook, QStringLiteral("AT"),
                        QStringLiteral("RT"), QDateTime::currentDateTimeUtc().addSecs(-60));
}

// The Outlook endpoints: a token endpoint that never answers, and a Graph host.
struct SilentOutlookEndpoints
{
    SilentOutlookEndpoints()
    {
        // The server is made silent before its address is published, so no request can reach it
        // while it would still answer.
        token.replySilently();
        ProviderConfig &config = ProviderConfig::instance();
        // The && skips the second setting when the first one fails. The outcome is kept in a flag
        // for the test to verify, because a failed check inside a constructor would not end the
        // test function.
        configured = config.set(ProviderConfig::Key::OutlookTokenUrl,
                                token.url(QStringLiteral("/token")).toString())
            && config.set(ProviderConfig::Key::GraphApiBaseUrl, graph.url().toString());
    }

    FakeHttpServer token;
    // Answers for the mail side; a test can read its request list to prove that no call got past
    // the missing token.
    FakeHttpServer graph;
    bool configured = false;
};

// Built in UTC because the hour rule compares UTC hours; a local time would make the 05:00 cases
// depend on the machine's zone.
QDateTime at(int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2026, 3, 10), QTime(hour, minute, second), Qt::UTC);
}

} // namespace

class TestSyncScheduler : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once, and init and cleanup around every test function and every
    // data row. A slot ending in _data supplies the rows of its namesake.
    void initTestCase();
    void init();
    void cleanup();

    void settingsLiveInTheTemporaryFolder();
    void constructor_timerStopped();
    void start_seedsThreeDaysAgo_data();
    void start_seedsThreeDaysAgo();
    void dueRule_data();
    void dueRule();
    void tick_dueRunsOverStoredAccounts();
    void tick_notDueRunsNothing();
    void performSync_allFoldersFail_keepsTimestamp();
    void performSync_nothingToSync_keepsTimestamp();
    void performSync_doesNotStartAgainWhileRunning();
    void performSync_survivesRemovalDuringNestedWait();
    void performSync_hangingTokenEndpointWaitsOncePerRun();

private:
    std::unique_ptr<TempStore> store;
    // The clock lambdas capture "this" and read the field on each call, so a new value takes
    // effect on a scheduler that already exists.
    QDateTime now;
};

void TestSyncScheduler::initTestCase()
{
    // A default-constructed QSettings takes its file name from these two names, so they are set
    // before the first one is made.
    QCoreApplication::setOrganizationName(QStringLiteral("Orvalo"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvalo Mail"));
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
    // The path applies only to QSettings objects created afterwards, hence here, ahead of the
    // first init(). The store comes earlier because its folder is part of the path.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, store->path() + "/settings");
}

void TestSyncScheduler::init()
{
    store->clear();
    // A timestamp left by an earlier row would spoil the "absent" case, which needs the key to be
    // missing.
    QSettings().clear();
    // Noon is past the 05:00 limit, so unless a test changes the hour, only the elapsed time
    // decides.
    now = at(12);
}

void TestSyncScheduler::cleanup()
{
    // The registry is a singleton and outlives the test, so an entry left here would be found by a
    // later test whose account gets the same id.
    SynchronizerProvider *registry = SynchronizerProvider::instance();
    for (const QString &id : registry->activeAccountIds())
        registry->unregisterSynchronizer(id);
    // Carries out any deleteLater() still queued, so an object released that way does not live on
    // into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestSyncScheduler::settingsLiveInTheTemporaryFolder()
{
    // init() clears whatever file QSettings() names; this shows that the file lies in the
    // temporary folder and is not the user's own.
    QVERIFY(QSettings().fileName().startsWith(store->path()));
}

void TestSyncScheduler::constructor_timerStopped()
{
    SyncScheduler scheduler;
    // The timer is reached as a child object of the scheduler, so this relies on it being parented
    // there.
    QTimer *timer = scheduler.findChild<QTimer *>();
    QVERIFY(timer);
    QVERIFY(!timer->isActive());
    // 3600000 ms are the 60 minutes named in the start message below.
    QCOMPARE(timer->interval(), 3600000);
    QVERIFY(!timer->isSingleShot());

    QTest::ignoreMessage(QtDebugMsg, "SyncScheduler started. Next check in 60 minutes.");
    scheduler.start();
    QVERIFY(timer->isActive());
    QTest::ignoreMessage(QtDebugMsg, "SyncScheduler stopped.");
    scheduler.stop();
    QVERIFY(!timer->isActive());
}

void TestSyncScheduler::start_seedsThreeDaysAgo_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: absent
    QTest::addColumn<qint64>("expected");
    // Noon on 10 March 2026 less 259200 s is noon on 7 March.
    const qint64 seed = at(12).toSecsSinceEpoch() - THREE_DAYS;
    QTest::newRow("absent") << QVariant() << seed;
    QTest::newRow("not a number") << QVariant(QStringLiteral("soon")) << seed;
    QTest::newRow("zero") << QVariant(qint64(0)) << seed;
    // This time is far more than three days before the clock, yet start() must leave it alone: the
    // seed replaces missing values, not old ones.
    QTest::newRow("a stored run is kept") << QVariant(qint64(1700000000)) << qint64(1700000000);
}

void TestSyncScheduler::start_seedsThreeDaysAgo()
{
    QFETCH(QVariant, stored);
    QFETCH(qint64, expected);
    if (stored.isValid())
        QSettings().setValue(QStringLiteral("lastSyncTimestamp"), stored);
    SyncScheduler scheduler;
    // The clock goes in before start(), since the seed is counted back from it.
    scheduler.setClock([this] { return now; });
    scheduler.start();
    // The seed must be both in the object and in the settings; if it were only in memory, each
    // restart would count three days back afresh.
    QCOMPARE(scheduler.getLastSyncTimestamp(), expected);
    QCOMPARE(QSettings().value(QStringLiteral("lastSyncTimestamp")).toLongLong(), expected);
}

void TestSyncScheduler::dueRule_data()
{
    QTest::addColumn<qint64>("elapsed"); // seconds since the stored run
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<bool>("due");
    QTest::addColumn<QString>("message"); // the line a refusal writes

    // Both limits are inclusive: exactly 259200 s and exactly 05:00 are enough. A due row has an
    // empty message because no refusal is expected.
    QTest::newRow("exactly three days, 05:00") << THREE_DAYS << at(5) << true << "";
    QTest::newRow("three days, 23:59") << THREE_DAYS << at(23, 59) << true << "";
    QTest::newRow("long past, noon") << qint64(10000000) << at(12) << true << "";
    // 259199 s have passed, so the stored run is noon minus 259200 plus 1, the value the message
    // must show as Last.
    QTest::newRow("one second short")
        << THREE_DAYS - 1 << at(12) << false
        << QStringLiteral("SyncScheduler: Not enough time since last sync. Last: %1 Now: %2")
               .arg(at(12).toSecsSinceEpoch() - THREE_DAYS + 1).arg(at(12).toSecsSinceEpoch());
    // 400000 s is over four and a half days, so in this row and the next two the hour alone
    // refuses.
    QTest::newRow("04:30") << qint64(400000) << at(4, 30) << false
                           << "SyncScheduler: Current UTC hour 4 is less than run hour 5";
    QTest::newRow("04:59:59") << qint64(400000) << at(4, 59, 59) << false
                              << "SyncScheduler: Current UTC hour 4 is less than run hour 5";
    QTest::newRow("midnight") << qint64(400000) << at(0) << false
                              << "SyncScheduler: Current UTC hour 0 is less than run hour 5";
    // An elapsed time of -3600 puts the stored run one hour after the clock. The difference is
    // negative, so it counts as too short and nothing runs until the clock has caught up.
    QTest::newRow("stored run in the future")
        << qint64(-3600) << at(12) << false
        << QStringLiteral("SyncScheduler: Not enough time since last sync. Last: %1 Now: %2")
               .arg(at(12).toSecsSinceEpoch() + 3600).arg(at(12).toSecsSinceEpoch());
}

void TestSyncScheduler::dueRule()
{
    QFETCH(qint64, elapsed);
    QFETCH(QDateTime, when);
    QFETCH(bool, due);
    QFETCH(QString, message);

    SyncScheduler scheduler;
    scheduler.setClock([when] { return when; });
    // The table gives the gap, not the timestamp: for noon and 259199 the stored run is noon minus
    // 259199.
    scheduler.setLastSyncTimestamp(when.toSecsSinceEpoch() - elapsed);
    if (!message.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, message.toUtf8());
    QCOMPARE(scheduler.shouldRunSync(), due);
}

void TestSyncScheduler::tick_dueRunsOverStoredAccounts()
{
    const int withSync = storeAccount(QStringLiteral("a@example.com"), AccountType::Imap);
    const int without = storeAccount(QStringLiteral("b@example.com"), AccountType::Gmail);
    auto *fake = new FakeSynchronizer;
    // The test keeps the pointer to read the runs afterwards but does not delete the object.
    SynchronizerProvider::instance()->registerSynchronizer(QString::number(withSync), fake);

    SyncScheduler scheduler;
    scheduler.setClock([this] { return now; });
    scheduler.setLastSyncTimestamp(now.toSecsSinceEpoch() - THREE_DAYS);

    QTest::ignoreMessage(QtDebugMsg, "SyncScheduler: Performing synchronization...");
    // The account without a synchroniser is reported and passed over; it neither stops the run nor
    // keeps the timestamp back.
    QTest::ignoreMessage(QtWarningMsg,
                         QStringLiteral("SyncScheduler: No synchronizer found for account ID %1")
                             .arg(without).toUtf8());
    // One folder's line stands for all four. The others are printed as ordinary output, and the
    // runs list below proves them.
    QTest::ignoreMessage(QtDebugMsg, QStringLiteral("SyncScheduler: Syncing folder \"F2\" for account ID %1")
                                         .arg(withSync).toUtf8());
    QTest::ignoreMessage(QtDebugMsg, QStringLiteral("SyncScheduler: Updated last sync timestamp to %1")
                                         .arg(now.toSecsSinceEpoch()).toUtf8());
    // Calls the slot by name, as the timer would. In the same thread this is a direct call, so the
    // run is over when it returns, and a renamed slot makes it return false.
    QVERIFY(QMetaObject::invokeMethod(&scheduler, "onTimerTick"));
    QCOMPARE(fake->runs, (QStringList{"F1", "F2", "F3", "F4"}));
    QCOMPARE(scheduler.getLastSyncTimestamp(), now.toSecsSinceEpoch());
}

void TestSyncScheduler::tick_notDueRunsNothing()
{
    const int id = storeAccount(QStringLiteral("a@example.com"), AccountType::Imap);
    auto *fake = new FakeSynchronizer;
    SynchronizerProvider::instance()->registerSynchronizer(QString::number(id), fake);

    SyncScheduler scheduler;
    now = at(4, 30);
    scheduler.setClock([this] { return now; });
    // 1000 s after the epoch is long past any three-day limit, which leaves only the hour 4 to
    // refuse the tick.
    scheduler.setLastSyncTimestamp(1000);
    QTest::ignoreMessage(QtDebugMsg, "SyncScheduler: Conditions not met for sync at this time.");
    QVERIFY(QMetaObject::invokeMethod(&scheduler, "onTimerTick"));
    QVERIFY(fake->runs.isEmpty());
    QCOMPARE(scheduler.getLastSyncTimestamp(), 1000);

    // The first check at 05:00 runs.
    now = at(5);
    // Only the clock has moved; scheduler and stored time are the same as in the refused tick.
    QVERIFY(QMetaObject::invokeMethod(&scheduler, "onTimerTick"));
    QCOMPARE(fake->runs.size(), 4);
}

void TestSyncScheduler::performSync_allFoldersFail_keepsTimestamp()
{
    const int id = storeAccount(QStringLiteral("a@example.com"), AccountType::Imap);
    auto *fake = new FakeSynchronizer;
    fake->folderCount = 2;
    fake->result = false;
    SynchronizerProvider::instance()->registerSynchronizer(QString::number(id), fake);

    SyncScheduler scheduler;
    scheduler.setClock([this] { return now; });
    scheduler.setLastSyncTimestamp(1000);
    // Each ignoreMessage covers one message, so both folders must be tried: the first failure may
    // not end the loop.
    for (const char *name : {"F1", "F2"}) {
        QTest::ignoreMessage(QtWarningMsg, QStringLiteral("SyncScheduler: Failed to sync folder \"%1\" for account ID %2")
                                               .arg(QLatin1String(name)).arg(id).toUtf8());
    }
    scheduler.triggerSync();
    QCOMPARE(fake->runs.size(), 2);
    QCOMPARE(scheduler.getLastSyncTimestamp(), 1000); // retried at the next check
    QVERIFY(scheduler.shouldRunSync());
}

void TestSyncScheduler::performSync_nothingToSync_keepsTimestamp()
{
    // One account has no synchroniser and the other has one without folders, so neither yields a
    // folder run and the run counts as not done.
    storeAccount(QStringLiteral("a@example.com"), AccountType::Imap);
    const int empty = storeAccount(QStringLiteral("b@example.com"), AccountType::Imap);
    auto *fake = new FakeSynchronizer;
    fake->folderCount = 0;
    SynchronizerProvider::instance()->registerSynchronizer(QString::number(empty), fake);

    SyncScheduler scheduler;
    scheduler.setClock([this] { return now; });
    scheduler.setLastSyncTimestamp(1000);
    QTest::ignoreMessage(QtDebugMsg, "SyncScheduler: No accounts found or no synchronizers available.");
    scheduler.triggerSync();
    QCOMPARE(scheduler.getLastSyncTimestamp(), 1000);
}

void TestSyncScheduler::performSync_doesNotStartAgainWhileRunning()
{
    const int id = storeAccount(QStringLiteral("a@example.com"), AccountType::Imap);
    auto *fake = new FakeSynchronizer;
    fake->folderCount = 3;
    SyncScheduler scheduler;
    scheduler.setClock([this] { return now; });
    scheduler.setLastSyncTimestamp(now.toSecsSinceEpoch() - THREE_DAYS);
    int nested = 0;
    // The stored time is exactly three days old at noon, so the nested tick is due. Only the
    // in-progress guard keeps it from starting the folders over, which would call this hook again
    // without end.
    fake->duringRun = [&] {
        ++nested;
        QMetaObject::invokeMethod(&scheduler, "onTimerTick"); // a tick inside a nested wait
    };
    SynchronizerProvider::instance()->registerSynchronizer(QString::number(id), fake);

    // One refusal for each of the three folders, since the hook runs once per folder.
    for (int i = 0; i < 3; ++i)
        QTest::ignoreMessage(QtDebugMsg, "SyncScheduler: Synchronization already in progress.");
    scheduler.triggerSync();
    QCOMPARE(nested, 3);
    QCOMPARE(fake->runs, (QStringList{"F1", "F2", "F3"}));

    // Once finished it runs again when asked.
    fake->duringRun = nullptr;
    // The successful run has just moved the timestamp to "now", so a tick would not be due;
    // triggerSync runs all the same, giving 3 + 3 runs.
    scheduler.triggerSync();
    QCOMPARE(fake->runs.size(), 6);
}

void TestSyncScheduler::performSync_survivesRemovalDuringNestedWait()
{
    SilentOutlookEndpoints endpoints;
    QVERIFY(endpoints.configured);
    FakeHttpServer &tokenServer = endpoints.token;
    const int outlookId = storeExpiredOutlookAccount();
    const int imapId = storeAccount(QStringLiteral("i@example.com"), AccountType::Imap);
    SynchronizerProvider *registry = SynchronizerProvider::instance();
    Synchronizer *outlook = registry->createSynchronizer(QString::number(outlookId), QStringLiteral("outlook"));
    Synchronizer *imap = registry->createSynchronizer(QString::number(imapId), QStringLiteral("imap"));
    // findById hands over an object the caller must delete. The temporary unique_ptr does so at
    // the end of the statement, so the reference given to initialize is valid only for that call.
    outlook->initialize(*std::unique_ptr<Account>(AccountDao::findById(outlookId)));
    imap->initialize(*std::unique_ptr<Account>(AccountDao::findById(imapId)));
    // Turns null when the object is destroyed, which a plain pointer could not show.
    QPointer<Synchronizer> watched = outlook;

    EventRecorder recorder;
    SyncScheduler scheduler;
    scheduler.setClock([this] { return now; });
    scheduler.setLastSyncTimestamp(1000);
    // While the refresh waits: the hourly tick fires and the account is removed.
    connect(&tokenServer, &FakeHttpServer::requestReceived, &scheduler, [&] {
        // The connection is queued, so this runs from the event loop that the refresh wait spins,
        // with the scheduler still inside this account's folder. The tick comes first, so it is
        // refused while the removed account's run is still going on.
        QMetaObject::invokeMethod(&scheduler, "onTimerTick");
        registry->unregisterSynchronizer(QString::number(outlookId));
    }, Qt::QueuedConnection);

    QTest::ignoreMessage(QtDebugMsg, "SyncScheduler: Synchronization already in progress.");
    QTest::ignoreMessage(QtWarningMsg, "Outlook token refresh failed: \"synchronizer removed while waiting\"");
    QTest::ignoreMessage(QtWarningMsg, QStringLiteral("SyncScheduler: Failed to sync folder \"Inbox\" for account ID %1")
                                           .arg(outlookId).toUtf8());
    scheduler.triggerSync();
    // The removed synchroniser is gone by the time the run returns, and the single request shows
    // that its remaining folders did not start another refresh.
    QVERIFY(watched.isNull());
    QCOMPARE(tokenServer.requests().size(), 1);
    // The other account still ran, so the run counts.
    QVERIFY(recorder.log().contains(QStringLiteral("SyncFinished %1 1 1").arg(imapId)));
    // One folder that succeeds is enough to move the timestamp, even though the other account
    // failed.
    QCOMPARE(scheduler.getLastSyncTimestamp(), now.toSecsSinceEpoch());
}

void TestSyncScheduler::performSync_hangingTokenEndpointWaitsOncePerRun()
{
    SilentOutlookEndpoints endpoints;
    QVERIFY(endpoints.configured);
    const int id = storeExpiredOutlookAccount();
    // Short enough for two real waits in one test. A wait for each folder would make four requests
    // per run instead of one.
    const int timeoutMs = 500;
    auto *outlook = new QuickOutlook(timeoutMs);
    outlook->initialize(*std::unique_ptr<Account>(AccountDao::findById(id)));
    SynchronizerProvider::instance()->registerSynchronizer(QString::number(id), outlook);
    const int folders = outlook->getFolders().size();
    QCOMPARE(folders, 4);

    SyncScheduler scheduler;
    scheduler.setClock([this] { return now; });
    scheduler.setLastSyncTimestamp(1000);
    for (int run = 1; run <= 2; ++run) {
        // The wait is ended by the synchroniser's own bound.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Outlook token refresh failed: \"No (complete "
                                                               "reply within|data received for) %1 ms\"$")
                                                    .arg(timeoutMs)));
        // The failed refresh is logged once, but each of the four folders still reports its own
        // failure, so later folders fail at once on the result of the first.
        for (int i = 0; i < folders; ++i)
            QTest::ignoreMessage(QtWarningMsg, "Failed to refresh token for Outlook sync");
        scheduler.triggerSync();
        // One wait per run, not one per folder (each wait is for a request of its own); the
        // next run tries again.
        QCOMPARE(endpoints.token.requests().size(), run);
        QCOMPARE(scheduler.getLastSyncTimestamp(), 1000); // nothing succeeded: due again
    }
    // Without a fresh token no folder gets as far as the mail host.
    QVERIFY(endpoints.graph.requests().isEmpty());
}

// A QCoreApplication supplies the event loop the fake servers need, and no display is required.
// The moc file is included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestSyncScheduler)
#include "tst_syncscheduler.moc"
