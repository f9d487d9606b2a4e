/*
 * Runs a RequestProcessor against a local scripted HTTP server and checks how each request ends. A
 * test scripts the server, executes requests, waits on signal spies for requestFinished or
 * requestFailed, and compares the account id, code and text, often together with what the server
 * recorded. The later tests turn to ownership: a request handed to execute() is freed by the
 * processor exactly once, whether it finishes, is cancelled or is still pending when the processor
 * is destroyed. That has to hold even when a receiver calls back into the processor from inside a
 * signal.
 */
#include "support/fakehttpserver.h"
#include "support/faultyreplies.h"
#include "sync/request.h"
#include "sync/requestprocessor.h"

#include <QJsonObject>
#include <QJsonParseError>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

// The request gets no parent and no test deletes it: execute() takes it over and frees it, which
// several tests watch through a QPointer.
Request *newRequest(Request::Method method, const QUrl &url, const QString &accountId,
                    const QByteArray &body = QByteArray())
{
    auto *request = new Request(method, url, body);
    request->setAccountId(accountId);
    return request;
}

// Holds its processor as a member and counts failures in state that its destructor frees
// first, as a real owner might: a signal during the processor's destruction would reach it.
class Owner : public QObject
{
public:
    Owner()
    {
        // Having this as context does not end the connection in time: it is dropped in ~QObject,
        // which runs after the members are destroyed. The lambda is therefore still connected
        // while processor is torn down.
        connect(&processor, &RequestProcessor::requestFailed, this,
                [this](const QString &, int, const QString &) { ++*failures; });
    }
    ~Owner() override
    {
        delete failures;
        // A signal arriving after this point would write through a null pointer, which normally
        // stops the test at once, where a dangling pointer might go unnoticed.
        failures = nullptr;
    }

    RequestProcessor processor{nullptr};
    int *failures = new int(0);
};

// A processor whose bounds a test can reach without waiting a minute or sending 32 MB.
class BoundedProcessor : public RequestProcessor
{
public:
    BoundedProcessor(int timeoutMs, qint64 maxBytes)
        : RequestProcessor(nullptr)
    {
        // Assigned after the base constructor has run, so these values replace whatever it set and
        // hold before the first execute().
        transferTimeoutMs = timeoutMs;
        maxReplyBytes = maxBytes;
    }
};

// What a receiver does from inside a signal of the processor, or while a request is freed.
enum class Action { DeleteProcessor, ExecuteAnother, CancelAgain, DeleteParents };
// Where it acts: a reply's ordinary finish, cancelAll(), or the processor's destruction.
enum class Phase { ReplyFinish, CancelAll, Destruction };

} // namespace

// Lets QTest columns and QFETCH carry the enums in a QVariant. The macro specialises a Qt
// template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Phase)

class TestRequestProcessor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sendsEachMethod_data();
    void sendsEachMethod();
    void successDeliversJson();
    void unexpectedBodyFails_data();
    void unexpectedBodyFails();
    void emptyBodySucceeds_data();
    void emptyBodySucceeds();
    void httpErrorFails();
    void networkErrorFails();
    void nullRequestSendsNothing();
    void unknownMethodFailsClearly();
    void refusedRequestFailsWithItsReason();
    void crossOriginRedirectIsNotFollowed();
    void cancelAllFailsEveryPendingRequest();
    void destructorAbortsSilently();
    void reentrantReceivers_data();
    void reentrantReceivers();
    void requestOutlivesItsFormerParent();
    void refusedHeaderIsNeverSent();
    void boundedReplyFails_data();
    void boundedReplyFails();

private:
    std::unique_ptr<FakeHttpServer> server;
};

// Qt Test calls this before every test function and again before every data row, so scripts and
// recorded requests of one row cannot leak into the next.
void TestRequestProcessor::init()
{
    server = std::make_unique<FakeHttpServer>();
}

