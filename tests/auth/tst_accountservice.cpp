// RESOURCE_LOCK port8080
#include "auth/accountservice.h"

#include "auth/authenticator.h"
#include "auth/gmailauthenticator.h"
#include "auth/providerconfig.h"
#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "sync/synchronizer.h"
#include "sync/synchronizerprovider.h"

#include "support/eventrecorder.h"
#include "support/fakehttpserver.h"
#include "support/logrecorder.h"
#include "support/tempstore.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTcpServer>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using namespace OrvaloMail::Events;

namespace {

// Stands in for the system browser: keeps every URL the program opens.
class FakeBrowser : public QObject
{
    Q_OBJECT

public:
    // In the order they were opened. The sign-in tests read the authorize URL from here, and
    // init() empties the list before each test.
    QList<QUrl> opened;

public slots:
    // Invoked by its name, "open", through QDesktopServices, so it has to stay a slot that takes a
    // single QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

// Writes the service's signals into the log that also holds the recorder's bus events, so one
// comparison checks both the content and the order across the two. Signals emitted before this
// call are not noted, which lets a test prepare its accounts first.
void noteSignals(AccountService &service, EventRecorder &recorder)
{
    QObject::connect(&service, &AccountService::accountAdded, &recorder, [&recorder](const Account &a) {
        recorder.note(QStringLiteral("signal accountAdded %1 %2").arg(a.id()).arg(a.email()));
    });
    QObject::connect(&service, &AccountService::accountRemoved, &recorder, [&recorder](int id) {
        recorder.note(QStringLiteral("signal accountRemoved %1").arg(id));
    });
    QObject::connect(&service, &AccountService::accountListChanged, &recorder,
                     [&recorder] { recorder.note(QStringLiteral("signal accountListChanged")); });
}

// Runs on the program's own database connection. That matters for the TEMP triggers below, which
// in SQLite exist only on the connection that created them.
bool execSql(const QString &sql)
{
    QSqlQuery query(DatabaseManager::instance()->database());
    return query.exec(sql);
}

// Returns 0 when no account has this address; stored rows have ids above 0. The lookup hands over
// ownership of the account, hence the unique_ptr.
int storedId(const QString &email)
{
    std::unique_ptr<Account> account(AccountDao::findByEmail(email));
    return account ? account->id() : 0;
}

// Plays the browser's redirect back to the listener named in the authorize URL.
void redirectBack(QNetworkAccessManager &network, const QUrl &authorizeUrl, const QString &code)
{
    // The callback address and the state are read from the authorize URL and not written out here,
    // so the reply matches the attempt that opened that URL. Both are percent-encoded inside the
    // query and have to be fully decoded before they are used again.
    const QUrlQuery authorize(authorizeUrl);
    QUrl callback(authorize.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code"), code);
    query.addQueryItem(QStringLiteral("state"), authorize.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
    callback.setQuery(query);
    QNetworkReply *reply = network.get(QNetworkRequest(callback));
    // The reply deletes itself once finished. The network manager owns it until then, so the
    // caller must keep the manager alive while it waits for the sign-in.
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

// Tries to listen on the port itself. The probe is closed when the function returns, so asking
// does not keep the port occupied.
bool port8080IsFree()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 8080);
}

} // namespace

// Runs AccountService against a temporary store, a local token server and a recorded browser. The
// store lasts for the whole run and is emptied before each test, while the token server is new
// each time. Several tests break the database on purpose; they undo that before their final
// checks, because a failing QVERIFY or QCOMPARE returns from the test at once and would leave the
// damage to the tests that follow.
class TestAccountService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addAccount_type_data();
    void addAccount_type();
    void addAccount_storesProtectedAndAnnounces();
    void addAccount_insertFails();
    void lookups();
    void removeAccount_unknownIdDoesNothing();
    void removeAccount_stored();
    void removeAccount_failedDeleteAnnouncesNothing();
    void updateAccount();
    void startAuthentication_imapStoresAtOnce();
    void startAuthentication_unknownProvider();
    void startAuthentication_outlookSignIn();
    void startAuthentication_newAttemptEndsEarlierOne();
    void cancelAuthentication_freesPort();

private:
    std::unique_ptr<TempStore> store;
    std::unique_ptr<FakeHttpServer> tokenServer;
    FakeBrowser browser;
};

void TestAccountService::initTestCase()
{
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
    // Both schemes are redirected, so a URL opened through QDesktopServices lands in the list and
    // no real browser starts.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
}

void TestAccountService::init()
{
    // Each test counts rows from an empty store; a leftover account would upset checks such as
    // size() == 1.
    store->clear();
    browser.opened.clear();
    // A new server starts with no requests and no prepared replies. Its address can differ from
    // the previous one, so the token URLs below are set again for each test.
    tokenServer = std::make_unique<FakeHttpServer>();
    ProviderConfig &config = ProviderConfig::instance();
    QVERIFY(config.set(ProviderConfig::Key::GmailTokenUrl, tokenServer->url(QStringLiteral("/google/token")).toString()));
    QVERIFY(config.set(ProviderConfig::Key::OutlookTokenUrl, tokenServer->url(QStringLiteral("/ms/token")).toString()));
    // Nothing has to listen at the two authorize addresses: FakeBrowser records these URLs without
    // fetching them, and redirectBack() plays the rest of the exchange.
    QVERIFY(config.set(ProviderConfig::Key::GmailAuthUrl, QStringLiteral("http://127.0.0.1:9/google/auth")));
    QVERIFY(config.set(ProviderConfig::Key::OutlookAuthUrl, QStringLiteral("http://127.0.0.1:9/ms/auth")));
}

void TestAccountService::cleanup()
{
    tokenServer.reset();
    SynchronizerProvider *registry = SynchronizerProvider::instance();
    // The registry is a singleton that outlives the test, so synchronizers registered during a
    // test have to be taken out here, or the next test would find them.
    for (const QString &id : registry->activeAccountIds())
        registry->unregisterSynchronizer(id);
    // Carries out pending deleteLater() calls now, so objects of this test are gone before the
    // next one begins.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The comparison is exact: "gmail" and "outlook" in lower case get their own type. The other rows,
// among them a capital letter, a near miss and an empty name, fall back to Imap without an error.
void TestAccountService::addAccount_type_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<AccountType>("type");
    QTest::newRow("gmail") << "gmail" << AccountType::Gmail;
    QTest::newRow("outlook") << "outlook" << AccountType::Outlook;
    QTest::newRow("imap") << "imap" << AccountType::Imap;
    QTest::newRow("Gmail with a capital") << "Gmail" << AccountType::Imap;
    QTest::newRow("google is not gmail here") << "google" << AccountType::Imap;
    QTest::newRow("empty") << "" << AccountType::Imap;
}

void TestAccountService::addAccount_type()
{
    QFETCH(QString, provider);
    QFETCH(AccountType, type);
    AccountService service;
    service.addAccount(QStringLiteral("t@example.com"), provider, QStringLiteral("a"), QStringLiteral("r"));
    const QList<Account> accounts = service.getAllAccounts();
    QCOMPARE(accounts.size(), 1);
    QCOMPARE(accounts.first().type(), type);
}

void TestAccountService::addAccount_storesProtectedAndAnnounces()
{
    EventRecorder recorder;
    AccountService service;
    noteSignals(service, recorder);
    // Besides hiding the message, ignoreMessage() makes the test fail if the message does not
    // appear. The inner quotes are part of the text, since qDebug() prints a QString in quotes.
    QTest::ignoreMessage(QtDebugMsg, "[AccountService] Account added: \"ana@example.com\"");
    service.addAccount(QStringLiteral("ana@example.com"), QStringLiteral("gmail"),
                       QStringLiteral("AT-clear-1"), QStringLiteral("RT-clear-1"));

    // Fixes the order: bus event first, then accountAdded, then accountListChanged. The 0 is the
    // id of the announced account, which does not carry the id the database assigned.
    QCOMPARE(recorder.log(), (QStringList{"AccountAdded ana@example.com",
                                          "signal accountAdded 0 ana@example.com",
                                          "signal accountListChanged"}));
    // The event likewise has id 0 and leaves its eventId and timestamp unset. A listener that
    // needs the real id has to look the account up, as storedId() does by address.
    const AccountAddedEvent event = recorder.accountsAdded.first();
    QCOMPARE(event.account.id(), 0);
    QVERIFY(event.eventId.isEmpty());
    QVERIFY(!event.timestamp.isValid());

    // Read back through AccountDao, the row has a real id and the tokens appear in clear, exactly
    // as they were passed in.
    const QList<Account> accounts = AccountDao::findAll();
    QCOMPARE(accounts.size(), 1);
    const Account stored = accounts.first();
    QVERIFY(stored.id() > 0);
    QCOMPARE(stored.displayName(), QStringLiteral("ana@example.com"));
    QCOMPARE(stored.type(), AccountType::Gmail);
    QCOMPARE(stored.accessToken(), QStringLiteral("AT-clear-1"));
    QCOMPARE(stored.refreshToken(), QStringLiteral("RT-clear-1"));
    QVERIFY(!stored.tokenExpires().isValid());

    // Reads the columns directly, past AccountDao. Here the clear tokens must not appear even as
    // part of the value, which shows that the conversion happens between the DAO and the table.
    QSqlQuery raw(DatabaseManager::instance()->database());
    QVERIFY(raw.exec(QStringLiteral("SELECT accessToken, refreshToken FROM Account")));
    QVERIFY(raw.next());
    QVERIFY(!raw.value(0).toString().contains(QStringLiteral("AT-clear-1")));
    QVERIFY(!raw.value(1).toString().contains(QStringLiteral("RT-clear-1")));
}

void TestAccountService::addAccount_insertFails()
{
    // With the table renamed, the insert fails inside the database while the service code runs
    // unchanged.
    QVERIFY(execSql(QStringLiteral("ALTER TABLE Account RENAME TO AccountAside")));
    EventRecorder recorder;
    AccountService service;
    noteSignals(service, recorder);
    // Two warnings are expected, one about the failed insert and one from the service. The first
    // is matched only by its beginning, as the rest is the database's own error text.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to insert account:")));
    QTest::ignoreMessage(QtWarningMsg, "[AccountService] Failed to add account: \"x@example.com\"");
    service.addAccount(QStringLiteral("x@example.com"), QStringLiteral("imap"), QString(), QString());
    // Put back before the checks: findAll() below needs the table, and so do the later tests.
    QVERIFY(execSql(QStringLiteral("ALTER TABLE AccountAside RENAME TO Account")));
    // A failed insert is announced neither on the bus nor as a signal.
    QVERIFY(recorder.log().isEmpty());
    QVERIFY(AccountDao::findAll().isEmpty());
}

void TestAccountService::lookups()
{
    AccountService service;
    service.addAccount(QStringLiteral("a@example.com"), QStringLiteral("imap"), QString(), QString());
    service.addAccount(QStringLiteral("b@example.com"), QStringLiteral("outlook"), QString(), QString());
    const QList<Account> all = service.getAllAccounts();
    QCOMPARE(all.size(), 2);
    // Accounts come back in the order in which they were added.
    QCOMPARE(all[0].email(), QStringLiteral("a@example.com"));
    QCOMPARE(all[1].email(), QStringLiteral("b@example.com"));

    // Both find functions return an account the caller owns, or null when there is none. The id is
    // taken from the first result because the database chooses it.
    std::unique_ptr<Account> byEmail(service.findAccountByEmail(QStringLiteral("b@example.com")));
    QVERIFY(byEmail);
    std::unique_ptr<Account> byId(service.findAccountById(byEmail->id()));
    QVERIFY(byId);
    QCOMPARE(byId->email(), QStringLiteral("b@example.com"));
    // The temporary unique_ptr would free an account returned by mistake, so even a failing check
    // does not leak.
    QVERIFY(!std::unique_ptr<Account>(service.findAccountById(9999)));
    QVERIFY(!std::unique_ptr<Account>(service.findAccountByEmail(QStringLiteral("nobody@example.com"))));
}

void TestAccountService::removeAccount_unknownIdDoesNothing()
{
    EventRecorder recorder;
    AccountService service;
    service.addAccount(QStringLiteral("a@example.com"), QStringLiteral("imap"), QString(), QString());
    noteSignals(service, recorder);
    // The recorder has already logged the AccountAdded event of the set-up account. Clearing it
    // leaves only what removeAccount() causes.
    recorder.clear();
    service.removeAccount(4242);
    QVERIFY(recorder.log().isEmpty());
    QCOMPARE(AccountDao::findAll().size(), 1);
}

void TestAccountService::removeAccount_stored()
{
    EventRecorder recorder;
    AccountService service;
    service.addAccount(QStringLiteral("a@example.com"), QStringLiteral("imap"), QString(), QString());
    // Looked up in the store, since the id announced by addAccount() is 0 and would not match the
    // row.
    const int id = storedId(QStringLiteral("a@example.com"));
    // Synchronizers are registered under the account id written as text. The QPointer turns null
    // when the object is destroyed, which is how its deletion is observed below.
    QPointer<Synchronizer> sync =
        SynchronizerProvider::instance()->createSynchronizer(QString::number(id), QStringLiteral("imap"));
    noteSignals(service, recorder);
    recorder.clear();

    service.removeAccount(id);
    // Same order as when adding: bus event, signal for the one account, then the list signal. Here
    // the real id is reported.
    QCOMPARE(recorder.log(), (QStringList{QStringLiteral("AccountRemoved %1").arg(id),
                                          QStringLiteral("signal accountRemoved %1").arg(id),
                                          "signal accountListChanged"}));
    QVERIFY(recorder.accountsRemoved.first().eventId.isEmpty());
    // The registry entry is gone as soon as removeAccount() returns, but the object itself may be
    // destroyed later. QTRY_VERIFY runs the event loop while it waits, which a plain QVERIFY would
    // not do.
    QVERIFY(!SynchronizerProvider::instance()->hasSynchronizer(QString::number(id)));
    QTRY_VERIFY(sync.isNull());
    QVERIFY(AccountDao::findAll().isEmpty());
}

void TestAccountService::removeAccount_failedDeleteAnnouncesNothing()
{
    EventRecorder recorder;
    AccountService service;
    service.addAccount(QStringLiteral("a@example.com"), QStringLiteral("imap"), QString(), QString());
    const int id = storedId(QStringLiteral("a@example.com"));
    Synchronizer *sync =
        SynchronizerProvider::instance()->createSynchronizer(QString::number(id), QStringLiteral("imap"));
    noteSignals(service, recorder);
    recorder.clear();

    // The trigger aborts each DELETE on the table, so the statement fails and the row stays, while
    // reading still works.
    QVERIFY(execSql(QStringLiteral("CREATE TEMP TRIGGER keep_accounts BEFORE DELETE ON Account "
                                   "BEGIN SELECT RAISE(ABORT, 'kept'); END")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to delete account:")));
    service.removeAccount(id);
    QVERIFY(execSql(QStringLiteral("DROP TRIGGER keep_accounts")));

    QVERIFY(recorder.log().isEmpty());
    // The very same synchronizer must still be registered: when the row cannot be deleted, the
    // account has to stay usable and not lose its synchronizer halfway.
    QCOMPARE(SynchronizerProvider::instance()->getSynchronizer(QString::number(id)), sync);
    QCOMPARE(AccountDao::findAll().size(), 1);
}

void TestAccountService::updateAccount()
{
    EventRecorder recorder;
    AccountService service;
    service.addAccount(QStringLiteral("a@example.com"), QStringLiteral("imap"), QString(), QString());
    std::unique_ptr<Account> account(AccountDao::findByEmail(QStringLiteral("a@example.com")));
    QVERIFY(account);
    noteSignals(service, recorder);
    recorder.clear();

    // The change is made on a copy in memory; it reaches the table only through updateAccount().
    account->setDisplayName(QStringLiteral("Ana"));
    QTest::ignoreMessage(QtDebugMsg, "[AccountService] Account updated: \"a@example.com\"");
    service.updateAccount(*account);
    QCOMPARE(recorder.log(), QStringList{"signal accountListChanged"}); // no event
    // Reads a new object from the store, since the one passed in would show "Ana" even if nothing
    // had been written.
    std::unique_ptr<Account> reread(AccountDao::findById(account->id()));
    QCOMPARE(reread->displayName(), QStringLiteral("Ana"));

    // Second half: the same call with a database that refuses updates must stay silent, without
    // accountListChanged.
    recorder.clear();
    QVERIFY(execSql(QStringLiteral("CREATE TEMP TRIGGER freeze BEFORE UPDATE ON Account "
                                   "BEGIN SELECT RAISE(ABORT, 'frozen'); END")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to update account:")));
    account->setDisplayName(QStringLiteral("Otra"));
    service.updateAccount(*account);
    QVERIFY(execSql(QStringLiteral("DROP TRIGGER freeze")));
    QVERIFY(recorder.log().isEmpty());
}

void TestAccountService::startAuthentication_imapStoresAtOnce()
{
    EventRecorder recorder;
    AccountService service;
    noteSignals(service, recorder);
    // Needs no browser and no waiting: the account is stored and announced before the call
    // returns, so the checks can follow directly.
    service.startAuthentication(QStringLiteral("imap@example.com"), QStringLiteral("imap"));

    QCOMPARE(recorder.log(), (QStringList{"AccountAdded imap@example.com",
                                          "signal accountAdded 0 imap@example.com",
                                          "signal accountListChanged"}));
    const QList<Account> accounts = AccountDao::findAll();
    QCOMPARE(accounts.size(), 1);
    QCOMPARE(accounts.first().email(), QStringLiteral("imap@example.com"));
    QCOMPARE(accounts.first().type(), AccountType::Imap);
    // There was no sign-in, so no tokens exist and both fields are stored empty.
    QVERIFY(accounts.first().accessToken().isEmpty());
    QVERIFY(accounts.first().refreshToken().isEmpty());
}

void TestAccountService::startAuthentication_unknownProvider()
{
    EventRecorder recorder;
    AccountService service;
    noteSignals(service, recorder);
    QTest::ignoreMessage(QtWarningMsg, "[AccountService] Unknown provider: \"yahoo\"");
    service.startAuthentication(QStringLiteral("y@example.com"), QStringLiteral("yahoo"));
    // Authenticators are children of the service, so an empty child list shows that no attempt was
    // begun for the unknown provider.
    QVERIFY(service.findChildren<Authenticator *>().isEmpty());
    QVERIFY(recorder.log().isEmpty());
    QVERIFY(browser.opened.isEmpty());
}

void TestAccountService::startAuthentication_outlookSignIn()
{
    // The answer has to be in place before the sign-in starts, because the token request follows
    // the redirect without a further step by the test.
    tokenServer->reply(200, R"({"access_token":"AT-ms","refresh_token":"RT-ms","expires_in":3600})");
    EventRecorder recorder;
    AccountService service;
    noteSignals(service, recorder);
    // Set up before the sign-in begins, so the signal cannot slip past between the call and the
    // wait.
    QSignalSpy added(&service, &AccountService::accountAdded);
    QNetworkAccessManager network;

    service.startAuthentication(QStringLiteral("luis@example.com"), QStringLiteral("outlook"));
    // The authorize URL is opened during startAuthentication() itself, so it can be read here
    // without waiting.
    QCOMPARE(browser.opened.size(), 1);
    redirectBack(network, browser.opened.first(), QStringLiteral("CODE-1"));
    // Redirect and token exchange travel over local sockets and need a running event loop. wait()
    // provides it and returns as soon as the signal arrives, or false after ten seconds.
    QVERIFY(added.wait(10000));

    QCOMPARE(tokenServer->requests().size(), 1);
    // The path tells the two providers apart: /ms/token is the address init() set for Outlook,
    // /google/token the one for Gmail.
    QCOMPARE(tokenServer->requests().first().path(), QStringLiteral("/ms/token"));
    QCOMPARE(recorder.log(), (QStringList{"AccountAdded luis@example.com",
                                          "signal accountAdded 0 luis@example.com",
                                          "signal accountListChanged"}));
    const QList<Account> accounts = AccountDao::findAll();
    QCOMPARE(accounts.size(), 1);
    const Account stored = accounts.first();
    QCOMPARE(stored.type(), AccountType::Outlook);
    QCOMPARE(stored.displayName(), QStringLiteral("luis@example.com"));
    QCOMPARE(stored.accessToken(), QStringLiteral("AT-ms"));
    QCOMPARE(stored.refreshToken(), QStringLiteral("RT-ms"));
    QVERIFY(!stored.tokenExpires().isValid()); // the expiry is not carried over
}

void TestAccountService::startAuthentication_newAttemptEndsEarlierOne()
{
    // One prepared answer is enough, since only the second attempt gets as far as asking for a
    // token.
    tokenServer->reply(200, R"({"access_token":"AT-g2","refresh_token":"RT-g2","expires_in":3600})");
    EventRecorder recorder;
    AccountService service;
    noteSignals(service, recorder);
    QSignalSpy added(&service, &AccountService::accountAdded);
    QNetworkAccessManager network;
    LogRecorder log;

    service.startAuthentication(QStringLiteral("first@example.com"), QStringLiteral("gmail"));
    QCOMPARE(service.findChildren<GmailAuthenticator *>().size(), 1);
    // The QPointer allows the attempt to be used while it lives and shows later that it has been
    // destroyed.
    QPointer<Authenticator> first = service.findChildren<GmailAuthenticator *>().first();
    // The running attempt holds the port, so the second one can listen only if the first lets go
    // of it before it is deleted.
    QVERIFY(!port8080IsFree());

    // The retry can listen: no "Authentication failed" warning is written.
    service.startAuthentication(QStringLiteral("second@example.com"), QStringLiteral("gmail"));
    QCOMPARE(browser.opened.size(), 2);
    // The earlier attempt is stopped but still exists: its deletion waits for the event loop,
    // which has not run yet. That gap is what the next steps use.
    QVERIFY(first);

    // Whatever the earlier attempt still reports is no longer heard.
    Account late(0, QStringLiteral("first@example.com"), QString(), AccountType::Gmail,
                 QStringLiteral("AT-late"), QStringLiteral("RT-late"), QDateTime());
    // Signals are public in Qt, so the test can emit them in place of the object. If the service
    // were still connected, the first would store an account and the second would write a warning.
    emit first->authenticationCompleted(late);
    emit first->authenticationFailed(QStringLiteral("late failure"));
    QVERIFY(recorder.log().isEmpty());
    QVERIFY(!log.contains(QStringLiteral("[AccountService] Authentication failed")));
    // Only now does the event loop run, and the pending deletion takes place.
    QTRY_VERIFY(first.isNull());

    // last() is the URL of the second attempt. Its state belongs to the attempt now listening; the
    // first URL would carry the state of the one that has ended.
    redirectBack(network, browser.opened.last(), QStringLiteral("CODE-2"));
    QVERIFY(added.wait(10000));
    const QList<Account> accounts = AccountDao::findAll();
    // A single row with the second address and its token shows that neither the earlier attempt
    // nor the late signal stored anything.
    QCOMPARE(accounts.size(), 1);
    QCOMPARE(accounts.first().email(), QStringLiteral("second@example.com"));
    QCOMPARE(accounts.first().type(), AccountType::Gmail);
    QCOMPARE(accounts.first().accessToken(), QStringLiteral("AT-g2"));
}

void TestAccountService::cancelAuthentication_freesPort()
{
    AccountService service;
    service.cancelAuthentication(); // nothing running: harmless
    service.startAuthentication(QStringLiteral("first@example.com"), QStringLiteral("gmail"));
    // value(0) gives null for an empty list, where first() would be undefined, so a missing
    // authenticator shows up as a failed check and not as a crash.
    QPointer<Authenticator> attempt = service.findChildren<GmailAuthenticator *>().value(0);
    QVERIFY(attempt);
    QVERIFY(!port8080IsFree());

    service.cancelAuthentication();
    // Checked without running the event loop: the port must be free by the time
    // cancelAuthentication() returns, so that a new attempt can start at once. The object itself
    // may go later, as the next check allows.
    QVERIFY(port8080IsFree());
    QTRY_VERIFY(attempt.isNull());
    // The attempt was cancelled before any redirect, so no code was exchanged for a token.
    QVERIFY(tokenServer->requests().isEmpty());
}

QTEST_MAIN(TestAccountService)
#include "tst_accountservice.moc"
