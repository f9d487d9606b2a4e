/*
 * Drives a GmailSynchronizer against a local FakeHttpServer and checks what it returns, publishes,
 * logs and sends. Each case binds an account with initialize(), calls one operation, then checks
 * results that are ready at once: the return value, the published events and the Qt signals. HTTP
 * traffic comes later, so checks on requests and reply errors wait in QTRY_ macros, which run the
 * event loop. Scripted replies must be queued before the call that triggers the request. Recorders
 * are usually cleared after initialize(), because binding an account publishes an event of its
 * own.
 */
#include "sync/gmailsynchronizer.h"

#include "auth/providerconfig.h"
#include "support/clockspan.h"
#include "support/eventrecorder.h"
#include "support/fakehttpserver.h"
#include "support/faultyreplies.h"
#include "support/idtable.h"
#include "support/logrecorder.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

using namespace OrvaloMail::Events;

namespace {

// The @ matters to the checks on request targets, where it appears as %40.
const QString EMAIL = QStringLiteral("ana@example.com");
// Distinctive text, so that a search of the recorded log can show whether the token was written to
// it.
const QString TOKEN = QStringLiteral("AT-gmail-secret");

// By default the token has an hour left and there is no refresh token, so calls pass the token
// gate without a refresh. C++ evaluates the default expiry at every call, so it does not age
// during a long test run. Passing QDateTime() gives an account without an expiry, which the gate
// treats as needing a refresh.
Account gmailAccount(const QDateTime &expires = QDateTime::currentDateTimeUtc().addSecs(3600),
                     const QString &refresh = QString(), const QString &email = EMAIL)
{
    // 5 is the account id that the folder and event checks look for.
    return Account(5, email, email, AccountType::Gmail, TOKEN, refresh, expires);
}

// Reaches the message readers, which nothing in the program calls yet.
class ReadableGmail : public GmailSynchronizer
{
public:
    using GmailSynchronizer::extractHeaderValue;
    using GmailSynchronizer::parseMailItemFromGmail;
};

// Bounds small enough for a test to cross.
class BoundedGmail : public GmailSynchronizer
{
public:
    // The limits are members inherited from the synchronizer. Setting them in the constructor puts
    // them in place before a request can start.
    BoundedGmail(int timeoutMs, qint64 maxBytes)
    {
        apiTimeoutMs = timeoutMs;
        maxApiReplyBytes = maxBytes;
    }
};

// Writes the Qt signals into the log where the recorder already notes published events, so that
// one list shows how the two interleave. The recorder is also the context object of each
// connection: Qt drops the connection when it is destroyed, and the captured reference is not used
// after that. Call it after recorder.clear() to start from an empty log.
void noteSignals(GmailSynchronizer &sync, EventRecorder &recorder)
{
    QObject::connect(&sync, &GmailSynchronizer::folderSyncStarted, &recorder,
                     [&recorder](const QString &id) { recorder.note("signal folderSyncStarted " + id); });
    QObject::connect(&sync, &GmailSynchronizer::folderSyncFinished, &recorder,
                     [&recorder](const QString &id, bool ok) {
                         // The bool is formatted as a number, so a successful run of folder 3
                         // reads "signal folderSyncFinished 3 1".
                         recorder.note(QStringLiteral("signal folderSyncFinished %1 %2").arg(id).arg(ok));
                     });
    QObject::connect(&sync, &GmailSynchronizer::mailItemAdded, &recorder, [&recorder](const MailItem &item) {
        recorder.note(QStringLiteral("signal mailItemAdded %1").arg(item.id()));
    });
    QObject::connect(&sync, &GmailSynchronizer::mailItemUpdated, &recorder, [&recorder](const MailItem &item) {
        recorder.note(QStringLiteral("signal mailItemUpdated %1").arg(item.id()));
    });
    QObject::connect(&sync, &GmailSynchronizer::mailItemRemoved, &recorder,
                     [&recorder](const QString &uid) { recorder.note("signal mailItemRemoved " + uid); });
    QObject::connect(&sync, &GmailSynchronizer::errorOccurred, &recorder,
                     [&recorder](const QString &message) { recorder.note("signal errorOccurred " + message); });
}

} // namespace

