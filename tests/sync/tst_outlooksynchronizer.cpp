#include "sync/outlooksynchronizer.h"

#include "auth/providerconfig.h"
#include "auth/tokenlifetime.h"
#include "support/clockspan.h"
#include "support/eventrecorder.h"
#include "support/fakehttpserver.h"
#include "support/faultyreplies.h"
#include "support/idtable.h"
#include "support/logrecorder.h"

#include <QPointer>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace OrvaloMail::Events;

namespace {

const QString EMAIL = QStringLiteral("luis@example.com");
const QString TOKEN = QStringLiteral("AT-outlook-old");
// The plus, slash, blank, ampersand and equals signs in this and the next two values need
// percent-encoding in a form body, so a skipped or doubled encoding shows up as a different body.
const QString REFRESH = QStringLiteral("R1+old/secret");
const QString CLIENT_ID = QStringLiteral("sync id+1");
const QString CLIENT_SECRET = QStringLiteral("s&c=r t+");
// Used twice: init() builds the configured token URL from it, and syncFolder_order() expects it as
// the target of the refresh request.
const QByteArray TOKEN_PATH = "/common/oauth2/v2.0/token";

// The expiry decides what the token gate does. A time ahead of now lets a call pass with the
// stored access token, while a past or invalid time makes it refresh first.
Account outlookAccount(const QDateTime &expires, const QString &refresh = REFRESH)
{
    return Account(8, EMAIL, EMAIL, AccountType::Outlook, TOKEN, refresh, expires);
}

Account validAccount()
{
    return outlookAccount(QDateTime::currentDateTimeUtc().addSecs(3600));
}

Account expiredAccount()
{
    return outlookAccount(QDateTime::currentDateTimeUtc().addSecs(-60));
}

// The expected form body, byte for byte and with its fields in this order. The fixed values are
// encoded by hand, so that the check does not lean on the encoder under test: "sync id+1" becomes
// sync%20id%2B1 and "s&c=r t+" becomes s%26c%3Dr%20t%2B. Only the refresh token varies between
// tests.
QByteArray refreshBody(const QString &refreshToken)
{
    return "client_id=sync%20id%2B1&scope=Mail.Read%20Mail.ReadWrite%20Mail.Send%20offline_access"
           "&refresh_token="
        + QUrl::toPercentEncoding(refreshToken)
        + "&grant_type=refresh_token&client_secret=s%26c%3Dr%20t%2B";
}

// Lets a test wait for a silent token endpoint without waiting thirty seconds.
class QuickOutlook : public OutlookSynchronizer
{
public:
    explicit QuickOutlook(int timeoutMs) { refreshTimeoutMs = timeoutMs; }
};

// Bounds of both roads, the Graph calls and the token refresh, small enough to cross.
class BoundedOutlook : public OutlookSynchronizer
{
public:
    // Both roads get the same two limits, so one table of faulty replies can serve the Graph test
    // and the refresh test.
    BoundedOutlook(int timeoutMs, qint64 maxBytes)
    {
        apiTimeoutMs = timeoutMs;
        maxApiReplyBytes = maxBytes;
        refreshTimeoutMs = timeoutMs;
        maxTokenReplyBytes = maxBytes;
    }
};

// Reaches the account copy that the token gate reads.
class ExpiringOutlook : public OutlookSynchronizer
{
public:
    QDateTime gateExpiry() const { return account.tokenExpires(); }
    // Only the expiry changes. The next gated call therefore refreshes with whatever refresh token
    // the previous reply left in the account.
    void expireToken() { account.setTokenExpires(QDateTime::currentDateTimeUtc().addSecs(-1)); }
};

// Writes the synchronizer's signals into the log that also receives the published events, so that
// a single list comparison fixes the order of both. The "signal " prefix tells them apart. The
// recorder is the context object of each connection, which ends the connection when the recorder
// is destroyed and keeps the captured reference from outliving it.
void noteSignals(OutlookSynchronizer &sync, EventRecorder &recorder)
{
    QObject::connect(&sync, &OutlookSynchronizer::folderSyncStarted, &recorder,
                     [&recorder](const QString &id) { recorder.note("signal folderSyncStarted " + id); });
    QObject::connect(&sync, &OutlookSynchronizer::folderSyncFinished, &recorder,
                     [&recorder](const QString &id, bool ok) {
                         // The bool is formatted as a number, so a successful sync of folder 2
                         // reads "signal folderSyncFinished 2 1".
                         recorder.note(QStringLiteral("signal folderSyncFinished %1 %2").arg(id).arg(ok));
                     });
    QObject::connect(&sync, &OutlookSynchronizer::mailItemAdded, &recorder, [&recorder](const MailItem &item) {
        recorder.note(QStringLiteral("signal mailItemAdded %1").arg(item.id()));
    });
    QObject::connect(&sync, &OutlookSynchronizer::mailItemUpdated, &recorder, [&recorder](const MailItem &item) {
        recorder.note(QStringLiteral("signal mailItemUpdated %1").arg(item.id()));
    });
    QObject::connect(&sync, &OutlookSynchronizer::mailItemRemoved, &recorder,
                     [&recorder](const QString &uid) { recorder.note("signal mailItemRemoved " + uid); });
    QObject::connect(&sync, &OutlookSynchronizer::errorOccurred, &recorder,
                     [&recorder](const QString &message) { recorder.note("signal errorOccurred " + message); });
}

} // namespace

