/*
 * Runs the account setup launcher against a temporary store and checks the outcome from several
 * sides: the saved row, the synchronizer registered for it, the order of the announcements, and
 * the log lines. Accounts start in memory with id 0, go through setupAccountManually, and are then
 * looked up by email to learn the id they were given. The database and the synchronizer registry
 * are singletons shared by the tests, so init empties the store and cleanup unregisters what a
 * test started. A temporary trigger forces the failing path, and a swapped message handler records
 * the last test's output.
 */
#include "auth/accountsetupdialoglauncher.h"
#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "storage/tokencipher.h"
#include "support/eventrecorder.h"
#include "support/tempstore.h"
#include "sync/gmailsynchronizer.h"
#include "sync/imapsynchronizer.h"
#include "sync/outlooksynchronizer.h"
#include "sync/synchronizerprovider.h"

#include <QApplication>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <memory>

namespace {

// The access token holds +, % and / so that a wrong encoding or decoding step on the way to the
// database would change it and fail the comparison. The expiry is in UTC with whole seconds, so it
// loses nothing in a format without milliseconds.
Account memoryAccount(const QString &email, AccountType type)
{
    // Built in memory, never read back: id 0, as every new account starts.
    return Account(0, email, QStringLiteral("Ana"), type, QStringLiteral("AT+%/1"), QStringLiteral("RT-1"),
                   QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::UTC));
}

// Tells the concrete class by dynamic_cast, which yields null for a null pointer too, so a missing
// synchronizer comes out as "none" instead of crashing the comparison.
QString kindOf(Synchronizer *synchronizer)
{
    if (dynamic_cast<GmailSynchronizer *>(synchronizer))
        return QStringLiteral("gmail");
    if (dynamic_cast<OutlookSynchronizer *>(synchronizer))
        return QStringLiteral("outlook");
    if (dynamic_cast<ImapSynchronizer *>(synchronizer))
        return QStringLiteral("imap");
    return QStringLiteral("none");
}

// A Qt message handler is a plain function pointer and cannot capture locals, so it reaches the
// test's lists through these two pointers. They are null except while
// launchSetupDialogOnlyAnnounces has the handler installed.
QList<QtMsgType> *capturedTypes = nullptr;
QStringList *capturedLines = nullptr;

// Dereferences both pointers without a check: set them before installing this handler and clear
// them only after removing it.
void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    capturedTypes->append(type);
    capturedLines->append(message);
}

} // namespace

class TestAccountSetupDialogLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storesAndStartsSynchronizer_data();
    void storesAndStartsSynchronizer();
    void accountsBuiltInMemoryGetTheirOwnSynchronizers();
    void failedInsertStopsThere();
    void launchSetupDialogOnlyAnnounces();

private:
    // One store serves the whole run; init clears it before each test instead of building a new
    // one.
    std::unique_ptr<TempStore> store;
};

void TestAccountSetupDialogLauncher::initTestCase()
{
    store = std::make_unique<TempStore>();
    // A failure here makes Qt Test skip the test functions, so none of them runs without a usable
    // store.
    QVERIFY(store->isValid());
}

void TestAccountSetupDialogLauncher::init()
{
    store->clear();
}

void TestAccountSetupDialogLauncher::cleanup()
{
    // Runs after a failed test as well. A synchronizer left behind would show up in the next
    // test's activeAccountIds and break its exact comparison.
    SynchronizerProvider *registry = SynchronizerProvider::instance();
    for (const QString &id : registry->activeAccountIds())
        registry->unregisterSynchronizer(id);
}

void TestAccountSetupDialogLauncher::storesAndStartsSynchronizer_data()
{
    // The type travels as int so that a row can hold a number for which no enumerator is meant, as
    // the last row does with 7.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("provider");

    QTest::newRow("Gmail") << int(AccountType::Gmail) << "gmail";
    QTest::newRow("Outlook") << int(AccountType::Outlook) << "outlook";
    QTest::newRow("IMAP") << int(AccountType::Imap) << "imap";
    // The fallback concerns the synchronizer alone: the stored row must still read back as type 7.
    QTest::newRow("unknown type counts as IMAP") << 7 << "imap";
}

