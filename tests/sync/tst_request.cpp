/*
 * Pins down how a Request keeps what it is given and turns it into a QNetworkRequest. Headers sit
 * in a map ordered by name, and setHeader() decides what enters it: a name or value containing CR,
 * LF or NUL is not stored but leaves an error text and a warning, neither of which may quote the
 * value. Each test builds its own Request and sends nothing.
 */
#include "support/logrecorder.h"
#include "sync/request.h"

#include <QTest>

class TestRequest : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void threeArgumentConstructor();
    void setHeaderReplacesSameNameOnly();
    void networkRequestCarriesHeadersInNameOrder();
    void headerBreakingTheLineIsRefused_data();
    void headerBreakingTheLineIsRefused();
};

void TestRequest::defaults()
{
    QObject parent;
    Request request(&parent);
    QCOMPARE(request.parent(), &parent);
    QCOMPARE(request.method(), Request::Get);
    QVERIFY(request.url().isEmpty());
    QVERIFY(request.headers().isEmpty());
    QVERIFY(request.body().isEmpty());
    QCOMPARE(request.type(), RequestType::Unspecified);
    QVERIFY(request.accountId().isEmpty());
    QVERIFY(request.errorString().isEmpty());
}

// This constructor takes no parent, so the caller owns the object until it hands it on. The query
// part of the URL has to survive unchanged.
void TestRequest::threeArgumentConstructor()
{
    Request request(Request::Patch, QUrl(QStringLiteral("https://api.test/x?y=1")), "{\"a\":1}");
    QCOMPARE(request.parent(), nullptr);
    QCOMPARE(request.method(), Request::Patch);
    QCOMPARE(request.url(), QUrl(QStringLiteral("https://api.test/x?y=1")));
    QCOMPARE(request.body(), QByteArray("{\"a\":1}"));
    QCOMPARE(request.type(), RequestType::Unspecified);
    QVERIFY(request.accountId().isEmpty());
    QVERIFY(request.headers().isEmpty());
}

// Names are compared with their case: the second call overwrites X-Token, while x-token becomes an
// entry of its own, which leaves two.
void TestRequest::setHeaderReplacesSameNameOnly()
{
    Request request(nullptr);
    request.setHeader(QStringLiteral("X-Token"), QStringLiteral("first"));
    request.setHeader(QStringLiteral("X-Token"), QStringLiteral("second"));
    request.setHeader(QStringLiteral("x-token"), QStringLiteral("other case"));
    const QMap<QString, QString> headers = request.headers();
    QCOMPARE(headers.size(), 2);
    QCOMPARE(headers.value(QStringLiteral("X-Token")), QStringLiteral("second"));
    QCOMPARE(headers.value(QStringLiteral("x-token")), QStringLiteral("other case"));
}

void TestRequest::networkRequestCarriesHeadersInNameOrder()
{
    Request request(Request::Post, QUrl(QStringLiteral("https://api.test/send")), "body");
    request.setHeader(QStringLiteral("B-Header"), QStringLiteral("b"));
    // Added after B-Header yet expected first, because the map sorts by name. The accented letter
    // checks the encoding: U+00E1 has to leave as the UTF-8 bytes C3 A1.
    request.setHeader(QStringLiteral("A-Header"), QStringLiteral("\u00e1"));
    const QNetworkRequest network = request.toNetworkRequest();
    QCOMPARE(network.url(), request.url());
    QCOMPARE(network.rawHeaderList(), (QList<QByteArray>{"A-Header", "B-Header"}));
    QCOMPARE(network.rawHeader("A-Header"), QByteArray("\xc3\xa1"));
    QCOMPARE(network.rawHeader("B-Header"), QByteArray("b"));
    // A POST with a body gets no content type by itself; callers have to set one.
    QVERIFY(!network.header(QNetworkRequest::ContentTypeHeader).isValid());
}

void TestRequest::headerBreakingTheLineIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");

    // Present in the value of each row, including those where the name is at fault, so the test
    // can search all output for it.
    const QString secret = QStringLiteral("Bearer SECRET-T0K");
    QTest::newRow("CR LF in the value") << "Authorization" << secret + "\r\nX-Injected: 1";
    QTest::newRow("LF in the value") << "Authorization" << secret + "\nX-Injected: 1";
    QTest::newRow("CR in the value") << "Authorization" << secret + "\r";
    // Appended as a QChar because a C string literal would end at the NUL when converted.
    QTest::newRow("NUL in the value") << "Authorization" << secret + QChar(0) + "x";
    QTest::newRow("CR LF in the name") << "X-A\r\nX-Injected" << secret;
    QTest::newRow("LF in the name") << "X-A\nX-Injected" << secret;
    QTest::newRow("NUL in the name") << QString("X-A") + QChar(0) << secret;
}

void TestRequest::headerBreakingTheLineIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, value);

    LogRecorder log;
    Request request(Request::Get, QUrl(QStringLiteral("https://api.test/x")), QByteArray());
    // A valid header set beforehand shows that a refusal leaves the earlier ones in place.
    request.setHeader(QStringLiteral("Accept"), QStringLiteral("application/json"));
    // QDebug::toString() quotes and escapes the name, so a line break inside it shows as backslash
    // sequences and the warning stays on one line.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("[Request] Refused header with CR, LF or NUL: ")
                                                  + QDebug::toString(name)));
    request.setHeader(name, value);

    QCOMPARE(request.headers().keys(), QStringList{QStringLiteral("Accept")});
    QCOMPARE(request.toNetworkRequest().rawHeaderList(), QList<QByteArray>{"Accept"});
    QVERIFY(request.errorString().startsWith(QStringLiteral("Refused header ") + QDebug::toString(name)));
    QVERIFY(!request.errorString().contains(QStringLiteral("SECRET")));
    QVERIFY(log.contains(QStringLiteral("Refused header")));
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QStringLiteral("SECRET")), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestRequest)
#include "tst_request.moc"