// init() and cleanup() run around each test function and, in data-driven tests, around each row.
// Request counts therefore start from zero every time, and the exact sizes compared in the tests
// rely on that.
class TestOutlookSynchronizer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initialize_data();
    void initialize();
    void getFolders_isTheFolderTable();
    void syncFolder_order();
    void operations_order();
    void gate_failsWithoutRefreshToken_data();
    void gate_failsWithoutRefreshToken();
    void refresh_success_data();
    void refresh_success();
    void refresh_failure_data();
    void refresh_failure();
    void refresh_silentServer_endsAtTimeout();
    void refresh_failedOncePerRun();
    void refresh_synchronizerDeletedWhileWaiting();
    void refresh_graphReplyWhileWaiting();
    void ids_refusedBeforeAnyRequest_data();
    void ids_refusedBeforeAnyRequest();
    void graphReply_data();
    void graphReply();
    void graphRedirect_toOtherOriginIsNotFollowed();
    void graphReplyBeyondBounds_data();
    void graphReplyBeyondBounds();
    void refreshReplyBeyondBounds_data();
    void refreshReplyBeyondBounds();

private:
    // Held by pointer so that init() can put a new server in place, without the scripted replies
    // or recorded requests of the previous row.
    std::unique_ptr<FakeHttpServer> graph;
    std::unique_ptr<FakeHttpServer> token;
};

// ProviderConfig is one shared instance and keeps its values between tests. The URLs have to be
// written again once the new servers exist, or requests would still go to the addresses of the
// previous pair.
void TestOutlookSynchronizer::init()
{
    graph = std::make_unique<FakeHttpServer>();
    token = std::make_unique<FakeHttpServer>();
    ProviderConfig &config = ProviderConfig::instance();
    QVERIFY(config.set(ProviderConfig::Key::GraphApiBaseUrl, graph->url().toString()));
    QVERIFY(config.set(ProviderConfig::Key::OutlookTokenUrl,
                       token->url(QString::fromLatin1(TOKEN_PATH)).toString()));
    QVERIFY(config.set(ProviderConfig::Key::OutlookSyncClientId, CLIENT_ID));
    QVERIFY(config.set(ProviderConfig::Key::OutlookSyncClientSecret, CLIENT_SECRET));
}

// Ends both servers. Their URLs stay in the configuration until the next init() overwrites them.
void TestOutlookSynchronizer::cleanup()
{
    graph.reset();
    token.reset();
}

void TestOutlookSynchronizer::initialize_data()
{
    QTest::addColumn<QString>("accessToken");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("with token") << TOKEN << true;
    QTest::newRow("without token") << QString() << false;
}

void TestOutlookSynchronizer::initialize()
{
    QFETCH(QString, accessToken);
    QFETCH(bool, accepted);
    EventRecorder recorder;
    OutlookSynchronizer sync;
    Account account = validAccount();
    account.setAccessToken(accessToken);
    if (accepted)
        QTest::ignoreMessage(QtDebugMsg, "Outlook Synchronizer initialized for account: \"luis@example.com\"");
    else
        QTest::ignoreMessage(QtWarningMsg, "Outlook account has no access token");
    QCOMPARE(sync.initialize(account), accepted);
    QCOMPARE(recorder.log(), accepted ? QStringList{QStringLiteral("AccountConnected 8 outlook")} : QStringList{});
    // Holds for both rows: the account is bound even when initialize() returns false for want of
    // an access token.
    QCOMPARE(sync.getFolders().first().accountId(), 8);
}

void TestOutlookSynchronizer::getFolders_isTheFolderTable()
{
    OutlookSynchronizer sync;
    sync.initialize(validAccount());
    ClockSpan call;
    const QList<Folder> folders = sync.getFolders();
    call.end();
    const QStringList names{"Inbox", "Drafts", "Sent Items", "Trash"};
    const QStringList remote{"Inbox", "Drafts", "SentMail", "DeletedItems"};
    QCOMPARE(folders.size(), 4);
    for (int i = 0; i < folders.size(); ++i) {
        const Folder &f = folders[i];
        QCOMPARE(f.id(), i + 1);
        QCOMPARE(f.accountId(), 8);
        QCOMPARE(f.name(), names[i]);
        QCOMPARE(f.parentFolderId(), remote[i]);
        QCOMPARE(f.isInbox(), i == 0);
        QCOMPARE(f.isDrafts(), i == 1);
        QCOMPARE(f.isSent(), i == 2);
        QCOMPARE(f.isTrash(), i == 3);
        QCOMPARE(f.unreadCount(), 0);
        QVERIFY(call.holds(f.lastSynced()));
    }
}