// QtTest runs the private slots as test cases, apart from init() and cleanup(), which it calls
// around every case and every data row. A slot ending in _data fills the table for the slot of the
// same name without that ending.
class TestGmailSynchronizer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void initialize_withoutToken_refuses();
    void initialize_publishesConnected();
    void getFolders_isTheLabelTable();
    void syncFolder_order();
    void gate_failsWithoutRefreshToken_data();
    void gate_failsWithoutRefreshToken();
    void gate_expiredTokenWithRefreshTokenPasses();
    void gate_failedRefreshOncePerRun();
    void ids_refusedBeforeAnyRequest_data();
    void ids_refusedBeforeAnyRequest();
    void fetch_outsideTextCannotRewriteRequest_data();
    void fetch_outsideTextCannotRewriteRequest();
    void append_update_delete_order();
    void updateFlags_unparsableIds();
    void reply_data();
    void reply();
    void redirect_data();
    void redirect();
    void replyBeyondBounds_data();
    void replyBeyondBounds();
    void extractHeaderValue_matchesAnyCase();
    void parseMailItem_data();
    void parseMailItem();

private:
    // Replaced for every row, so requests() starts empty and no scripted reply is left over from
    // an earlier row.
    std::unique_ptr<FakeHttpServer> api;
};

void TestGmailSynchronizer::init()
{
    api = std::make_unique<FakeHttpServer>();
    // The configuration object is shared by the whole process, so the address has to be set again
    // for each new server, before a synchronizer sends anything. If this check fails, QtTest skips
    // the test function.
    QVERIFY(ProviderConfig::instance().set(ProviderConfig::Key::GmailApiBaseUrl, api->url().toString()));
}

void TestGmailSynchronizer::cleanup()
{
    // Destroys the server while no synchronizer is alive, as those are locals of the test
    // functions.
    api.reset();
}

void TestGmailSynchronizer::initialize_withoutToken_refuses()
{
    EventRecorder recorder;
    GmailSynchronizer sync;
    Account account = gmailAccount();
    account.setAccessToken(QString());
    // ignoreMessage() also works as a check: QtTest fails the case if the announced message does
    // not appear.
    QTest::ignoreMessage(QtWarningMsg, "Gmail account has no access token");
    QVERIFY(!sync.initialize(account));
    // A refused account must not be announced as connected.
    QVERIFY(recorder.log().isEmpty());
    // The copy stays even so.
    QCOMPARE(sync.getFolders().first().accountId(), 5);
}

void TestGmailSynchronizer::initialize_publishesConnected()
{
    EventRecorder recorder;
    GmailSynchronizer sync;
    QTest::ignoreMessage(QtDebugMsg, "Gmail Synchronizer initialized for account: \"ana@example.com\"");
    QVERIFY(sync.initialize(gmailAccount()));
    // A second initialize() on the same object rebinds it: the new account gets its own connected
    // event, and the folders carry id 6 instead of 5.
    Account second = gmailAccount();
    second.setId(6);
    QVERIFY(sync.initialize(second));
    QCOMPARE(recorder.log(), (QStringList{QStringLiteral("AccountConnected 5 gmail"),
                                          QStringLiteral("AccountConnected 6 gmail")}));
    QCOMPARE(sync.getFolders().first().accountId(), 6);
}

void TestGmailSynchronizer::getFolders_isTheLabelTable()
{
    GmailSynchronizer sync;
    QCOMPARE(sync.getFolders().first().accountId(), 0); // unbound

    sync.initialize(gmailAccount());
    // The span runs from here to end(), and each folder's lastSynced must fall inside it. This
    // checks a clock value without knowing the exact time.
    ClockSpan call;
    const QList<Folder> folders = sync.getFolders();
    call.end();
    // The two lists run in parallel and their order is part of the check, since folder ids are
    // positions counted from 1. "Sent Mail" at index 2 therefore has id 3 and label SENT.
    const QStringList names{"Inbox", "Drafts", "Sent Mail", "Trash", "Spam", "Starred", "Important"};
    const QStringList labels{"INBOX", "DRAFTS", "SENT", "TRASH", "SPAM", "STARRED", "IMPORTANT"};
    QCOMPARE(folders.size(), 7);
    for (int i = 0; i < folders.size(); ++i) {
        const Folder &f = folders[i];
        QCOMPARE(f.id(), i + 1);
        QCOMPARE(f.accountId(), 5);
        QCOMPARE(f.name(), names[i]);
        QCOMPARE(f.parentFolderId(), labels[i]);
        // Each of the four kinds belongs to one row. For Spam, Starred and Important, at indexes 4
        // to 6, all four are false.
        QCOMPARE(f.isInbox(), i == 0);
        QCOMPARE(f.isDrafts(), i == 1);
        QCOMPARE(f.isSent(), i == 2);
        QCOMPARE(f.isTrash(), i == 3);
        QCOMPARE(f.unreadCount(), 0);
        QVERIFY(call.holds(f.lastSynced()));
    }
}