void TestAccountSetupDialogLauncher::storesAndStartsSynchronizer()
{
    QFETCH(int, type);
    QFETCH(QString, provider);

    const QString email = QStringLiteral("ana@example.com");
    const Account account = memoryAccount(email, static_cast<AccountType>(type));
    AccountSetupDialogLauncher launcher(nullptr);
    EventRecorder recorder;
    QSignalSpy failed(&launcher, &AccountSetupDialogLauncher::accountSetupFailed);
    Account completedWith;
    // Completion is noted in the same recorder as the events, which gives one log in which their
    // relative order can be compared.
    connect(&launcher, &AccountSetupDialogLauncher::accountSetupCompleted, this, [&](const Account &a) {
        completedWith = a;
        recorder.note(QStringLiteral("completed %1").arg(a.id()));
    });

    // Expected messages must be registered before the call, and the test fails if one never
    // arrives. The inner quotes are there because qDebug quotes a QString.
    QTest::ignoreMessage(QtDebugMsg, "[AccountSetupDialogLauncher] Setting up account: \"ana@example.com\"");
    QTest::ignoreMessage(QtDebugMsg, "[AccountSetupDialogLauncher] Account created successfully: \"ana@example.com\"");
    launcher.setupAccountManually(account);

    std::unique_ptr<Account> stored(AccountDao::findByEmail(email));
    QVERIFY(stored);
    QVERIFY(stored->id() > 0);
    QCOMPARE(int(stored->type()), type);
    QCOMPARE(stored->displayName(), QStringLiteral("Ana"));
    QCOMPARE(stored->accessToken(), account.accessToken());
    QCOMPARE(stored->refreshToken(), account.refreshToken());
    QCOMPARE(stored->tokenExpires(), account.tokenExpires());
    // Reads the columns directly, since the account returned above already carries plain tokens
    // and cannot show whether the text in the table is protected.
    QSqlQuery raw(DatabaseManager::instance()->database());
    QVERIFY(raw.exec(QStringLiteral("SELECT accessToken, refreshToken FROM Account")) && raw.next());
    QVERIFY(TokenCipher::isProtected(raw.value(0).toString()));
    QVERIFY(TokenCipher::isProtected(raw.value(1).toString()));

    // The synchroniser lives under the row's id, bound to the stored account.
    const QString key = QString::number(stored->id());
    SynchronizerProvider *registry = SynchronizerProvider::instance();
    QCOMPARE(registry->activeAccountIds(), QList<QString>{key});
    Synchronizer *synchronizer = registry->getSynchronizer(key);
    QCOMPARE(kindOf(synchronizer), provider);
    for (const Folder &folder : synchronizer->getFolders())
        QCOMPARE(folder.accountId(), stored->id());

    // The order is part of the contract: the synchronizer is connected before the account is
    // announced, and the launcher's own signal comes last. For a Gmail row with id 1 the log
    // begins with "AccountConnected 1 gmail".
    QCOMPARE(recorder.log(), (QStringList{
                                 QStringLiteral("AccountConnected %1 %2").arg(stored->id()).arg(provider),
                                 QStringLiteral("AccountAdded %1").arg(email),
                                 QStringLiteral("completed %1").arg(stored->id()),
                             }));
    const auto &event = recorder.accountsAdded.first();
    QCOMPARE(event.account.id(), stored->id());
    QCOMPARE(event.account.accessToken(), account.accessToken());
    QVERIFY(event.eventId.isEmpty());
    QVERIFY(!event.timestamp.isValid());
    QCOMPARE(completedWith.email(), email);
    QCOMPARE(completedWith.id(), stored->id());
    QCOMPARE(failed.size(), 0);
}