void TestOutlookSynchronizer::syncFolder_order()
{
    token->reply(200, R"({"access_token":"AT-new","expires_in":3600})");
    graph->reply(200, "{\"value\":[]}");
    EventRecorder recorder;
    OutlookSynchronizer sync;
    sync.initialize(expiredAccount());
    recorder.clear();
    noteSignals(sync, recorder);
    connect(token.get(), &FakeHttpServer::requestReceived, &recorder, [&recorder] { recorder.note("token request"); });

    Folder folder(2, 8, QStringLiteral("Drafts"), QStringLiteral("Drafts"), false, false, true,
                  false, 0, QDateTime());
    QTest::ignoreMessage(QtDebugMsg, "Outlook access token refreshed successfully, expires in 3600 seconds");
    QTest::ignoreMessage(QtDebugMsg, "Starting Outlook sync for folder: \"Drafts\"");
    QTest::ignoreMessage(QtDebugMsg, "Fetching mail items for folder: \"2\"");
    ClockSpan call;
    QVERIFY(sync.syncFolder(folder));
    call.end();

    QCOMPARE(recorder.log(),
             (QStringList{"token request", "SyncStarted 8 2", "signal folderSyncStarted 2",
                          "signal mailItemAdded 1", "MailItemAdded 1 Reunión de proyecto",
                          "signal mailItemAdded 2", "MailItemAdded 2 Entrega de documentación",
                          "signal folderSyncFinished 2 1", "SyncFinished 8 2 1"}));
    const MailItem first = recorder.added[0].item;
    const MailItem second = recorder.added[1].item;
    QCOMPARE(first.folderId(), 2);
    QCOMPARE(first.recipient(), EMAIL);
    QVERIFY(!first.isRead() && !first.isFlagged());
    QVERIFY(second.isRead() && !second.isFlagged());
    QVERIFY(call.holds(first.date().addSecs(3600)));
    QVERIFY(call.holds(second.date().addSecs(7200)));

    const FakeHttpServer::Request refresh = token->requests().first();
    QCOMPARE(refresh.method, QByteArray("POST"));
    QCOMPARE(refresh.target, TOKEN_PATH);
    QCOMPARE(refresh.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QVERIFY(!refresh.headers.contains("authorization"));
    QCOMPARE(refresh.body, refreshBody(REFRESH));
    QCOMPARE(refresh.form().value(QStringLiteral("client_secret")), CLIENT_SECRET);

    QTRY_COMPARE(graph->requests().size(), 1);
    const FakeHttpServer::Request fetch = graph->requests().first();
    QCOMPARE(fetch.method, QByteArray("GET"));
    QCOMPARE(fetch.target, QByteArray("/v1.0/me/mailFolders/2/messages?$top=50&$orderby=receivedDateTime%20DESC"));
    QCOMPARE(fetch.header("Authorization"), QByteArray("Bearer AT-new"));
    QCOMPARE(fetch.header("Content-Type"), QByteArray("application/json"));
}

// With a valid token the gate lets the three calls through without a refresh. Each emits its
// signal before it publishes its event. Ids that are not numbers become 0 in the events, as "x12"
// does for the item and "abc" for the folder, while the removed item's id stays the text "42".
void TestOutlookSynchronizer::operations_order()
{
    EventRecorder recorder;
    OutlookSynchronizer sync;
    sync.initialize(validAccount());
    recorder.clear();
    noteSignals(sync, recorder);

    MailItem item(31, 4, QStringLiteral("Acta"), EMAIL, QStringLiteral("b@example.com"),
                  QDateTime::currentDateTime(), true, true, {}, QString(), 0, QString());
    QTest::ignoreMessage(QtDebugMsg, "Appending mail item to folder: \"1\"");
    QVERIFY(sync.appendMailItem(QStringLiteral("1"), item));
    QTest::ignoreMessage(QtDebugMsg, "Updating mail item flags: \"x12\" read: false flagged: true");
    QVERIFY(sync.updateMailItemFlags(QStringLiteral("7"), QStringLiteral("x12"), false, true));
    QTest::ignoreMessage(QtDebugMsg, "Deleting mail item: \"42\" from folder: \"abc\"");
    QVERIFY(sync.deleteMailItem(QStringLiteral("abc"), QStringLiteral("42")));

    QCOMPARE(recorder.log(),
             (QStringList{"signal mailItemAdded 31", "MailItemAdded 31 Acta", "signal mailItemUpdated 0",
                          "MailItemUpdated 0 read,flagged", "signal mailItemRemoved 42",
                          "MailItemRemoved 42 0"}));
    // An appended item keeps its own folder id 4 although the call names folder 1. An update has
    // only the ids of the call to go by, so its event carries folder 7.
    QCOMPARE(recorder.added.first().item.folderId(), 4);
    QCOMPARE(recorder.updated.first().item.folderId(), 7);
    QVERIFY(!recorder.updated.first().item.isRead());
    QVERIFY(recorder.updated.first().item.isFlagged());
    QVERIFY(token->requests().isEmpty());
}

void TestOutlookSynchronizer::gate_failsWithoutRefreshToken_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("warning");
    QTest::newRow("syncFolder") << "syncFolder" << "Failed to refresh token for Outlook sync";
    QTest::newRow("fetchMailItems") << "fetchMailItems" << "Failed to refresh token for fetching mail items";
    QTest::newRow("appendMailItem") << "appendMailItem" << "Failed to refresh token for appending mail item";
    QTest::newRow("updateMailItemFlags") << "updateMailItemFlags"
                                         << "Failed to refresh token for updating mail item flags";
    QTest::newRow("deleteMailItem") << "deleteMailItem" << "Failed to refresh token for deleting mail item";
}