void TestGmailSynchronizer::syncFolder_order()
{
    api->reply(200, "{\"messages\":[]}");
    EventRecorder recorder;
    GmailSynchronizer sync;
    sync.initialize(gmailAccount());
    // Drops the AccountConnected event from initialize(), so the log compared below begins with
    // the sync itself.
    recorder.clear();
    noteSignals(sync, recorder);

    Folder folder(3, 5, QStringLiteral("Sent Mail"), QStringLiteral("SENT"), false, true, false,
                  false, 0, QDateTime());
    QTest::ignoreMessage(QtDebugMsg, "Starting Gmail sync for folder (label): \"Sent Mail\"");
    // The folder's id reaches the fetch step as text, which is why the message shows "3" and not
    // the name or the label.
    QTest::ignoreMessage(QtDebugMsg, "Fetching mail items for folder (label): \"3\"");
    ClockSpan call;
    QVERIFY(sync.syncFolder(folder));
    call.end();
    QVERIFY(api->requests().isEmpty()); // the run does not wait for the reply

    // The order is fixed in both directions: the start event comes before its signal, while for
    // items and for the finish the signal comes before the event. Both items are announced before
    // the finish, and all of this has happened by the time syncFolder() returns.
    QCOMPARE(recorder.log(),
             (QStringList{"SyncStarted 5 3", "signal folderSyncStarted 3", "signal mailItemAdded 1",
                          "MailItemAdded 1 Actualización de proyecto", "signal mailItemAdded 2",
                          "MailItemAdded 2 Factura adjunta", "signal folderSyncFinished 3 1",
                          "SyncFinished 5 3 1"}));
    QCOMPARE(recorder.added.size(), 2);
    const MailItem first = recorder.added[0].item;
    const MailItem second = recorder.added[1].item;
    QCOMPARE(first.folderId(), 3);
    QCOMPARE(second.folderId(), 3);
    QCOMPARE(first.recipient(), EMAIL);
    QVERIFY(!first.isRead() && !first.isFlagged());
    QVERIFY(second.isRead() && second.isFlagged());
    QVERIFY(!first.sender().isEmpty() && first.sender() != second.sender());
    // The first item is dated 30 minutes before the call and the second 90 minutes before. Adding
    // 1800 and 5400 seconds must bring each date back into the span of the call.
    QVERIFY(call.holds(first.date().addSecs(1800)));
    QVERIFY(call.holds(second.date().addSecs(5400)));
    QVERIFY(recorder.finished.first().errorMessage.isEmpty());
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+_\\d+$")).match(recorder.finished.first().eventId).hasMatch());

    // The wait runs the event loop, which the client needs to send the request and the server
    // needs to record it.
    QTRY_COMPARE(api->requests().size(), 1);
    const FakeHttpServer::Request request = api->requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    // The target is compared still encoded: @ becomes %40, and the search text "in:3", built from
    // the folder id, becomes "in%3A3".
    QCOMPARE(request.target, QByteArray("/gmail/v1/users/ana%40example.com/messages?maxResults=50&q=in%3A3"));
    QCOMPARE(request.header("Authorization"), "Bearer " + TOKEN.toUtf8());
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
}

void TestGmailSynchronizer::gate_failsWithoutRefreshToken_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("warning");
    // Every operation has its own warning text, so a row also shows which operation reported the
    // failed refresh.
    QTest::newRow("syncFolder") << "syncFolder" << "Failed to refresh token for Gmail sync";
    QTest::newRow("fetchMailItems") << "fetchMailItems" << "Failed to refresh token for fetching mail items";
    QTest::newRow("appendMailItem") << "appendMailItem" << "Failed to refresh token for appending mail item";
    QTest::newRow("updateMailItemFlags") << "updateMailItemFlags"
                                         << "Failed to refresh token for updating mail item flags";
    QTest::newRow("deleteMailItem") << "deleteMailItem" << "Failed to refresh token for deleting mail item";
}

