/*
 * Sends the concrete Gmail and Graph requests through a RequestProcessor to a local fake HTTP
 * server and compares the request target that arrives byte for byte. init() starts a new server
 * before a test function or data row and points both API base URLs in the shared ProviderConfig at
 * it, so requests have to be built after that. One table covers ids, labels and page tokens that
 * are sent with their exact escaping. The other covers ids and next links that are refused when
 * the request is built: the URL stays empty, and the processor reports the error text without
 * contacting the server.
 */
#include "auth/providerconfig.h"
#include "support/fakehttpserver.h"
#include "sync/concreterequests.h"
#include "sync/requestprocessor.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// One request class, chosen by name, with its two arguments after the account id.
Request *makeRequest(const QString &kind, const QString &first, const QString &second)
{
    const QString account = QStringLiteral("42");
    if (kind == QLatin1String("gmail-list"))
        return new GmailListMessagesRequest(account, first, second);
    // The two get requests take a single id, so second is dropped for them and their rows leave it
    // empty.
    if (kind == QLatin1String("gmail-get"))
        return new GmailGetMessageRequest(account, first);
    if (kind == QLatin1String("graph-list"))
        return new GraphListMessagesRequest(account, first, second);
    // A kind that matches none of the names above also ends up here, so a new request class needs
    // its own branch before this line.
    return new GraphGetMessageRequest(account, first);
}

} // namespace

class TestConcreteRequests : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanupTestCase();
    void serverReceives_data();
    void serverReceives();
    void baseUrlPathIsKept();
    void refused_data();
    void refused();

private:
    // Replaced in init(), so queued replies and recorded requests do not carry over from one row
    // to the next.
    std::unique_ptr<FakeHttpServer> server;
};

void TestConcreteRequests::init()
{
    server = std::make_unique<FakeHttpServer>();
    const QString base = server->url().toString();
    // A failed check inside init() makes Qt Test skip the test function, so no row runs against a
    // base URL left over from an earlier server.
    QVERIFY(ProviderConfig::instance().set(ProviderConfig::Key::GmailApiBaseUrl, base));
    QVERIFY(ProviderConfig::instance().set(ProviderConfig::Key::GraphApiBaseUrl, base));
}

void TestConcreteRequests::cleanupTestCase()
{
    // ProviderConfig is a process-wide instance and still holds the address of the last fake
    // server at this point.
    ProviderConfig::instance().resetToDefaults();
}

void TestConcreteRequests::serverReceives_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("target");

    // Kept as int so that the column needs no metatype for RequestType; serverReceives() applies
    // the same cast before comparing.
    const int gmail = int(RequestType::Gmail);
    const int graph = int(RequestType::Graph);
    QTest::newRow("gmail list, no page token")
        << "gmail-list" << "INBOX" << "" << gmail
        << QByteArray("/gmail/v1/users/me/messages?q=in:inbox");
    // The label is lowercased, Sent becoming in:sent, while the token stays text: read as a number
    // it would lose its leading zero.
    QTest::newRow("gmail list, page token")
        << "gmail-list" << "Sent" << "09876543210" << gmail
        << QByteArray("/gmail/v1/users/me/messages?q=in:sent&pageToken=09876543210");
    // The label is lowercased and escaped, with the space as %20, & as %26, + as %2B and # as %23.
    // The token keeps its case, and its own percent sign becomes %25, so the text %2F travels as
    // %252F and decodes back to %2F instead of a slash.
    QTest::newRow("gmail list, label and token with delimiters")
        << "gmail-list" << "Work & Play+1#x" << "a&b=c %2F" << gmail
        << QByteArray("/gmail/v1/users/me/messages"
                      "?q=in:work%20%26%20play%2B1%23x&pageToken=a%26b%3Dc%20%252F");
    QTest::newRow("gmail get")
        << "gmail-get" << "18c2f0a1b" << "" << gmail
        << QByteArray("/gmail/v1/users/me/messages/18c2f0a1b");
    // An id that already looks escaped is still taken literally: %2e goes out as %252e, so one
    // decoding gives back %2e and not a dot.
    QTest::newRow("gmail get, id with blanks and delimiters")
        << "gmail-get" << "m 1&x=%2e+;" << "" << gmail
        << QByteArray("/gmail/v1/users/me/messages/m%201%26x%3D%252e%2B%3B");
    QTest::newRow("graph list")
        << "graph-list" << "inbox" << "" << graph
        << QByteArray("/v1.0/me/mailFolders/inbox/messages");
    QTest::newRow("graph list, folder id with blanks")
        << "graph-list" << "AAMk x=y" << "" << graph
        << QByteArray("/v1.0/me/mailFolders/AAMk%20x%3Dy/messages");
    QTest::newRow("graph get")
        << "graph-get" << "AAMkAGI2" << "" << graph << QByteArray("/v1.0/me/messages/AAMkAGI2");
    // Blanks at both ends are part of the id and must arrive as %20; trimming them would name
    // another message.
    QTest::newRow("graph get, id with blanks")
        << "graph-get" << " AA MK " << "" << graph << QByteArray("/v1.0/me/messages/%20AA%20MK%20");
}