// An account without a refresh token cannot pass the gate once its token counts as expired, which
// an invalid expiry does. Each gated operation must then fail without sending, publishing or
// waiting for anything.
void TestOutlookSynchronizer::gate_failsWithoutRefreshToken()
{
    QFETCH(QString, operation);
    QFETCH(QString, warning);

    EventRecorder recorder;
    OutlookSynchronizer sync;
    QSignalSpy errors(&sync, &OutlookSynchronizer::errorOccurred);
    sync.initialize(outlookAccount(QDateTime(), QString()));
    recorder.clear();

    // Two warnings come from one failure: the refresh names the cause, then the operation names
    // what it had to give up.
    QTest::ignoreMessage(QtWarningMsg, "No refresh token available for Outlook");
    QTest::ignoreMessage(QtWarningMsg, warning.toUtf8());
    bool result = true;
    if (operation == "syncFolder") {
        Folder folder;
        folder.setId(1);
        result = sync.syncFolder(folder);
    } else if (operation == "fetchMailItems") {
        // fetchMailItems() has no bool to return; an empty list is how it reports failure.
        result = !sync.fetchMailItems(QStringLiteral("1"), 0).isEmpty();
    } else if (operation == "appendMailItem") {
        result = sync.appendMailItem(QStringLiteral("1"), MailItem());
    } else if (operation == "updateMailItemFlags") {
        result = sync.updateMailItemFlags(QStringLiteral("1"), QStringLiteral("2"), true, true);
    } else {
        result = sync.deleteMailItem(QStringLiteral("1"), QStringLiteral("2"));
    }
    QVERIFY(!result);
    QVERIFY(recorder.log().isEmpty());
    // Only syncFolder() passes the failure on as errorOccurred. The other operations leave it at
    // the warning and their return value.
    QCOMPARE(errors.size(), operation == "syncFolder" ? 1 : 0);
    if (!errors.isEmpty())
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Failed to refresh authentication token"));
    QVERIFY(token->requests().isEmpty()); // the refresh waits for its reply, so none went out

    // Nor did a Graph request: a later one is the first the server sees.
    sync.initialize(validAccount());
    sync.fetchMailItems(QStringLiteral("99"), 0);
    // Exactly one request, and for folder 99, proves that the failed call left no Graph request
    // queued: it would have arrived as well and raised the count.
    QTRY_COMPARE(graph->requests().size(), 1);
    QVERIFY(graph->requests().first().target.startsWith("/v1.0/me/mailFolders/99/"));
}

void TestOutlookSynchronizer::refresh_success_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("lifetime");             // seconds the refreshed token is trusted
    QTest::addColumn<QString>("nextRefreshToken"); // sent by the next refresh

    // The lifetime used when expires_in is present but unusable, as with -5, 0, 0.5 and 1e30. A
    // reply without expires_in gets 3600 seconds instead, and the text "3600" is read as the
    // number.
    const int shortLife = TokenLifetime::ShortSeconds;
    QTest::newRow("expires_in 3600")
        << QByteArray(R"({"access_token":"AT-new","expires_in":3600})") << 3600 << REFRESH;
    QTest::newRow("expires_in as text")
        << QByteArray(R"({"access_token":"AT-new","expires_in":"3600"})") << 3600 << REFRESH;
    QTest::newRow("expires_in negative")
        << QByteArray(R"({"access_token":"AT-new","expires_in":-5})") << shortLife << REFRESH;
    QTest::newRow("expires_in absurd")
        << QByteArray(R"({"access_token":"AT-new","expires_in":1e30})") << shortLife << REFRESH;
    QTest::newRow("only access_token: 3600 s, refresh token kept")
        << QByteArray(R"({"access_token":"AT-new"})") << 3600 << REFRESH;
    QTest::newRow("expires_in not whole")
        << QByteArray(R"({"access_token":"AT-new","expires_in":0.5})") << shortLife << REFRESH;
    QTest::newRow("expires_in zero is no \"expired now\"")
        << QByteArray(R"({"access_token":"AT-new","expires_in":0})") << shortLife << REFRESH;
    QTest::newRow("refresh_token not a string keeps the stored one")
        << QByteArray(R"({"access_token":"AT-new","expires_in":3600,"refresh_token":5})") << 3600 << REFRESH;
    QTest::newRow("refresh_token null keeps the stored one")
        << QByteArray(R"({"access_token":"AT-new","expires_in":3600,"refresh_token":null})") << 3600
        << REFRESH;
    QTest::newRow("new refresh_token replaces it")
        << QByteArray(R"({"access_token":"AT-new","expires_in":3600,"refresh_token":"R2"})") << 3600
        << QStringLiteral("R2");
}

