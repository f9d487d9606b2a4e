/*
 * Checks that RequestUrl joins a base address, an already encoded path and query pairs into the
 * exact bytes expected, and that text from outside stays inside the part of the URL it was given
 * to. Each test slot runs once for each row that its _data companion adds, the two being matched
 * by name. One table compares literal encoded URLs, another sends awkward text through segment()
 * and the query and reads it back, and the last pins which ids isSafeSegment() accepts.
 */
#include "sync/requesturl.h"

#include <QtTest>

class TestRequestUrl : public QObject
{
    Q_OBJECT

private slots:
    void build_data();
    void build();
    void outsideText_staysInItsPlace_data();
    void outsideText_staysInItsPlace();
    void isSafeSegment_data();
    void isSafeSegment();
};

void TestRequestUrl::build_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("encodedPath");
    QTest::addColumn<RequestUrl::Query>("query");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("host only") << "https://api.example" << "/v1.0/me" << RequestUrl::Query{}
                               << QByteArray("https://api.example/v1.0/me");
    // The base ends in a slash and the path begins with one, yet the join must hold a single
    // slash: /prefix/ and /a give /prefix/a.
    QTest::newRow("base with path and slash")
        << "http://127.0.0.1:4000/prefix/" << "/a" << RequestUrl::Query{}
        << QByteArray("http://127.0.0.1:4000/prefix/a");
    QTest::newRow("query in order, space as %20")
        << "https://graph.example" << "/m"
        << RequestUrl::Query{{"$top", "50"}, {"$orderby", "receivedDateTime DESC"}}
        << QByteArray("https://graph.example/m?$top=50&$orderby=receivedDateTime%20DESC");
    QTest::newRow("base query and fragment are dropped")
        << "https://api.example/?x=1#f" << "/p" << RequestUrl::Query{}
        << QByteArray("https://api.example/p");
}

void TestRequestUrl::build()
{
    QFETCH(QString, base);
    QFETCH(QString, encodedPath);
    QFETCH(RequestUrl::Query, query);
    QFETCH(QByteArray, expected);
    // Comparing encoded bytes pins the escaping itself, such as %20 for a space, which decoded
    // text would hide.
    QCOMPARE(RequestUrl::build(QUrl(base), encodedPath, query).toEncoded(), expected);
}

void TestRequestUrl::outsideText_staysInItsPlace_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("slash") << "a/../b";
    QTest::newRow("question mark") << "a?x=1";
    QTest::newRow("hash") << "a#frag";
    // Left raw, the ampersand would split the value and make three query items, q, maxResults and
    // n, instead of two.
    QTest::newRow("ampersand and equals") << "a&maxResults=999";
    // The percent sign has to be escaped too; otherwise %41 would read back as A and the text as
    // a+bA.
    QTest::newRow("plus and percent") << "a+b%41";
    QTest::newRow("non-ASCII") << "niño@correo.example";
}

void TestRequestUrl::outsideText_staysInItsPlace()
{
    QFETCH(QString, text);
    const QUrl url = RequestUrl::build(QUrl(QStringLiteral("https://api.example")),
                                       QStringLiteral("/users/") + RequestUrl::segment(text)
                                           + QStringLiteral("/messages"),
                                       {{QStringLiteral("q"), QStringLiteral("in:") + text},
                                        {QStringLiteral("n"), QStringLiteral("1")}});
    QVERIFY(url.isValid());
    QCOMPARE(url.host(), QStringLiteral("api.example"));
    QVERIFY(!url.hasFragment());

    // Read back the way a server does: split the encoded path, then decode each part.
    const QByteArray encoded = url.toEncoded();
    const QUrl parsed = QUrl::fromEncoded(encoded);
    const QList<QByteArray> segments = parsed.path(QUrl::FullyEncoded).toUtf8().split('/');
    // The leading slash yields an empty first part, so the path splits into four: empty, users,
    // the text and messages. A raw slash in the text would add more.
    QCOMPARE(segments.size(), 4);
    QCOMPARE(QString::fromUtf8(QByteArray::fromPercentEncoding(segments[2])), text);
    QCOMPARE(segments[3], QByteArray("messages"));

    const QUrlQuery query(parsed);
    QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 2);
    QCOMPARE(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), QStringLiteral("in:") + text);
    QCOMPARE(query.queryItemValue(QStringLiteral("n")), QStringLiteral("1"));
}

void TestRequestUrl::isSafeSegment_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("safe");
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("two dots") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("leading slash") << "/a" << false;
    QTest::newRow("question mark") << "a?b" << false;
    QTest::newRow("hash") << "a#b" << false;
    QTest::newRow("blanks") << " my folder " << true;
    // Dots are refused just when . or .. is the whole id; longer runs and inner dots pass.
    QTest::newRow("three dots") << "..." << true;
    QTest::newRow("dots inside") << "a..b" << true;
    QTest::newRow("percent, plus, ampersand") << "a%2F+&b" << true;
    QTest::newRow("digits") << "42" << true;
    QTest::newRow("non-ASCII") << "Bandeja de entrada ñ" << true;
}

void TestRequestUrl::isSafeSegment()
{
    QFETCH(QString, id);
    QFETCH(bool, safe);
    QCOMPARE(RequestUrl::isSafeSegment(id), safe);
}

QTEST_GUILESS_MAIN(TestRequestUrl)
#include "tst_requesturl.moc"