void TestConcreteRequests::serverReceives()
{
    QFETCH(QString, kind);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, type);
    QFETCH(QByteArray, target);

    server->reply(200, "{}");
    Request *request = makeRequest(kind, first, second);
    // The test does not touch the request again after execute(), so these properties are checked
    // first.
    QCOMPARE(request->parent(), nullptr);
    QCOMPARE(request->accountId(), QStringLiteral("42"));
    QCOMPARE(int(request->type()), type);
    QCOMPARE(request->method(), Request::Get);
    QVERIFY(request->headers().isEmpty());
    QVERIFY(request->errorString().isEmpty());

    RequestProcessor processor(nullptr);
    // The spy has to be connected before execute(), or an early signal would be missed.
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    processor.execute(request);
    // wait() returns true for a signal emitted after it is called, so this also relies on the
    // reply being delivered from the event loop and not inside execute().
    QVERIFY(finished.wait());
    QCOMPARE(finished.first().at(0).toString(), QStringLiteral("42"));

    QCOMPARE(server->requests().size(), 1);
    const FakeHttpServer::Request &received = server->requests().first();
    QCOMPARE(received.method, QByteArray("GET"));
    QCOMPARE(received.target, target);
    QVERIFY(received.body.isEmpty());
    // The request has no headers of its own and the processor was built with nullptr, so neither
    // header should appear on the wire.
    QVERIFY(!received.headers.contains("authorization"));
    QVERIFY(!received.headers.contains("content-type"));
}

void TestConcreteRequests::baseUrlPathIsKept()
{
    // The base ends in a slash and carries a path. Joining must keep /proxy and leave a single
    // slash, giving /proxy/gmail/v1/users/me/messages/m1.
    QVERIFY(ProviderConfig::instance().set(ProviderConfig::Key::GmailApiBaseUrl,
                                           server->url(QStringLiteral("/proxy/")).toString()));
    // This request is not handed to a processor, so the test owns and deletes it.
    std::unique_ptr<Request> request(new GmailGetMessageRequest(QStringLiteral("1"),
                                                                QStringLiteral("m1")));
    QCOMPARE(request->url().toEncoded(),
             server->url(QStringLiteral("/proxy/gmail/v1/users/me/messages/m1")).toEncoded());
}

void TestConcreteRequests::refused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("first");
    // Passed as the second argument of makeRequest(). For graph-list a non-empty link takes the
    // place of the folder id; the get kinds ignore it.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("sent");

    const QString refusedLink = QStringLiteral("Refused next link: not on the configured Graph host");
    // The folder id "ignored" must not show up in the target, which proves that the link is used
    // whole, including its $skip=10 query.
    QTest::newRow("next link on the graph host is followed")
        << "graph-list" << "ignored"
        << "{graph}/v1.0/me/mailFolders/inbox/messages?$skip=10"
        << QString() << true;
    QTest::newRow("next link to another host")
        << "graph-list" << "inbox" << "https://collector.example.org/v1.0/me/messages"
        << refusedLink << false;
    // The host is the one the fake server uses but the port is not, so the comparison has to
    // include the port.
    QTest::newRow("next link to another port of the host")
        << "graph-list" << "inbox" << "http://127.0.0.1:1/v1.0/me/messages" << refusedLink << false;
    QTest::newRow("next link over plain http to a remote host")
        << "graph-list" << "inbox" << "http://graph.example.org/v1.0/me/messages" << refusedLink
        << false;
    QTest::newRow("next link that is not a URL")
        << "graph-list" << "inbox" << "::not a url::" << refusedLink << false;
    // Ids that would name another endpoint however they are encoded: empty text, "." and
    // ".." collapse into the parent path, and servers that decode before routing split at
    // "/", "?" and "#".
    const struct
    {
        const char *kind;
        const char *error;
    } idKinds[] = {
        {"gmail-get", "Invalid message id"},
        {"graph-get", "Invalid message id"},
        {"graph-list", "Invalid folder id"},
    };
    // Three kinds times seven ids give 21 rows, each expecting the error of its kind and no
    // request sent.
    for (const auto &idKind : idKinds) {
        for (const char *id : {"", ".", "..", "a/b", "a?b", "a#b", "../messages"}) {
            QTest::addRow("%s id \"%s\"", idKind.kind, id)
                << idKind.kind << id << "" << idKind.error << false;
        }
    }
}

void TestConcreteRequests::refused()
{
    QFETCH(QString, kind);
    QFETCH(QString, first);
    QFETCH(QString, link);
    QFETCH(QString, error);
    QFETCH(bool, sent);

    // The rows are made before init() starts this row's server.
    link.replace(QStringLiteral("{graph}"), server->url().toString());
    // Queued for refused rows too, so a request that slipped through would be answered and would
    // show up in the checks below.
    server->reply(200, "{}");
    Request *request = makeRequest(kind, first, link);
    QCOMPARE(request->errorString(), error);
    // A refused request is recognisable by its empty URL before it is executed.
    QCOMPARE(request->url().isEmpty(), !sent);

    RequestProcessor processor(nullptr);
    QSignalSpy finished(&processor, &RequestProcessor::requestFinished);
    QSignalSpy failed(&processor, &RequestProcessor::requestFailed);
    // Must be registered before execute(). It also acts as a check, because Qt Test fails the row
    // if the announced warning does not appear.
    if (!sent)
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("[RequestProcessor] Error: 0 \"%1\"").arg(error)));
    processor.execute(request);
    // The macro tests the condition before it waits, so it works whether the signal comes during
    // execute() or later. A sum of one means a single outcome; the branches below settle which one
    // it was.
    QTRY_COMPARE(finished.count() + failed.count(), 1);
    if (sent) {
        QCOMPARE(server->requests().size(), 1);
        QCOMPARE(server->requests().first().target,
                 QByteArray("/v1.0/me/mailFolders/inbox/messages?$skip=10"));
    } else {
        QCOMPARE(failed.first().at(0).toString(), QStringLiteral("42"));
        QCOMPARE(failed.first().at(2).toString(), error);
        QCOMPARE(server->requests().size(), 0);
    }
}

QTEST_GUILESS_MAIN(TestConcreteRequests)
#include "tst_concreterequests.moc"