// Follows one account copy through a refresh, a call that reuses the result and a second refresh
// after expiry. This shows both what the reply changed and what it left alone.
void TestOutlookSynchronizer::refresh_success()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, lifetime);
    QFETCH(QString, nextRefreshToken);

    // This one scripted reply also answers the second refresh further down.
    token->reply(200, reply);
    ExpiringOutlook sync;
    sync.initialize(expiredAccount());
    // Has to exist before the refresh, because the search for secrets at the end covers only what
    // was logged from here on.
    LogRecorder log;

    const QDateTime before = QDateTime::currentDateTimeUtc();
    // deleteMailItem() passes the gate but sends no Graph request, so the single request counted
    // later belongs to fetchMailItems().
    QVERIFY(sync.deleteMailItem(QStringLiteral("1"), QStringLiteral("2")));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    QCOMPARE(token->requests().size(), 1);
    QCOMPARE(token->requests().first().body, refreshBody(REFRESH));
    // The expiry is the moment of the refresh plus the lifetime, and that moment lies between
    // before and after. With 3600 seconds it must fall from before + 3600 to after + 3600, so no
    // guessed tolerance is needed.
    QVERIFY(sync.gateExpiry() >= before.addSecs(lifetime));
    QVERIFY(sync.gateExpiry() <= after.addSecs(lifetime));
    QVERIFY(log.contains(QStringLiteral("expires in %1 seconds").arg(lifetime)));

    // The next gated call uses the refreshed copy: no second exchange while the token is valid.
    QVERIFY(!sync.fetchMailItems(QStringLiteral("3"), 0).isEmpty());
    QCOMPARE(token->requests().size(), 1);
    QTRY_COMPARE(graph->requests().size(), 1);
    QCOMPARE(graph->requests().first().header("Authorization"), QByteArray("Bearer AT-new"));

    // Once it expires, the next refresh sends the refresh token the reply left in place.
    sync.expireToken();
    QVERIFY(sync.deleteMailItem(QStringLiteral("1"), QStringLiteral("2")));
    QCOMPARE(token->requests().size(), 2);
    // Expects "R2" only in the row whose reply brought a new string; a missing, null or numeric
    // refresh_token must leave the old one in use.
    QCOMPARE(token->requests()[1].body, refreshBody(nextRefreshToken));

    // Neither the old and new access tokens nor the refresh token and client secret may show up in
    // the log.
    for (const QString &secret : {REFRESH, QStringLiteral("AT-new"), CLIENT_SECRET, TOKEN})
        QVERIFY2(!log.contains(secret), qPrintable(secret));
}

// The warnings fall into three stages: the request failed, the body is not JSON, or the JSON has
// no access_token that is a non-empty string. A 204 counts as success, so its empty body fails
// only at parsing, while an array parses and fails at the last stage. Status -1 tells the test to
// close the connection instead of answering.
void TestOutlookSynchronizer::refresh_failure_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("warning"); // regular expression

    QTest::newRow("HTTP 400") << 400 << QByteArray(R"({"error":"invalid_grant"})")
                              << "^Outlook token refresh failed: \".+\"$";
    QTest::newRow("HTTP 500") << 500 << QByteArray() << "^Outlook token refresh failed: \".+\"$";
    QTest::newRow("hang-up without answer") << -1 << QByteArray() << "^Outlook token refresh failed: \".+\"$";
    QTest::newRow("HTTP 204, no content") << 204 << QByteArray()
                                          << "^Failed to parse Outlook token response: \".+\"$";
    QTest::newRow("garbage") << 200 << QByteArray("<<>>") << "^Failed to parse Outlook token response: \".+\"$";
    QTest::newRow("empty body") << 200 << QByteArray() << "^Failed to parse Outlook token response: \".+\"$";
    QTest::newRow("array") << 200 << QByteArray(R"(["access_token"])")
                           << "^No access_token in Outlook token response$";
    QTest::newRow("no access_token") << 200 << QByteArray(R"({"refresh_token":"R9"})")
                                     << "^No access_token in Outlook token response$";
    QTest::newRow("access_token empty") << 200 << QByteArray(R"({"access_token":"","refresh_token":"R9"})")
                                        << "^No access_token in Outlook token response$";
    QTest::newRow("access_token a number") << 200 << QByteArray(R"({"access_token":7,"refresh_token":"R9"})")
                                           << "^No access_token in Outlook token response$";
}

void TestOutlookSynchronizer::refresh_failure()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, warning);

    if (status < 0) {
        // The network layer sends the request once more on a fresh connection.
        token->replyByClosing();
        token->replyByClosing();
    } else {
        token->reply(status, body);
    }
    // Queued behind the failure, so that it answers the second syncFolder() call.
    token->reply(200, R"({"access_token":"AT-second","expires_in":3600})");
    EventRecorder recorder;
    OutlookSynchronizer sync;
    sync.initialize(expiredAccount());
    recorder.clear();
    // Created before the failing call and checked before the retry, so it must hold exactly the
    // one error of the first sync.
    QSignalSpy errors(&sync, &OutlookSynchronizer::errorOccurred);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QTest::ignoreMessage(QtWarningMsg, "Failed to refresh token for Outlook sync");
    Folder folder;
    folder.setId(1);
    QVERIFY(!sync.syncFolder(folder));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Failed to refresh authentication token"));
    // The gate failed before SyncStarted, so observers hear of no sync at all.
    QVERIFY(recorder.log().isEmpty());

    // The failure kept the old tokens: the retry sends the old refresh token.
    QVERIFY(sync.syncFolder(folder));
    const int sent = token->requests().size();
    // A hang-up uses up two requests, the first and its repeat by the network layer, which makes
    // the retry the third. In the other rows the retry is the second.
    QCOMPARE(sent, status < 0 ? 3 : 2);
    QCOMPARE(token->requests()[sent - 1].body, refreshBody(REFRESH));
    QTRY_COMPARE(graph->requests().size(), 1);
    QCOMPARE(graph->requests().first().header("Authorization"), QByteArray("Bearer AT-second"));
}

