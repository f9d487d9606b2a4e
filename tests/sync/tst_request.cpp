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
    request.setHeader(QStringLiteral("A-Header"), QStringLiteral("\u00e1"));
    const QNetworkRequest network = request.toNetworkRequest();
    QCOMPARE(network.url(), request.url());
    QCOMPARE(network.rawHeaderList(), (QList<QByteArray>{"A-Header", "B-Header"}));
    QCOMPARE(network.rawHeader("A-Header"), QByteArray("\xc3\xa1"));
    QCOMPARE(network.rawHeader("B-Header"), QByteArray("b"));
    QVERIFY(!network.header(QNetworkRequest::ContentTypeHeader).isValid());
}

QTEST_GUILESS_MAIN(TestRequest)
#include "tst_request.moc"
