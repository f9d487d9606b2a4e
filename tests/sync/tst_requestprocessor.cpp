#include "support/fakehttpserver.h"
#include "sync/request.h"
#include "sync/requestprocessor.h"

#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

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
        connect(&processor, &RequestProcessor::requestFailed, this,
                [this](const QString &, int, const QString &) { ++*failures; });
    }
    ~Owner() override
    {
        delete failures;
        failures = nullptr;
    }

    RequestProcessor processor{nullptr};
    int *failures = new int(0);
};

} // namespace

class TestRequestProcessor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void sendsEachMethod_data();
    void sendsEachMethod();
    void successDeliversJson();
    void nonJsonBodyGivesNullDocument();
    void httpErrorFails();
    void networkErrorFails();
    void nullRequestSendsNothing();
    void unknownMethodFailsClearly();
    void refusedRequestFailsWithItsReason();
    void crossOriginRedirectIsNotFollowed();
    void cancelAllFailsEveryPendingRequest();
    void destructorAbortsSilently();

private:
    std::unique_ptr<FakeHttpServer> server;
};

void TestRequestProcessor::init()
{
    server = std::make_unique<FakeHttpServer>();
}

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
    QCOMPARE(received.header("authorization"), QByteArray("Bearer T0K"));
    QCOMPARE(received.body, sentBody);
}

void TestRequestProcessor::successDeliversJson()
{
    server->reply(200, R"({"messages":[{"id":"m1"}],"resultSizeEstimate":1})");
    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    QPointer<Request> request = newRequest(Request::Get, server->url("/list"), QStringLiteral("12"));
    processor.execute(request);

    QVERIFY(finished.wait());
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.first().at(0).toString(), QStringLiteral("12"));
    const QJsonDocument document = finished.first().at(1).toJsonDocument();
    QCOMPARE(document.object().value("resultSizeEstimate").toInt(), 1);
    QTRY_VERIFY(request.isNull());
}

void TestRequestProcessor::nonJsonBodyGivesNullDocument()
{
    server->reply(200, "<html>not json</html>", "text/html");
    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    processor.execute(newRequest(Request::Get, server->url("/page"), QStringLiteral("3")));

    QVERIFY(finished.wait());
    QCOMPARE(finished.first().at(0).toString(), QStringLiteral("3"));
    QVERIFY(finished.first().at(1).toJsonDocument().isNull());
}

void TestRequestProcessor::httpErrorFails()
{
    server->reply(404, R"({"error":"not found"})");
    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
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
    processor.execute(newRequest(Request::Method(9), server->url("/odd"), QStringLiteral("6")));
    QCOMPARE(failed.count(), 0); // reported after execute() returns, like any reply
    processor.execute(newRequest(Request::Get, server->url("/after"), QStringLiteral("7")));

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
    request->setErrorString(QStringLiteral("Invalid message id"));
    QTest::ignoreMessage(QtWarningMsg, "[RequestProcessor] Error: 0 \"Invalid message id\"");
    processor.execute(request);

    QVERIFY(failed.wait());
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("2"));
    QCOMPARE(failed.first().at(2).toString(), QStringLiteral("Invalid message id"));
}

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
    QTRY_COMPARE(server->requests().size(), 3);

    for (int i = 0; i < 3; ++i)
        QTest::ignoreMessage(QtWarningMsg, "[RequestProcessor] Error: 0 \"Operation canceled\"");
    processor.cancelAll();

    QCOMPARE(failed.count(), 3);
    QStringList accounts;
    for (const QList<QVariant> &arguments : failed) {
        accounts.append(arguments.at(0).toString());
        QCOMPARE(arguments.at(1).toInt(), 0);
        QCOMPARE(arguments.at(2).toString(), QStringLiteral("Operation canceled"));
    }
    accounts.sort();
    QCOMPARE(accounts, (QStringList{"1", "2", "3"}));
    QCOMPARE(finished.count(), 0);
    for (const QPointer<Request> &request : requests)
        QTRY_VERIFY(request.isNull());

    // Nothing is left to cancel: a second call reports nothing.
    processor.cancelAll();
    QCOMPARE(failed.count(), 3);
}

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

    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.count(), 0);
    QVERIFY(first.isNull());
    QVERIFY(second.isNull());
}

QTEST_GUILESS_MAIN(TestRequestProcessor)
#include "tst_requestprocessor.moc"