void TestOutlookSynchronizer::refresh_silentServer_endsAtTimeout()
{
    token->replySilently();
    QuickOutlook sync(300);
    sync.initialize(expiredAccount());
    // Ended by the call's own 300 ms bound, whichever of its two clocks ran out first.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^Outlook token refresh failed: \"No (complete reply within|data "
                                           "received for) 300 ms\"$")));
    QTest::ignoreMessage(QtWarningMsg, "Failed to refresh token for fetching mail items");
    QVERIFY(sync.fetchMailItems(QStringLiteral("1"), 0).isEmpty());
    QCOMPARE(token->requests().size(), 1);
}

// The refresh waits inside syncFolder() while events go on running, so the synchronizer can be
// destroyed before its own call has returned. The call must then come back with false and emit or
// publish nothing more.
void TestOutlookSynchronizer::refresh_synchronizerDeletedWhileWaiting()
{
    token->replySilently();
    EventRecorder recorder;
    // QPointer turns null when the object is destroyed, which lets the test confirm below that the
    // deletion took place during the call. The deletion itself goes through a queued connection,
    // so it runs from the event loop and not in the middle of the server's signal.
    QPointer<OutlookSynchronizer> sync = new OutlookSynchronizer;
    sync->initialize(expiredAccount());
    recorder.clear();
    QSignalSpy errors(sync.data(), &OutlookSynchronizer::errorOccurred);
    // Deleted from inside the nested wait, as an account removal would.
    connect(token.get(), &FakeHttpServer::requestReceived, sync.data(), [&sync] { delete sync.data(); },
            Qt::QueuedConnection);

    QTest::ignoreMessage(QtWarningMsg,
                         "Outlook token refresh failed: \"synchronizer removed while waiting\"");
    Folder folder;
    folder.setId(1);
    // The object is already gone when this returns, so after its wait syncFolder() cannot use any
    // member. The recorder and the spy outlive it and can still be read.
    QVERIFY(!sync->syncFolder(folder));
    QVERIFY(sync.isNull());
    QCOMPARE(errors.size(), 0);
    QVERIFY(recorder.log().isEmpty());
}

// Checks that a Graph reply arriving during a token wait goes to the Graph handler, and the token
// reply to the refresh. The first call refreshes to AT-1 and leaves a Graph request pending. The
// token is then expired, and deleteMailItem() waits for AT-2 while the Graph exchange takes place.
void TestOutlookSynchronizer::refresh_graphReplyWhileWaiting()
{
    // First refresh answers at once; the second one is slow.
    token->reply(200, R"({"access_token":"AT-1","expires_in":3600})");
    FakeHttpServer::Reply slow;
    slow.body = R"({"access_token":"AT-2","expires_in":3600})";
    // Leaves time for the whole Graph exchange inside the second wait.
    slow.delayMs = 1500;
    token->reply(slow);
    // Valid JSON but not an object, so the Graph handler answers with a warning and an error text
    // that the refresh would not produce.
    graph->reply(200, "[1]");

    ExpiringOutlook sync;
    sync.initialize(expiredAccount());
    QSignalSpy errors(&sync, &OutlookSynchronizer::errorOccurred);
    LogRecorder log;

    sync.fetchMailItems(QStringLiteral("1"), 0); // its Graph request goes out during the next wait
    sync.expireToken();
    QTest::ignoreMessage(QtWarningMsg, "Graph API response is not an object");
    QVERIFY(sync.deleteMailItem(QStringLiteral("1"), QStringLiteral("2")));
    // A plain comparison is enough here: the Graph request and its error belong to the wait inside
    // deleteMailItem(), which is over by now.
    QCOMPARE(graph->requests().size(), 1);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().toString(), QStringLiteral("Invalid server response"));
    // The token replies never reached the Graph handler.
    QVERIFY(!log.contains(QStringLiteral("Graph API response received successfully")));
    QCOMPARE(token->requests().size(), 2);
}