// The get and delete rows are given a body but expect none on the wire, while post, put and patch
// expect theirs unchanged. A processor that sent the body for each method would fail the first two
// kinds.
void TestRequestProcessor::sendsEachMethod_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("sentBody");

    QTest::newRow("get") << int(Request::Get) << QByteArray("GET") << QByteArray("ignored")
                         << QByteArray();
    QTest::newRow("post") << int(Request::Post) << QByteArray("POST") << QByteArray("{\"p\":1}")
                          << QByteArray("{\"p\":1}");
    QTest::newRow("put") << int(Request::Put) << QByteArray("PUT") << QByteArray("{\"u\":2}")
                         << QByteArray("{\"u\":2}");
    QTest::newRow("delete") << int(Request::Delete) << QByteArray("DELETE") << QByteArray("x")
                            << QByteArray();
    QTest::newRow("patch") << int(Request::Patch) << QByteArray("PATCH")
                           << QByteArray("{\"isRead\":true}") << QByteArray("{\"isRead\":true}");
}

void TestRequestProcessor::sendsEachMethod()
{
    QFETCH(int, method);
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, sentBody);

    server->reply(200, "{}");
    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    // The method travels through the data table as an int and is cast back here.
    Request *request = newRequest(Request::Method(method), server->url("/api/item"),
                                  QStringLiteral("4"), body);
    request->setHeader(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    request->setHeader(QStringLiteral("Authorization"), QStringLiteral("Bearer T0K"));
    processor.execute(request);

    QVERIFY(finished.wait());
    QCOMPARE(server->requests().size(), 1);
    const FakeHttpServer::Request &received = server->requests().first();
    QCOMPARE(received.method, verb);
    QCOMPARE(received.target, QByteArray("/api/item"));
    // Set as "Authorization" and looked up in lower case: HTTP header names do not depend on case.
    QCOMPARE(received.header("authorization"), QByteArray("Bearer T0K"));
    QCOMPARE(received.body, sentBody);
}

void TestRequestProcessor::successDeliversJson()
{
    server->reply(200, R"({"messages":[{"id":"m1"}],"resultSizeEstimate":1})");
    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    // The QPointer turns null when the request is destroyed, so the test can see it being freed
    // without owning it.
    QPointer<Request> request = newRequest(Request::Get, server->url("/list"), QStringLiteral("12"));
    processor.execute(request);

    QVERIFY(finished.wait());
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.first().at(0).toString(), QStringLiteral("12"));
    const QJsonDocument document = finished.first().at(1).toJsonDocument();
    QCOMPARE(document.object().value("resultSizeEstimate").toInt(), 1);
    // Polls with the event loop running, so a request freed only some time after the signal passes
    // too.
    QTRY_VERIFY(request.isNull());
}

void TestRequestProcessor::unexpectedBodyFails_data()
{
    QTest::addColumn<FakeHttpServer::Reply>("script");
    QTest::addColumn<QByteArray>("body"); // what the processor gets to parse

    FakeHttpServer::Reply html;
    html.body = "<html><body>Sign in again</body></html>";
    html.contentType = "text/html";
    QTest::newRow("html page") << html << html.body;

    // The byte c3 opens a two-byte sequence, but 28 is a plain "(" and no continuation byte; ff
    // and fe never occur in UTF-8. The JSON around them is well formed, so the encoding alone is
    // at fault.
    FakeHttpServer::Reply badUtf8;
    badUtf8.body = "{\"subject\":\"caf\xc3\x28 \xff\xfe\"}";
    QTest::newRow("invalid utf-8") << badUtf8 << badUtf8.body;

    // The brackets balance, so depth is the only reason to refuse them: Qt's parser gives up
    // beyond 1024 levels and this has 5000.
    FakeHttpServer::Reply deep;
    deep.body = QByteArray(5000, '[') + QByteArray(5000, ']');
    QTest::newRow("nesting too deep") << deep << deep.body;

    // Ends right after a key's colon. The header announces no length and says the connection will
    // close, so for HTTP the close is a regular end of the body and it is left to the JSON parser
    // to notice the cut.
    const QByteArray cut = R"({"messages":[{"id":"m1"},{"id":)";
    FakeHttpServer::Reply cutShort = FaultyReplies::raw(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + cut);
    cutShort.closeAfterAnswer = true;
    QTest::newRow("stream cut short") << cutShort << cut;
}