void TestAccountSetupDialogLauncher::accountsBuiltInMemoryGetTheirOwnSynchronizers()
{
    // Both accounts enter with id 0. Registering them under that id would make them share the key
    // "0", so the test demands two distinct row ids and no synchronizer under "0".
    AccountSetupDialogLauncher launcher(nullptr);
    launcher.setupAccountManually(memoryAccount(QStringLiteral("uno@gmail.com"), AccountType::Gmail));
    launcher.setupAccountManually(memoryAccount(QStringLiteral("dos@outlook.com"), AccountType::Outlook));

    std::unique_ptr<Account> first(AccountDao::findByEmail(QStringLiteral("uno@gmail.com")));
    std::unique_ptr<Account> second(AccountDao::findByEmail(QStringLiteral("dos@outlook.com")));
    QVERIFY(first && second);
    QVERIFY(first->id() != second->id());

    SynchronizerProvider *registry = SynchronizerProvider::instance();
    QVERIFY(!registry->hasSynchronizer(QStringLiteral("0")));
    Synchronizer *one = registry->getSynchronizer(QString::number(first->id()));
    Synchronizer *two = registry->getSynchronizer(QString::number(second->id()));
    QCOMPARE(kindOf(one), QStringLiteral("gmail"));
    QCOMPARE(kindOf(two), QStringLiteral("outlook"));
}

void TestAccountSetupDialogLauncher::failedInsertStopsThere()
{
    // The trigger aborts each insert into Account, which makes the save fail without damaging the
    // table. Being TEMP, it exists just for the connection that created it.
    QSqlQuery refuse(DatabaseManager::instance()->database());
    QVERIFY(refuse.exec(QStringLiteral(
        "CREATE TEMP TRIGGER refuseAccount BEFORE INSERT ON Account BEGIN SELECT RAISE(ABORT, 'refused'); END")));

    AccountSetupDialogLauncher launcher(nullptr);
    EventRecorder recorder;
    QSignalSpy completed(&launcher, &AccountSetupDialogLauncher::accountSetupCompleted);
    QSignalSpy failed(&launcher, &AccountSetupDialogLauncher::accountSetupFailed);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to insert account:")));
    QTest::ignoreMessage(QtWarningMsg, "[AccountSetupDialogLauncher] Failed to save account to DB");
    launcher.setupAccountManually(memoryAccount(QStringLiteral("ana@gmail.com"), AccountType::Gmail));
    // Dropped before the checks, because a failing QCOMPARE returns from the function at once and
    // would leave the trigger in place.
    QVERIFY(refuse.exec(QStringLiteral("DROP TRIGGER refuseAccount")));

    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Failed to save account"));
    QCOMPARE(completed.size(), 0);
    QVERIFY(recorder.log().isEmpty());
    QVERIFY(SynchronizerProvider::instance()->activeAccountIds().isEmpty());
    QVERIFY(AccountDao::findAll().isEmpty());
}

void TestAccountSetupDialogLauncher::launchSetupDialogOnlyAnnounces()
{
    AccountSetupDialogLauncher launcher(nullptr);
    QList<QtMsgType> types;
    QStringList lines;
    connect(&launcher, &AccountSetupDialogLauncher::accountSetupStarted, this, [&] {
        // The signal writes into the same list as the message handler, so the final comparison
        // also proves that the signal precedes the log line. The matching entry in types keeps
        // both lists aligned by index.
        lines.append(QStringLiteral("<started>"));
        types.append(QtInfoMsg);
    });

    capturedTypes = &types;
    capturedLines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    launcher.launchSetupDialog();
    // The previous handler goes back before the pointers are cleared and before any check can
    // return early; otherwise a later message would reach lists that no longer exist.
    qInstallMessageHandler(previous);
    capturedTypes = nullptr;
    capturedLines = nullptr;

    QCOMPARE(lines, (QStringList{QStringLiteral("<started>"),
                                 QStringLiteral("[AccountSetupDialogLauncher] Dialog would launch here (Fase 3)")}));
    QCOMPARE(types.last(), QtDebugMsg);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

QTEST_MAIN(TestAccountSetupDialogLauncher)
#include "tst_accountsetupdialoglauncher.moc"