void TestGmailSynchronizer::gate_failsWithoutRefreshToken()
{
    QFETCH(QString, operation);
    QFETCH(QString, warning);

    EventRecorder recorder;
    GmailSynchronizer sync;
    QSignalSpy errors(&sync, &GmailSynchronizer::errorOccurred);
    // Both conditions are needed: the missing expiry forces a refresh, and the missing refresh
    // token makes it fail. With a refresh token the call would go on, as the next case shows.
    sync.initialize(gmailAccount(QDateTime())); // no expiry, no refresh token
    recorder.clear();

    QTest::ignoreMessage(QtWarningMsg, "Token refresh not implemented - using stub");
    QTest::ignoreMessage(QtWarningMsg, warning.toUtf8());
    // Starts as true, so the case passes only if the chosen branch sets it to false. The branches
    // reduce different return types to one meaning, success; for fetchMailItems() that is a list
    // that is not empty.
    bool result = true;
    if (operation == "syncFolder") {
        Folder folder;
        folder.setId(1);
        result = sync.syncFolder(folder);
    } else if (operation == "fetchMailItems") {
        result = !sync.fetchMailItems(QStringLiteral("1"), 0).isEmpty();
    } else if (operation == "appendMailItem") {
        result = sync.appendMailItem(QStringLiteral("1"), MailItem());
    } else if (operation == "updateMailItemFlags") {
        result = sync.updateMailItemFlags(QStringLiteral("1"), QStringLiteral("2"), true, true);
    } else {
        result = sync.deleteMailItem(QStringLiteral("1"), QStringLiteral("2"));
    }
    QVERIFY(!result);
    // Not even SyncStarted is published, so the gate comes before the start of the run is
    // announced.
    QVERIFY(recorder.log().isEmpty());
    // syncFolder() reports the failed refresh by signal as well. The other four operations leave
    // it at the warning and an empty or false result.
    if (operation == "syncFolder") {
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Failed to refresh authentication token"));
    } else {
        QCOMPARE(errors.size(), 0);
    }

    // No request went out: a later one is the first the server sees.
    sync.initialize(gmailAccount());
    // This request passes the gate, because the account was just bound again with a token that has
    // an hour left.
    sync.fetchMailItems(QStringLiteral("marker"), 0);
    QTRY_COMPARE(api->requests().size(), 1);
    // Had the refused fetch sent a request, the first target would end in "in%3A1" instead.
    QVERIFY(api->requests().first().target.endsWith("in%3Amarker"));
}

void TestGmailSynchronizer::gate_expiredTokenWithRefreshTokenPasses()
{
    api->reply(401, "{\"error\":\"expired\"}");
    GmailSynchronizer sync;
    QSignalSpy errors(&sync, &GmailSynchronizer::errorOccurred);
    sync.initialize(gmailAccount(QDateTime::currentDateTimeUtc().addSecs(-60), QStringLiteral("R1")));

    LogRecorder log;
    QTest::ignoreMessage(QtWarningMsg, "Token refresh not implemented - using stub");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Gmail API error: \".+\"$")));
    Folder folder;
    folder.setId(1);
    // True although the server answers 401: the result is decided before the reply arrives, and
    // the failure follows later through errorOccurred.
    QVERIFY(sync.syncFolder(folder));
    QTRY_COMPARE(errors.size(), 1);
    QVERIFY(!errors.first().first().toString().isEmpty());
    QCOMPARE(api->requests().first().header("Authorization"), "Bearer " + TOKEN.toUtf8());
    // The log must hold neither the access token nor the refresh token, even when a request fails.
    QVERIFY(!log.contains(TOKEN));
    QVERIFY(!log.contains(QStringLiteral("R1")));
}

// Checks that a failed refresh is remembered for the length of a Run and forgotten afterwards.
void TestGmailSynchronizer::gate_failedRefreshOncePerRun()
{
    EventRecorder recorder;
    GmailSynchronizer sync;
    sync.initialize(gmailAccount(QDateTime())); // no expiry, no refresh token
    recorder.clear();
    Folder folder;
    folder.setId(1);

    LogRecorder log;
    for (int run = 1; run <= 2; ++run) {
        // The Run lasts as long as this variable, so each pass of the loop opens and closes one.
        // It needs a name: an unnamed temporary would be destroyed at the end of its own
        // statement, and the calls below would be outside any run.
        const Synchronizer::Run scope(&sync);
        QVERIFY(!sync.syncFolder(folder));
        QVERIFY(!sync.syncFolder(folder));
        QVERIFY(sync.fetchMailItems(QStringLiteral("1"), 0).isEmpty());
        QVERIFY(!sync.updateMailItemFlags(QStringLiteral("1"), QStringLiteral("2"), true, true));
    }
    // The refresh was tried once per run; every call still wrote its own warning.
    QCOMPARE(log.lines().count(QStringLiteral("Token refresh not implemented - using stub")), 2);
    // Each run makes two syncs, one fetch and one flag update. Two runs give 4, 2 and 2 warnings,
    // or eight refused calls, against just two refresh attempts.
    QCOMPARE(log.lines().count(QStringLiteral("Failed to refresh token for Gmail sync")), 4);
    QCOMPARE(log.lines().count(QStringLiteral("Failed to refresh token for fetching mail items")), 2);
    QCOMPARE(log.lines().count(QStringLiteral("Failed to refresh token for updating mail item flags")), 2);
    QVERIFY(recorder.log().isEmpty());

    // Outside a run every gated call asks again.
    log.clear();
    // The log was emptied just before, so the count of 2 below comes from these two calls alone,
    // one refresh attempt each.
    QVERIFY(!sync.syncFolder(folder));
    QVERIFY(!sync.syncFolder(folder));
    QCOMPARE(log.lines().count(QStringLiteral("Token refresh not implemented - using stub")), 2);
}