void TestRequestProcessor::unexpectedBodyFails()
{
    QFETCH(FakeHttpServer::Reply, script);
    QFETCH(QByteArray, body);

    // The expected text comes from Qt's own parser instead of a literal, so the test does not
    // depend on its wording. The check below also makes sure that the row's body really is
    // invalid.
    QJsonParseError parseError;
    QJsonDocument::fromJson(body, &parseError);
    QVERIFY(parseError.error != QJsonParseError::NoError);
    const QString parseText = parseError.errorString();

    server->reply(script);
    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    // Has to be registered before the warning is logged. Qt Test fails a test whose expected
    // message never comes, so this checks the log line as well; the quotes are those QDebug puts
    // round a QString.
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("[RequestProcessor] Error: 200 \"%1\"").arg(parseText)));
    QPointer<Request> request = newRequest(Request::Get, server->url("/page"), QStringLiteral("3"));
    processor.execute(request);

    QVERIFY(failed.wait());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("3"));
    // The exchange itself went well, so the failure carries the real status 200 and the parser's
    // text, not a network error.
    QCOMPARE(failed.first().at(1).toInt(), 200);
    QCOMPARE(failed.first().at(2).toString(), parseText);
    QTRY_VERIFY(request.isNull());
}

void TestRequestProcessor::emptyBodySucceeds_data()
{
    QTest::addColumn<int>("status");
    QTest::newRow("204 after a delete") << 204;
    QTest::newRow("202 accepted") << 202;
    QTest::newRow("200 without a body") << 200;
}

// Parsed as JSON, an empty body would be an error, so the processor has to treat it separately. It
// must report success with an empty document for each of the three statuses.
void TestRequestProcessor::emptyBodySucceeds()
{
    QFETCH(int, status);
    server->reply(status, QByteArray());
    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    processor.execute(newRequest(Request::Delete, server->url("/messages/m1"), QStringLiteral("5")));

    QVERIFY(finished.wait());
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.first().at(0).toString(), QStringLiteral("5"));
    QVERIFY(finished.first().at(1).toJsonDocument().isEmpty());
}

void TestRequestProcessor::httpErrorFails()
{
    server->reply(404, R"({"error":"not found"})");
    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    // Qt builds this text from the URL and the reason phrase, here "Status". The start of the text
    // is left open because the URL holds a port that changes from run to run.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(R"(^\[RequestProcessor\] Error: 404 ".*server replied: Status"$)"));
    processor.execute(newRequest(Request::Get, server->url("/missing"), QStringLiteral("8")));

    QVERIFY(failed.wait());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("8"));
    QCOMPARE(failed.first().at(1).toInt(), 404);
    QVERIFY(failed.first().at(2).toString().contains(QStringLiteral("/missing")));
}

void TestRequestProcessor::networkErrorFails()
{
    // Port 0 lets the system choose a free port. Closing the listener leaves a port number on
    // which nothing listens, so the connection is refused without any outside host being involved.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    RequestProcessor processor(nullptr);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    QTest::ignoreMessage(QtWarningMsg, "[RequestProcessor] Error: 0 \"Connection refused\"");
    QUrl url(QStringLiteral("http://127.0.0.1/x"));
    url.setPort(port);
    processor.execute(newRequest(Request::Get, url, QStringLiteral("5")));

    QVERIFY(failed.wait());
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("5"));
    // Code 0 stands for a call that never got an HTTP status.
    QCOMPARE(failed.first().at(1).toInt(), 0);
    QCOMPARE(failed.first().at(2).toString(), QStringLiteral("Connection refused"));
}

void TestRequestProcessor::nullRequestSendsNothing()
{
    server->reply(200, "{}");
    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    QTest::ignoreMessage(QtWarningMsg, "[RequestProcessor] Null request");
    // A null request brings only a warning, with no signal, as there is no account to report it
    // for. The ordinary request after it shows that the processor still works, and the counts
    // below show that just this one was sent.
    processor.execute(nullptr);
    processor.execute(newRequest(Request::Get, server->url("/after"), QStringLiteral("1")));

    QVERIFY(finished.wait());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(server->requests().first().target, QByteArray("/after"));
}