void TestOutlookSynchronizer::refresh_failedOncePerRun()
{
    token->replySilently();
    const int timeoutMs = 500;
    QuickOutlook sync(timeoutMs);
    sync.initialize(expiredAccount());
    EventRecorder recorder;
    const QRegularExpression refreshFailed(
        QStringLiteral("^Outlook token refresh failed: \"No (complete reply within|data received for) %1 ms\"$")
            .arg(timeoutMs));
    Folder folder;
    folder.setId(1);

    for (int run = 1; run <= 2; ++run) {
        QTest::ignoreMessage(QtWarningMsg, refreshFailed);
        for (int i = 0; i < 3; ++i)
            QTest::ignoreMessage(QtWarningMsg, "Failed to refresh token for Outlook sync");
        QTest::ignoreMessage(QtWarningMsg, "Failed to refresh token for fetching mail items");
        QTest::ignoreMessage(QtWarningMsg, "Failed to refresh token for deleting mail item");
        {
            const Synchronizer::Run scope(&sync);
            for (int i = 0; i < 3; ++i)
                QVERIFY(!sync.syncFolder(folder));
            QVERIFY(sync.fetchMailItems(QStringLiteral("1"), 0).isEmpty());
            QVERIFY(!sync.deleteMailItem(QStringLiteral("1"), QStringLiteral("2")));
        }
        // One wait for the whole run, not one per call (each wait is for a request of its
        // own); the next run tries once more.
        QCOMPARE(token->requests().size(), run);
    }
    QVERIFY(recorder.log().isEmpty());
    QVERIFY(graph->requests().isEmpty());

    // Outside a run nothing is remembered: every gated call asks again.
    token->clearReplies();
    token->reply(200, R"({"access_token":"AT-new","expires_in":3600})");
    QVERIFY(sync.deleteMailItem(QStringLiteral("1"), QStringLiteral("2")));
    QCOMPARE(token->requests().size(), 3);
}

void TestOutlookSynchronizer::ids_refusedBeforeAnyRequest_data()
{
    IdTable::addRows({"fetchMailItems", "appendMailItem", "updateMailItemFlags", "deleteMailItem"});
    // The id holds path steps, a query and a fragment mark, which would change the request URL if
    // they were pasted into it. The item id is empty because fetching needs none, and the fourth
    // column is the text the warning must name.
    QTest::newRow("fetchMailItems, folder id climbing out with a query")
        << "fetchMailItems" << "../../users/x/messages?$top=999#" << QString()
        << "../../users/x/messages?$top=999#" << true;
}

// The id check has to come before the token gate. The account is expired on purpose: a refused id
// that still reached the gate would show up as a token request.
void TestOutlookSynchronizer::ids_refusedBeforeAnyRequest()
{
    QFETCH(QString, operation);
    QFETCH(QString, folderId);
    QFETCH(QString, itemId);
    QFETCH(QString, refused);
    QFETCH(bool, isRefused);

    token->reply(200, R"({"access_token":"AT-new","expires_in":3600})");
    graph->reply(200, "{}");
    EventRecorder recorder;
    OutlookSynchronizer sync;
    sync.initialize(expiredAccount()); // a call that reaches the gate posts a refresh first
    recorder.clear();
    QSignalSpy errors(&sync, &OutlookSynchronizer::errorOccurred);

    if (isRefused)
        QTest::ignoreMessage(QtWarningMsg, IdTable::refusal(operation, refused).constData());
    // The result has to be the opposite of isRefused, so each row checks acceptance as well as
    // refusal.
    QCOMPARE(IdTable::call(sync, operation, folderId, itemId), !isRefused);

    if (isRefused) {
        QVERIFY(recorder.log().isEmpty());
        QVERIFY(token->requests().isEmpty());
        // Nor did a Graph request go out: a later one is the first the server sees.
        sync.fetchMailItems(QStringLiteral("marker"), 0);
        QTRY_COMPARE(graph->requests().size(), 1);
        QVERIFY(graph->requests().first().target.startsWith("/v1.0/me/mailFolders/marker/messages?"));
    } else if (operation == QLatin1String("fetchMailItems")) {
        QCOMPARE(token->requests().size(), 1);
        QTRY_COMPARE(graph->requests().size(), 1);
        const QByteArray target = graph->requests().first().target;
        // Cuts off the query and compares the path alone. The id is accepted with its blanks,
        // which have to appear in the path as %20.
        QCOMPARE(target.left(target.indexOf('?')),
                 QByteArray("/v1.0/me/mailFolders/id%20with%20blanks%207/messages"));
    } else {
        QCOMPARE(token->requests().size(), 1);
        QCOMPARE(recorder.log().size(), 1);
        if (operation == QLatin1String("deleteMailItem"))
            QCOMPARE(recorder.removed.first().itemUid, IdTable::idWithBlanks());
    }
    // A refused id is reported through the warning and the return value, not through
    // errorOccurred.
    QCOMPARE(errors.size(), 0);
}

void TestOutlookSynchronizer::graphReply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("errorSignal"); // empty: none; "*": the reply's error text

    QTest::newRow("object") << 200 << QByteArray("{\"value\":[]}") << "" << "";
    QTest::newRow("garbage") << 200 << QByteArray("nope")
                             << "^Failed to parse Graph API response: \".+\"$" << "Failed to parse server response";
    QTest::newRow("empty") << 200 << QByteArray()
                           << "^Failed to parse Graph API response: \".+\"$" << "Failed to parse server response";
    QTest::newRow("array") << 200 << QByteArray("[]") << "^Graph API response is not an object$"
                           << "Invalid server response";
    // The body is a valid object, so it is the status alone that makes this reply an error.
    QTest::newRow("error status") << 503 << QByteArray("{}") << "^Graph API error: \".+\"$" << "*";
    QTest::newRow("hang-up without answer") << -1 << QByteArray() << "^Graph API error: \".+\"$" << "*";
}