void TestGmailSynchronizer::ids_refusedBeforeAnyRequest_data()
{
    // The table covers the operations that take ids as text. syncFolder() is not among them, as it
    // takes a Folder.
    IdTable::addRows({"fetchMailItems", "appendMailItem", "updateMailItemFlags", "deleteMailItem"});
}

void TestGmailSynchronizer::ids_refusedBeforeAnyRequest()
{
    QFETCH(QString, operation);
    QFETCH(QString, folderId);
    QFETCH(QString, itemId);
    QFETCH(QString, refused);
    QFETCH(bool, isRefused);

    api->reply(200, "{}");
    EventRecorder recorder;
    GmailSynchronizer sync;
    // An expired token: a call that reaches the gate goes through the refresh first.
    sync.initialize(gmailAccount(QDateTime::currentDateTimeUtc().addSecs(-60), QStringLiteral("R1")));
    recorder.clear();
    QSignalSpy errors(&sync, &GmailSynchronizer::errorOccurred);

    LogRecorder log;
    if (isRefused)
        QTest::ignoreMessage(QtWarningMsg, IdTable::refusal(operation, refused).constData());
    // An id that passes the check must also let the operation succeed, so the result is the exact
    // opposite of isRefused.
    QCOMPARE(IdTable::call(sync, operation, folderId, itemId), !isRefused);
    // The refresh warning shows how far the call came. Its absence for a refused id means the id
    // is checked before the token gate, so a bad id costs no refresh.
    QCOMPARE(log.contains(QStringLiteral("Token refresh not implemented")), !isRefused);

    if (isRefused) {
        QVERIFY(recorder.log().isEmpty());
        // No request went out: a later one is the first the server sees.
        sync.fetchMailItems(QStringLiteral("marker"), 0);
        QTRY_COMPARE(api->requests().size(), 1);
        QVERIFY(api->requests().first().target.endsWith("in%3Amarker"));
    } else if (operation == QLatin1String("fetchMailItems")) {
        // The accepted id contains blanks and must arrive whole, with each blank sent as %20.
        QTRY_COMPARE(api->requests().size(), 1);
        QCOMPARE(api->requests().first().target,
                 QByteArray("/gmail/v1/users/ana%40example.com/messages?maxResults=50"
                            "&q=in%3Aid%20with%20blanks%207"));
    } else {
        // noteSignals() is not connected here, so the one entry is the published event and not its
        // matching signal.
        QCOMPARE(recorder.log().size(), 1);
        if (operation == QLatin1String("deleteMailItem"))
            QCOMPARE(recorder.removed.first().itemUid, IdTable::idWithBlanks());
    }
    // A refused id is reported by the warning and the result, not by errorOccurred.
    QCOMPARE(errors.size(), 0);
}

// The account address and the folder id both end up in the request URL. The rows put URL syntax
// into them, which must arrive as plain data.
void TestGmailSynchronizer::fetch_outsideTextCannotRewriteRequest_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("folderId");
    // The folder id expected on the returned items. It is 0 unless the whole text is a number: "4"
    // gives 4, while "1&maxResults=999" gives 0 and not 1.
    QTest::addColumn<int>("sampleFolder");
    QTest::newRow("plain, folder not a number") << "ana@example.com" << "abc" << 0;
    // Sent raw, the slashes would split the address into several path segments, and the dots could
    // climb out of the users path.
    QTest::newRow("address with slash and dots") << "x/../../admin@example.com" << "4" << 4;
    // Sent raw, the question mark would start the query early and the hash would cut off the rest
    // of the URL as a fragment.
    QTest::newRow("address with query and fragment") << "a?maxResults=1#@example.com" << "4" << 4;
    // Sent raw, the ampersand would end the search text and add a second maxResults.
    QTest::newRow("folder with ampersand") << "ana@example.com" << "1&maxResults=999" << 0;
    QTest::newRow("folder with plus and equals") << "ana@example.com" << "a+b=c" << 0;
}