void TestRequestProcessor::unknownMethodFailsClearly()
{
    server->reply(200, "{}");
    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    QTest::ignoreMessage(QtWarningMsg,
                         "[RequestProcessor] Error: 0 \"Unsupported request method 9\"");
    // The cast forces a value that the processor has no verb for. It must fail with code 0 and the
    // number in its text, and the server must never see "/odd".
    processor.execute(newRequest(Request::Method(9), server->url("/odd"), QStringLiteral("6")));
    QCOMPARE(failed.count(), 0); // reported after execute() returns, like any reply
    processor.execute(newRequest(Request::Get, server->url("/after"), QStringLiteral("7")));

    // The failure and the success may come in either order. Each count is polled on its own, since
    // waiting for a signal that has already passed would run into the timeout.
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("6"));
    QCOMPARE(failed.first().at(1).toInt(), 0);
    QCOMPARE(failed.first().at(2).toString(), QStringLiteral("Unsupported request method 9"));
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(server->requests().first().target, QByteArray("/after"));
}

void TestRequestProcessor::refusedRequestFailsWithItsReason()
{
    RequestProcessor processor(nullptr);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    Request *request = newRequest(Request::Get, QUrl(), QStringLiteral("2"));
    // The URL is empty too, but the reason stored in the request must win over anything the
    // network layer would say about that URL.
    request->setErrorString(QStringLiteral("Invalid message id"));
    QTest::ignoreMessage(QtWarningMsg, "[RequestProcessor] Error: 0 \"Invalid message id\"");
    processor.execute(request);

    QVERIFY(failed.wait());
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("2"));
    QCOMPARE(failed.first().at(2).toString(), QStringLiteral("Invalid message id"));
}

// A different port is enough to make a different origin. The second server would answer 200, so
// following the redirect would show up as a success, as a recorded request there, and as the
// Authorization header handed to another origin.
void TestRequestProcessor::crossOriginRedirectIsNotFollowed()
{
    FakeHttpServer elsewhere;
    elsewhere.reply(200, "{}");
    FakeHttpServer::Reply redirect;
    redirect.status = 302;
    redirect.headers.append({"Location", elsewhere.url("/steal").toEncoded()});
    server->reply(redirect);

    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    // The text after "Error: " is left open; what counts here is that the call fails and the
    // second server stays untouched.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(R"(^\[RequestProcessor\] Error: )"));
    Request *request = newRequest(Request::Get, server->url("/start"), QStringLiteral("9"));
    request->setHeader(QStringLiteral("Authorization"), QStringLiteral("Bearer SECRET"));
    processor.execute(request);

    QVERIFY(failed.wait());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(elsewhere.requests().size(), 0);
}

void TestRequestProcessor::cancelAllFailsEveryPendingRequest()
{
    server->replySilently();
    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    QList<QPointer<Request>> requests;
    for (const char *id : {"1", "2", "3"}) {
        requests.append(newRequest(Request::Get, server->url(QStringLiteral("/slow/") + id),
                                   QString::fromLatin1(id)));
        processor.execute(requests.last());
    }
    // Waits until all three have reached the server, so that each one is truly in flight when
    // cancelAll() runs.
    QTRY_COMPARE(server->requests().size(), 3);

    for (int i = 0; i < 3; ++i)
        QTest::ignoreMessage(QtWarningMsg, "[RequestProcessor] Error: 0 \"Operation canceled\"");
    processor.cancelAll();

    // Counted without a turn of the event loop, so cancelAll() has to report each failure before
    // it returns.
    QCOMPARE(failed.count(), 3);
    QStringList accounts;
    for (const QList<QVariant> &arguments : failed) {
        accounts.append(arguments.at(0).toString());
        QCOMPARE(arguments.at(1).toInt(), 0);
        QCOMPARE(arguments.at(2).toString(), QStringLiteral("Operation canceled"));
    }
    // The order in which pending requests are cancelled is left open, so the ids are sorted before
    // they are compared.
    accounts.sort();
    QCOMPARE(accounts, (QStringList{"1", "2", "3"}));
    QCOMPARE(finished.count(), 0);
    for (const QPointer<Request> &request : requests)
        QTRY_VERIFY(request.isNull());

    // Nothing is left to cancel: a second call reports nothing.
    processor.cancelAll();
    QCOMPARE(failed.count(), 3);
}

