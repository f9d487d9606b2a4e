/*
 * Checks how the "expires_in" value of a token reply becomes a lifetime in whole seconds. Each row
 * is a full JSON reply that the test parses first, so TokenLifetime::seconds gets the value as
 * Qt's parser delivers it: number, string, boolean, null or undefined. What can't be read as a
 * number gives DefaultSeconds, and a number outside 60 to 86400 gives ShortSeconds.
 */
#include "auth/tokenlifetime.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestTokenLifetime : public QObject
{
    Q_OBJECT

private slots:
    void seconds_data();
    void seconds();
};

void TestTokenLifetime::seconds_data()
{
    QTest::addColumn<QByteArray>("reply"); // a token reply; its "expires_in" is read
    QTest::addColumn<int>("expected");

    // Plain int copies, because a value streamed into a row must have the exact type of its
    // column.
    const int usual = TokenLifetime::DefaultSeconds;
    const int shortLife = TokenLifetime::ShortSeconds;
    QTest::newRow("number") << QByteArray(R"({"expires_in":3600})") << 3600;
    QTest::newRow("numeric string") << QByteArray(R"({"expires_in":"3600"})") << 3600;
    QTest::newRow("numeric string with blanks") << QByteArray(R"({"expires_in":" 3599 "})") << 3599;
    QTest::newRow("negative") << QByteArray(R"({"expires_in":-5})") << shortLife;
    QTest::newRow("absurd") << QByteArray(R"({"expires_in":1e30})") << shortLife;
    QTest::newRow("absurd as text") << QByteArray(R"({"expires_in":"1e30"})") << shortLife;
    QTest::newRow("missing") << QByteArray(R"({"access_token":"A"})") << usual;
    QTest::newRow("null") << QByteArray(R"({"expires_in":null})") << usual;
    QTest::newRow("text that is no number") << QByteArray(R"({"expires_in":"soon"})") << usual;
    QTest::newRow("boolean") << QByteArray(R"({"expires_in":true})") << usual;
    QTest::newRow("zero") << QByteArray(R"({"expires_in":0})") << shortLife;
    QTest::newRow("below the least") << QByteArray(R"({"expires_in":30})") << shortLife;
    QTest::newRow("the least") << QByteArray(R"({"expires_in":60})") << 60;
    // The fraction is dropped, not rounded: 3599.9 gives 3599, not 3600.
    QTest::newRow("not whole") << QByteArray(R"({"expires_in":3599.9})") << 3599;
    QTest::newRow("a day") << QByteArray(R"({"expires_in":86400})") << 86400;
    // 86400 is the last value taken as it stands; one second more gives the short lifetime and is
    // not cut down to a day.
    QTest::newRow("just over a day") << QByteArray(R"({"expires_in":86401})") << shortLife;
}

void TestTokenLifetime::seconds()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, expected);
    const QJsonObject object = QJsonDocument::fromJson(reply).object();
    // A row with broken JSON would parse to an empty object and then look like the "missing" case;
    // this stops it.
    QVERIFY(!object.isEmpty());
    QCOMPARE(TokenLifetime::seconds(object.value(QStringLiteral("expires_in"))), expected);
}

QTEST_GUILESS_MAIN(TestTokenLifetime)
#include "tst_tokenlifetime.moc"