void TestGmailSynchronizer::fetch_outsideTextCannotRewriteRequest()
{
    QFETCH(QString, email);
    QFETCH(QString, folderId);
    QFETCH(int, sampleFolder);

    api->reply(200, "{}");
    GmailSynchronizer sync;
    sync.initialize(gmailAccount(QDateTime::currentDateTimeUtc().addSecs(3600), QString(), email));
    const QList<MailItem> items = sync.fetchMailItems(folderId, 0);
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].folderId(), sampleFolder);
    QCOMPARE(items[1].folderId(), sampleFolder);
    QCOMPARE(items[0].subject(), QStringLiteral("Actualización de proyecto"));
    QCOMPARE(items[1].subject(), QStringLiteral("Factura adjunta"));

    QTRY_COMPARE(api->requests().size(), 1);
    const QByteArray target = api->requests().first().target;
    // The first question mark has to be the one that starts the query, which holds because one
    // inside the address is sent encoded.
    const int question = target.indexOf('?');
    // The path is split before it is decoded, so an encoded slash stays inside its segment.
    // "/gmail/v1/users/<address>/messages" gives six parts: an empty one before the leading slash,
    // then the address at index 4 and "messages" at index 5.
    const QList<QByteArray> segments = target.left(question).split('/');
    QCOMPARE(segments.size(), 6);
    QCOMPARE(segments[1], QByteArray("gmail"));
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(segments[4])), email);
    QCOMPARE(segments[5], QByteArray("messages"));
    QVERIFY(!target.contains('#'));
    const QUrlQuery query(QString::fromUtf8(target.mid(question + 1)));
    // Here too the pairs are separated before decoding, so an encoded & or = in the folder id
    // stays in the value and the count remains 2.
    const auto items2 = query.queryItems(QUrl::FullyDecoded);
    QCOMPARE(items2.size(), 2);
    QCOMPARE(items2[0], qMakePair(QStringLiteral("maxResults"), QStringLiteral("50")));
    QCOMPARE(items2[1], qMakePair(QStringLiteral("q"), QStringLiteral("in:") + folderId));
}

void TestGmailSynchronizer::append_update_delete_order()
{
    EventRecorder recorder;
    GmailSynchronizer sync;
    sync.initialize(gmailAccount());
    recorder.clear();
    noteSignals(sync, recorder);

    // The item already belongs to folder 2, while the append below names folder 9. The difference
    // shows which of the two the published item carries.
    MailItem item(77, 2, QStringLiteral("Borrador"), EMAIL, QStringLiteral("b@example.com"),
                  QDateTime::currentDateTime(), false, false, {}, QString(), 0, QString());
    QTest::ignoreMessage(QtDebugMsg, "Appending mail item to folder (label): \"9\"");
    QVERIFY(sync.appendMailItem(QStringLiteral("9"), item));
    QTest::ignoreMessage(QtDebugMsg, "Updating mail item flags: \"77\" read: true flagged: false");
    QVERIFY(sync.updateMailItemFlags(QStringLiteral("2"), QStringLiteral("77"), true, false));
    QTest::ignoreMessage(QtDebugMsg, "Deleting mail item: \"42\" from folder (label): \"INBOX\"");
    QVERIFY(sync.deleteMailItem(QStringLiteral("INBOX"), QStringLiteral("42")));

    QCOMPARE(recorder.log(),
             (QStringList{"signal mailItemAdded 77", "MailItemAdded 77 Borrador",
                          "signal mailItemUpdated 77", "MailItemUpdated 77 read,flagged",
                          "signal mailItemRemoved 42", "MailItemRemoved 42 0"}));
    QCOMPARE(recorder.added.first().item.folderId(), 2); // not moved to folder 9
    // For a flag update the item is built from the two id texts, "77" and "2", plus the new flags.
    QCOMPARE(recorder.updated.first().item.folderId(), 2);
    QVERIFY(recorder.updated.first().item.isRead());
    QVERIFY(!recorder.updated.first().item.isFlagged());
    QCOMPARE(recorder.removed.first().itemUid, QStringLiteral("42"));
}

void TestGmailSynchronizer::updateFlags_unparsableIds()
{
    EventRecorder recorder;
    GmailSynchronizer sync;
    sync.initialize(gmailAccount());
    QVERIFY(sync.updateMailItemFlags(QStringLiteral("7"), QStringLiteral("x12"), true, false));
    // The updated list holds update events alone, so the connected event from initialize() does
    // not get in the way and the recorder need not be cleared.
    const MailItemUpdatedEvent event = recorder.updated.first();
    // Text that is not wholly a number gives id 0: "x12" does not become 12. The folder text "7"
    // is read separately and still gives 7.
    QCOMPARE(event.item.id(), 0);
    QCOMPARE(event.item.folderId(), 7);
    // Both fields are listed although this call sets flagged to false.
    QCOMPARE(event.changedFields, (QList<QString>{QStringLiteral("read"), QStringLiteral("flagged")}));
}