// Two requests are in flight when the owner goes. A failure signal sent while they are aborted
// would show in the spy and would also reach the owner's lambda after its counter is gone.
void TestRequestProcessor::destructorAbortsSilently()
{
    server->replySilently();
    auto *owner = new Owner;
    QSignalSpy failed(&owner->processor, &RequestProcessor::requestFailed);
    QSignalSpy finished(&owner->processor, &RequestProcessor::requestFinished);
    QPointer<Request> first = newRequest(Request::Get, server->url("/a"), QStringLiteral("1"));
    QPointer<Request> second = newRequest(Request::Get, server->url("/b"), QStringLiteral("2"));
    owner->processor.execute(first);
    owner->processor.execute(second);
    QTRY_COMPARE(server->requests().size(), 2);

    delete owner;

    // No event loop runs between the delete and these checks. The requests must be gone when the
    // destructor returns, so leaving them to deleteLater() would not be enough.
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 0);
    QVERIFY(first.isNull());
    QVERIFY(second.isNull());
}

// In reportsOfAnother, 1 means that a fourth request is executed and reported, 0 that it is
// executed but never reported, and -1 that there is none. The test also derives from it how many
// requests must be freed.
void TestRequestProcessor::reentrantReceivers_data()
{
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("reportsOfThree"); // signals for the three requests, all told
    QTest::addColumn<int>("reportsOfAnother"); // for the one a receiver executes; -1: none

    const struct
    {
        const char *name;
        Phase phase;
    } signalPhases[] = {{"reply finish", Phase::ReplyFinish}, {"cancelAll", Phase::CancelAll}};
    for (const auto &p : signalPhases) {
        // Deleted from the first signal: the other two end silently with the processor.
        QTest::addRow("%s: delete the processor", p.name) << p.phase << Action::DeleteProcessor << 1 << -1;
        QTest::addRow("%s: execute another", p.name) << p.phase << Action::ExecuteAnother << 3 << 1;
        QTest::addRow("%s: cancel again", p.name) << p.phase << Action::CancelAgain << 3 << -1;
        // Three reports are expected here because deleting the former parents must not take the
        // requests along: execute() has already taken them over.
        QTest::addRow("%s: delete the parents", p.name) << p.phase << Action::DeleteParents << 3 << -1;
    }
    // While the processor is destroyed nothing is reported, and what is executed then is
    // freed unsent. (Deleting the processor again cannot be made safe: a double delete.)
    QTest::newRow("destruction: execute another") << Phase::Destruction << Action::ExecuteAnother << 0 << 0;
    QTest::newRow("destruction: cancel again") << Phase::Destruction << Action::CancelAgain << 0 << -1;
    QTest::newRow("destruction: delete the parents") << Phase::Destruction << Action::DeleteParents << 0 << -1;
}

