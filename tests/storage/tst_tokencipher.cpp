/*
 * Seals short strings with TokenCipher::protect, then checks what reveal gives back for the same
 * text, altered text, another column name and another key. The key file setting is state held by
 * TokenCipher itself and shared by the test functions, so init() points it at one path in a
 * temporary folder before each of them. A sealed value must open only with the key and column name
 * it was sealed with, while text that was never sealed passes through as it is.
 */
#include "storage/tokencipher.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestTokenCipher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roundTripAndFreshNonce();
    void emptyAndNullStayAsTheyAre();
    void clearTextReadsBackUnchanged();
    void tamperedOrMovedContentDoesNotOpen_data();
    void tamperedOrMovedContentDoesNotOpen();
    void keyFileIsPrivateAndReused();
    void anotherKeyCannotOpen();

private:
    QTemporaryDir dir;
};

void TestTokenCipher::init()
{
    // The keys folder is not made here, so the cipher has to create it.
    TokenCipher::useKeyFile(dir.filePath("keys/token.key"));
}

void TestTokenCipher::roundTripAndFreshNonce()
{
    const QString secret = QStringLiteral("ya29.a0+b/c%d=é");
    const auto first = TokenCipher::protect(secret, "accessToken");
    const auto second = TokenCipher::protect(secret, "accessToken");
    QVERIFY(first && second);
    QVERIFY(!first->contains(secret));
    QVERIFY(TokenCipher::isProtected(*first));
    QVERIFY(*first != *second);
    QCOMPARE(TokenCipher::reveal(*first, "accessToken"), std::optional<QString>(secret));
    QCOMPARE(TokenCipher::reveal(*second, "accessToken"), std::optional<QString>(secret));
}

void TestTokenCipher::emptyAndNullStayAsTheyAre()
{
    const auto null = TokenCipher::protect(QString(), "accessToken");
    // QString compares null and empty as equal, so isNull() is needed to tell them apart.
    QVERIFY(null && null->isNull());
    const auto empty = TokenCipher::protect(QStringLiteral(""), "accessToken");
    QVERIFY(empty && empty->isEmpty() && !empty->isNull());
}

void TestTokenCipher::clearTextReadsBackUnchanged()
{
    QCOMPARE(TokenCipher::reveal("legacy-clear-token", "refreshToken"),
             std::optional<QString>("legacy-clear-token"));
}

void TestTokenCipher::tamperedOrMovedContentDoesNotOpen_data()
{
    QTest::addColumn<QString>("mutation");
    QTest::newRow("other column") << "column";
    QTest::newRow("flipped byte") << "flip";
    QTest::newRow("truncated") << "truncate";
    QTest::newRow("not base64") << "garbage";
}

void TestTokenCipher::tamperedOrMovedContentDoesNotOpen()
{
    QFETCH(QString, mutation);
    QString stored = *TokenCipher::protect("secret-token", "accessToken");
    QString column = "accessToken";
    // Base64 has no colon, so the last one ends the prefix.
    const int prefix = stored.lastIndexOf(':') + 1; // what follows is the sealed value
    if (mutation == "column") {
        column = "refreshToken";
    } else if (mutation == "flip") {
        // Flipped in the decoded bytes: a changed last Base64 character might alter only bits that
        // decoding drops.
        QByteArray raw = QByteArray::fromBase64(stored.mid(prefix).toLatin1());
        raw[raw.size() - 1] = char(raw[raw.size() - 1] ^ 0x01);
        stored = stored.left(prefix) + QString::fromLatin1(raw.toBase64());
    } else if (mutation == "truncate") {
        // Eight Base64 characters decode to just six bytes.
        stored = stored.left(prefix + 8);
    } else {
        stored = stored.left(prefix) + "!!!*";
    }
    QVERIFY(!TokenCipher::reveal(stored, column).has_value());
}

void TestTokenCipher::keyFileIsPrivateAndReused()
{
    const QString keyPath = dir.filePath("keys/token.key");
    // Sealing first makes sure the key file exists, even when this function runs alone.
    const QString stored = *TokenCipher::protect("t", "accessToken");
    QFileInfo key(keyPath);
    QVERIFY(key.exists());
    QCOMPARE(key.size(), 32);
    // Masks out the owner's read and write bits, under both Qt names; any bit left, such as
    // ReadGroup, fails.
    QCOMPARE(key.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
             QFile::Permissions());
    const QFileInfo folder(dir.filePath("keys"));
    QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
             QFile::Permissions());

    // A fresh start reads the same key back from the file.
    TokenCipher::reset();
    QCOMPARE(TokenCipher::reveal(stored, "accessToken"), std::optional<QString>("t"));
}

void TestTokenCipher::anotherKeyCannotOpen()
{
    const QString stored = *TokenCipher::protect("t", "accessToken");
    QTemporaryDir other;
    // This setting outlives the function but its folder does not; init() sets the path back before
    // the next test.
    TokenCipher::useKeyFile(other.filePath("token.key"));
    QVERIFY(!TokenCipher::reveal(stored, "accessToken").has_value());
}

QTEST_GUILESS_MAIN(TestTokenCipher)
#include "tst_tokencipher.moc"