void TestGmailSynchronizer::reply_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("warning");     // regular expression; empty: none
    QTest::addColumn<QString>("errorSignal"); // empty: none; "*": the reply's error text

    QTest::newRow("object") << 200 << QByteArray("{\"resultSizeEstimate\":0}") << "" << "";
    QTest::newRow("garbage") << 200 << QByteArray("<html>oops")
                             << "^Failed to parse Gmail API response: \".+\"$"
                             << "Failed to parse server response";
    // An empty body is not valid JSON, so a 200 without content counts as a parse failure and not
    // as an empty answer.
    QTest::newRow("empty body") << 200 << QByteArray()
                                << "^Failed to parse Gmail API response: \".+\"$"
                                << "Failed to parse server response";
    // Valid JSON, but with an array at the top. It gets a different message from a parse failure.
    QTest::newRow("array") << 200 << QByteArray("[1,2]") << "^Gmail API response is not an object$"
                           << "Invalid server response";
    // The body would parse, yet the HTTP status decides and the reply is reported as an API error.
    QTest::newRow("server error") << 500 << QByteArray("{}") << "^Gmail API error: \".+\"$" << "*";
    QTest::newRow("not found") << 404 << QByteArray() << "^Gmail API error: \".+\"$" << "*";
    // A negative status is a marker for the test function, which then has the server close the
    // connection without answering.
    QTest::newRow("hang-up without answer") << -1 << QByteArray() << "^Gmail API error: \".+\"$" << "*";
}

void TestGmailSynchronizer::reply()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, warning);
    QFETCH(QString, errorSignal);

    if (status < 0)
        api->replyByClosing();
    else
        api->reply(status, body);
    GmailSynchronizer sync;
    sync.initialize(gmailAccount());
    QSignalSpy errors(&sync, &GmailSynchronizer::errorOccurred);
    LogRecorder log;
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    sync.fetchMailItems(QStringLiteral("1"), 0);

    // Success sends no signal, so the log line is the sign that the reply has been handled.
    // Checking for zero errors before that line appears would pass without proving anything.
    if (errorSignal.isEmpty()) {
        QTRY_VERIFY(log.contains(QStringLiteral("Gmail API response received successfully")));
        QCOMPARE(errors.size(), 0);
    } else {
        QTRY_COMPARE(errors.size(), 1);
        const QString text = errors.first().first().toString();
        // The text comes from the network layer, so its wording is not fixed. It only has to be
        // present and match what was logged.
        if (errorSignal == "*")
            QVERIFY(!text.isEmpty() && log.contains(text));
        else
            QCOMPARE(text, errorSignal);
    }
    QVERIFY(!log.contains(TOKEN));
}

void TestGmailSynchronizer::redirect_data()
{
    QTest::addColumn<bool>("sameOrigin");
    QTest::newRow("same origin is followed") << true;
    QTest::newRow("other origin is not") << false;
}

void TestGmailSynchronizer::redirect()
{
    QFETCH(bool, sameOrigin);
    // A second server acts as the foreign origin. Any request it records would mean that the
    // redirect had been followed there.
    FakeHttpServer other;
    other.reply(200, "{}");
    FakeHttpServer::Reply moved;
    moved.status = 302;
    const QUrl target = sameOrigin ? api->url(QStringLiteral("/moved")) : other.url(QStringLiteral("/steal"));
    moved.headers.append({"Location", target.toEncoded()});
    // Replies are used in the order they were queued: the redirect answers the first request and
    // the 200 answers the followed one. In the other-origin row the 200 stays unused.
    api->reply(moved);
    api->reply(200, "{}");

    GmailSynchronizer sync;
    sync.initialize(gmailAccount());
    QSignalSpy errors(&sync, &GmailSynchronizer::errorOccurred);
    LogRecorder log;
    if (!sameOrigin)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Gmail API error: ")));
    sync.fetchMailItems(QStringLiteral("1"), 0);

    if (sameOrigin) {
        QTRY_VERIFY(log.contains(QStringLiteral("Gmail API response received successfully")));
        QCOMPARE(api->requests().size(), 2);
        QCOMPARE(api->requests()[1].path(), QStringLiteral("/moved"));
        // Within the same origin the followed request still carries the token.
        QCOMPARE(api->requests()[1].header("Authorization"), "Bearer " + TOKEN.toUtf8());
    } else {
        // A redirect to another origin ends in errorOccurred. Waiting for that signal first means
        // the request counts below are read after the call has finished.
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(api->requests().size(), 1);
        QVERIFY(other.requests().isEmpty());
    }
}