// Three requests A, B and C are executed, and the first suitable event makes a receiver act once
// on the processor. In the first two phases that event is requestFailed; during destruction, where
// no signal may come, it is the destroyed signal of a request. Reports and frees are counted per
// account id: a request may be reported once at most and must be freed exactly once.
void TestRequestProcessor::reentrantReceivers()
{
    QFETCH(Phase, phase);
    QFETCH(Action, action);
    QFETCH(int, reportsOfThree);
    QFETCH(int, reportsOfAnother);

    if (phase == Phase::ReplyFinish) {
        // The 500 makes all three fail, so the receiver acts from requestFailed. A fourth request
        // gets the same answer and its failure counts as its one report.
        server->reply(500, R"({"error":"busy"})");
    } else {
        // The three silent replies are for A, B and C, and the 200 is for the request a receiver
        // may execute meanwhile.
        for (int i = 0; i < 3; ++i)
            server->replySilently();
        server->reply(200, "{}");
    }

    QPointer<RequestProcessor> processor = new RequestProcessor(nullptr);
    QMap<QString, int> reports;
    QMap<QString, int> frees;
    QList<QPointer<QObject>> parents;
    auto track = [&frees](Request *request) {
        const QString id = request->accountId();
        // Creates the entry with a count of zero, so frees.size() tells how many requests are
        // tracked even before one is freed. The id is copied into the lambda because the Request
        // part of the object is already gone when destroyed fires.
        frees[id] += 0;
        connect(request, &QObject::destroyed, [&frees, id] { ++frees[id]; });
        return request;
    };

    bool acted = false;
    auto act = [&] {
        if (acted)
            return;
        // Set before the action runs, because the action can lead straight back here: cancelling
        // again, for example, emits further failures while the first is still being handled.
        acted = true;
        switch (action) {
        case Action::DeleteProcessor:
            // Deletes the sender from inside its own signal. The QPointer becomes null, which
            // turns the delete at the end of the test into a no-op.
            delete processor.data();
            break;
        case Action::ExecuteAnother:
            processor->execute(track(newRequest(Request::Get, server->url("/another"), QStringLiteral("D"))));
            break;
        case Action::CancelAgain:
            processor->cancelAll();
            break;
        case Action::DeleteParents:
            for (const QPointer<QObject> &parent : parents)
                delete parent.data();
            break;
        }
    };
    connect(processor, &RequestProcessor::requestFinished,
            [&](const QString &id, const QJsonDocument &) { ++reports[id]; });
    // During destruction this only counts: a signal sent then is a mistake that the totals must
    // show, not an occasion to act.
    connect(processor, &RequestProcessor::requestFailed, [&](const QString &id, int, const QString &) {
        ++reports[id];
        if (phase != Phase::Destruction)
            act();
    });

    for (const char *id : {"A", "B", "C"}) {
        auto *parent = new QObject;
        parents.append(parent);
        // Unlike the other requests, these have a parent, which gives the DeleteParents action
        // something to delete.
        Request *request = new Request(parent);
        request->setUrl(server->url(QStringLiteral("/item/") + id));
        request->setAccountId(QString::fromLatin1(id));
        track(request);
        // A QPointer is cleared only in ~QObject, so processor can still be called here while
        // ~RequestProcessor frees its requests. Connected after track(), act runs once the free
        // has been counted.
        if (phase == Phase::Destruction)
            connect(request, &QObject::destroyed, act);
        processor->execute(request);
    }
    // With an ordinary finish the replies set things off by themselves. The other phases need all
    // three in flight first, so the processor has something to abort.
    if (phase != Phase::ReplyFinish) {
        QTRY_COMPARE(server->requests().size(), 3);
        if (phase == Phase::CancelAll)
            processor->cancelAll();
        else
            delete processor.data();
    }

    // With -1 there are just A, B and C; with 0 or 1 the request D is tracked as well, and it must
    // be freed even if it was never sent.
    const int expectedFrees = reportsOfAnother < 0 ? 3 : 4;
    QTRY_COMPARE(frees.size(), expectedFrees);
    // The count is looked up again at each poll, because the event loop runs meanwhile and the
    // destroyed handlers write to the map.
    for (auto it = frees.cbegin(); it != frees.cend(); ++it)
        QTRY_COMPARE_WITH_TIMEOUT(frees.value(it.key()), 1, 10000);
    // Waits only when a report is due. Rows that expect none rely on the plain comparison below.
    if (reportsOfAnother > 0)
        QTRY_COMPARE_WITH_TIMEOUT(reports.value("D"), reportsOfAnother, 10000);
    QVERIFY(acted);

    int reportedOfThree = 0;
    // Which request gets reported first is not fixed, so a row that expects a single report can be
    // checked only by the sum. The limit of one for each id keeps a double report from making up
    // for a missing one.
    for (const char *id : {"A", "B", "C"}) {
        QVERIFY2(reports.value(id) <= 1, id);
        reportedOfThree += reports.value(id);
    }
    QCOMPARE(reportedOfThree, reportsOfThree);
    // Both 0 and -1 come out as 0 here: qMax(-1, 0) is 0.
    QCOMPARE(reports.value("D"), qMax(reportsOfAnother, 0));
    if (phase == Phase::Destruction)
        QCOMPARE(server->requests().size(), 3); // the one executed meanwhile was never sent

    // Whatever the action already deleted is null by now, and deleting null does nothing. The last
    // loop then checks that clearing up the rest freed no request a second time.
    delete processor.data();
    for (const QPointer<QObject> &parent : parents)
        delete parent.data();
    for (auto it = frees.cbegin(); it != frees.cend(); ++it)
        QCOMPARE(it.value(), 1);
}

