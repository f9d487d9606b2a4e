/*
 * Pins the exact bytes that FormEncoder::encode() returns for a list of key and value pairs, with
 * a table row for each encoding rule.
 */
#include "sync/formencoder.h"

#include <QtTest>

using Fields = QList<QPair<QString, QString>>;

class TestFormEncoder : public QObject
{
    Q_OBJECT

private slots:
    void encode_data();
    void encode();
};

void TestFormEncoder::encode_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("none") << Fields{} << QByteArray();
    // The keys are deliberately out of alphabetical order, so sorting them would fail here.
    QTest::newRow("in order") << Fields{{"b", "2"}, {"a", "1"}} << QByteArray("b=2&a=1");
    // A space becomes %20, not the plus sign that form encoders often write.
    QTest::newRow("space") << Fields{{"scope", "Mail.Read offline_access"}}
                           << QByteArray("scope=Mail.Read%20offline_access");
    QTest::newRow("plus, ampersand, equals stay inside the value")
        << Fields{{"refresh_token", "a+b&c=d"}} << QByteArray("refresh_token=a%2Bb%26c%3Dd");
    // An empty value still keeps its equals sign.
    QTest::newRow("key encoded too") << Fields{{"k y", ""}} << QByteArray("k%20y=");
    QTest::newRow("UTF-8") << Fields{{"n", "ñ"}} << QByteArray("n=%C3%B1");
}

void TestFormEncoder::encode()
{
    QFETCH(Fields, fields);
    QFETCH(QByteArray, body);
    QCOMPARE(FormEncoder::encode(fields), body);
}

QTEST_GUILESS_MAIN(TestFormEncoder)
#include "tst_formencoder.moc"