void TestGmailSynchronizer::replyBeyondBounds_data()
{
    // A limit of 600 ms and 65536 bytes. The rows are made from these numbers, so they must match
    // the ones given to BoundedGmail below, or a reply meant to cross a limit might stay within
    // it.
    FaultyReplies::addRows(600, 64 * 1024);
}

void TestGmailSynchronizer::replyBeyondBounds()
{
    QFETCH(FakeHttpServer::Reply, script);
    QFETCH(QString, error);

    api->reply(script);
    BoundedGmail sync(600, 64 * 1024);
    sync.initialize(gmailAccount());
    FaultyReplies::expectApiCallFails(sync, QStringLiteral("Gmail API"), error);
}

void TestGmailSynchronizer::extractHeaderValue_matchesAnyCase()
{
    ReadableGmail sync;
    // Mixes three spellings of the same name with entries that must be passed over: a bare string
    // and an object without a name.
    const QJsonArray headers = QJsonDocument::fromJson(R"([
        {"name": "SUBJECT", "value": "Uno"},
        "not an object",
        {"value": "no name"},
        {"name": "From", "value": "a@example.com"},
        {"name": "subject", "value": "Dos"},
        {"name": "Subject"}
    ])").array();
    // Matches come back in document order, and every one is kept. The last entry has a name but no
    // value and still counts, as an empty string.
    QCOMPARE(sync.extractHeaderValue(headers, QStringLiteral("Subject")),
             (QList<QString>{QStringLiteral("Uno"), QStringLiteral("Dos"), QString()}));
    QCOMPARE(sync.extractHeaderValue(headers, QStringLiteral("from")),
             QList<QString>{QStringLiteral("a@example.com")});
    // A header that is absent gives an empty list, which differs from a header without a value, as
    // that gives a list holding one empty string.
    QVERIFY(sync.extractHeaderValue(headers, QStringLiteral("Date")).isEmpty());
}

void TestGmailSynchronizer::parseMailItem_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QDateTime>("date"); // invalid: about now

    QTest::newRow("full") << QByteArray(R"({"id":"123","snippet":"Hi","payload":{"headers":[
            {"name":"From","value":"x@example.com"},{"name":"Subject","value":"S"},
            {"name":"Date","value":"2026-01-02T03:04:05Z"}]}})")
                          << qint64(123) << "x@example.com" << "S"
                          << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // An empty header list brings out the fallback texts for sender and subject, and the time of
    // the call as the date.
    QTest::newRow("no From, no Subject") << QByteArray(R"({"id":"5","payload":{"headers":[]}})")
                                         << qint64(5) << "Unknown" << "(No Subject)" << QDateTime();
    QTest::newRow("RFC 2822 date") << QByteArray(R"({"id":"5","payload":{"headers":[
            {"name":"Date","value":"Fri, 2 Jan 2026 03:04:05 +0000"}]}})")
                                   << qint64(5) << "Unknown" << "(No Subject)" << QDateTime();
    // This message has no payload at all, which must give the same fallbacks as an empty header
    // list.
    QTest::newRow("id not a number") << QByteArray(R"({"id":"18c2f0a"})") << qint64(0) << "Unknown"
                                     << "(No Subject)" << QDateTime();
}

void TestGmailSynchronizer::parseMailItem()
{
    QFETCH(QByteArray, json);
    QFETCH(qint64, id);
    QFETCH(QString, sender);
    QFETCH(QString, subject);
    QFETCH(QDateTime, date);

    // No account is bound: reading a message does not depend on initialize().
    ReadableGmail sync;
    ClockSpan call;
    const MailItem item = sync.parseMailItemFromGmail(QJsonDocument::fromJson(json).object());
    call.end();
    QCOMPARE(item.id(), id);
    QCOMPARE(item.sender(), sender);
    QCOMPARE(item.subject(), subject);
    // A row without a valid date expects the time of parsing, which has to lie within the measured
    // span.
    if (date.isValid())
        QCOMPARE(item.date(), date);
    else
        QVERIFY(call.holds(item.date()));
}

// Creates a QCoreApplication, which gives the network calls their event loop without needing a
// display. The .moc include that follows is required because the Q_OBJECT class is declared in a
// .cpp file.
QTEST_GUILESS_MAIN(TestGmailSynchronizer)
#include "tst_gmailsynchronizer.moc"