void TestRequestProcessor::requestOutlivesItsFormerParent()
{
    server->reply(200, R"({"id":"m1"})");
    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    auto *parent = new QObject;
    QPointer<Request> request = new Request(parent);
    request->setUrl(server->url("/item"));
    request->setAccountId(QStringLiteral("11"));
    int frees = 0;
    connect(request, &QObject::destroyed, [&frees] { ++frees; });
    processor.execute(request);
    // Deleting a QObject deletes its children, so the request survives only if execute() took it
    // away from its parent before returning. The reply is still outstanding at this point.
    delete parent;
    QVERIFY(!request.isNull());

    QVERIFY(finished.wait());
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toString(), QStringLiteral("11"));
    QTRY_COMPARE(frees, 1);
}

void TestRequestProcessor::refusedHeaderIsNeverSent()
{
    server->reply(200, "{}");
    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    Request *request = newRequest(Request::Get, server->url("/item"), QStringLiteral("6"));
    QTest::ignoreMessage(QtWarningMsg, "[Request] Refused header with CR, LF or NUL: \"X-Trace\"");
    // Sent as it is, the CR LF would end the X-Trace line and start a second header. The request
    // refuses the value when it is set, but the failure is reported only once it is executed.
    request->setHeader(QStringLiteral("X-Trace"), QStringLiteral("t1\r\nX-Injected: yes"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(R"(^\[RequestProcessor\] Error: 0 ".*X-Trace.*"$)"));
    processor.execute(request);

    QVERIFY(failed.wait());
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("6"));
    // The message may name the header but must not repeat its value.
    QVERIFY(!failed.first().at(2).toString().contains(QStringLiteral("Injected")));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(server->requests().size(), 0);
}

void TestRequestProcessor::boundedReplyFails_data()
{
    // The rows are made for these two bounds, so the numbers must stay the same as those given to
    // BoundedProcessor in the test: 600 ms and 65536 bytes.
    FaultyReplies::addRows(600, 64 * 1024);
}

void TestRequestProcessor::boundedReplyFails()
{
    QFETCH(FakeHttpServer::Reply, script);
    QFETCH(int, httpCode);
    QFETCH(QString, error);

    server->reply(script);
    BoundedProcessor processor(600, 64 * 1024);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    // Only the code is fixed here, filled in for %1. The rest of the text is matched against the
    // row's own pattern at the end.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(R"(^\[RequestProcessor\] Error: %1 ")").arg(httpCode)));
    processor.execute(newRequest(Request::Get, server->url("/list"), QStringLiteral("7")));

    QVERIFY(failed.wait(60000)); // only a watchdog: the message names the bound that ended it
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("7"));
    QCOMPARE(failed.first().at(1).toInt(), httpCode);
    const QString message = failed.first().at(2).toString();
    QVERIFY2(QRegularExpression(error).match(message).hasMatch(), qPrintable(message));
}

// Provides the QCoreApplication that the network classes and the event loop need, without a GUI.
// The moc file has to be included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRequestProcessor)
#include "tst_requestprocessor.moc"