// fetchMailItems() has returned by the time the Graph reply is handled, so the outcome shows only
// in errorOccurred and the log. The test waits for one or the other, depending on the row.
void TestOutlookSynchronizer::graphReply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, warning);
    QFETCH(QString, errorSignal);

    if (status < 0)
        graph->replyByClosing();
    else
        graph->reply(status, body);
    OutlookSynchronizer sync;
    sync.initialize(validAccount());
    QSignalSpy errors(&sync, &OutlookSynchronizer::errorOccurred);
    LogRecorder log;
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    sync.fetchMailItems(QStringLiteral("1"), 0);
    if (errorSignal.isEmpty()) {
        // Success emits no error to wait for, so the log line marks the moment when the reply has
        // been handled.
        QTRY_VERIFY(log.contains(QStringLiteral("Graph API response received successfully")));
        QCOMPARE(errors.size(), 0);
    } else {
        QTRY_COMPARE(errors.size(), 1);
        const QString text = errors.first().first().toString();
        // For a failed request the text comes from the network layer and is not fixed here. It
        // only has to be non-empty and to match what was logged.
        if (errorSignal == "*")
            QVERIFY(!text.isEmpty() && log.contains(text));
        else
            QCOMPARE(text, errorSignal);
    }
    // Whatever the outcome, the access token must not appear in the log.
    QVERIFY(!log.contains(TOKEN));
}

void TestOutlookSynchronizer::graphRedirect_toOtherOriginIsNotFollowed()
{
    // Two servers listening at the same time differ in address or port, so this one is another
    // origin for both configured servers.
    FakeHttpServer other;
    other.reply(200, "{}");
    FakeHttpServer::Reply moved;
    // A followed 307 repeats the request with the same method and body. For the refresh that would
    // post the refresh token and the client secret to the other server.
    moved.status = 307;
    moved.headers.append({"Location", other.url(QStringLiteral("/collect")).toEncoded()});
    graph->reply(moved);
    token->reply(moved);

    OutlookSynchronizer sync;
    sync.initialize(validAccount());
    QSignalSpy errors(&sync, &OutlookSynchronizer::errorOccurred);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Graph API error: ")));
    sync.fetchMailItems(QStringLiteral("1"), 0);
    QTRY_COMPARE(errors.size(), 1);

    // The token request follows no redirect at all.
    OutlookSynchronizer expired;
    expired.initialize(expiredAccount());
    QTest::ignoreMessage(QtWarningMsg, "Outlook token refresh failed: \"HTTP status 307\"");
    QTest::ignoreMessage(QtWarningMsg, "Failed to refresh token for deleting mail item");
    QVERIFY(!expired.deleteMailItem(QStringLiteral("1"), QStringLiteral("2")));
    // Checked at the end, so that it covers the Graph request as well as the token request.
    QVERIFY(other.requests().isEmpty());
}

void TestOutlookSynchronizer::graphReplyBeyondBounds_data()
{
    // The rows are made for a timeout of 600 ms and a limit of 65536 bytes. The BoundedOutlook in
    // the test has to be given the same two numbers, or a reply meant to cross a bound might stay
    // within it.
    FaultyReplies::addRows(600, 64 * 1024);
}

void TestOutlookSynchronizer::graphReplyBeyondBounds()
{
    QFETCH(FakeHttpServer::Reply, script);
    QFETCH(QString, error);

    graph->reply(script);
    BoundedOutlook sync(600, 64 * 1024);
    // A valid token keeps the refresh out of the way, so the bounds that apply are those of the
    // Graph call.
    sync.initialize(validAccount());
    FaultyReplies::expectApiCallFails(sync, QStringLiteral("Graph API"), error);
}

void TestOutlookSynchronizer::refreshReplyBeyondBounds_data()
{
    // The same rows as for Graph replies, and again tied to the numbers passed to BoundedOutlook
    // in the test.
    FaultyReplies::addRows(600, 64 * 1024);
}

void TestOutlookSynchronizer::refreshReplyBeyondBounds()
{
    QFETCH(FakeHttpServer::Reply, script);
    QFETCH(QString, error);

    token->reply(script);
    BoundedOutlook sync(600, 64 * 1024);
    sync.initialize(expiredAccount());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Outlook token refresh failed: \""
                                                          + FaultyReplies::reasonPattern(error) + "\"$"));
    QTest::ignoreMessage(QtWarningMsg, "Failed to refresh token for fetching mail items");
    // The wait inside the call is bounded as a whole, not only while the endpoint is silent:
    // the warning names the bound that ended it.
    QVERIFY(sync.fetchMailItems(QStringLiteral("1"), 0).isEmpty());
    QCOMPARE(token->requests().size(), 1);
    QCOMPARE(graph->requests().size(), 0);
}

// Network requests and timers need an event loop but no GUI. The moc file has to be included here
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestOutlookSynchronizer)
#include "tst_outlooksynchronizer.moc"
