/*
 * Loads languages into the one shared Translator and checks what tr() returns for known, unknown
 * and unusual keys. The object outlives each test and keeps its last table, so tests that look up
 * text first load the language they need and do not depend on running order.
 */
#include "ui/translator.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTest>

// The fixture languages ("test-...") come from this test's own resource file.
class TestTranslator : public QObject
{
    Q_OBJECT

private slots:
    void instanceIsOne();
    void stringMembersOnly();
    void shippedLanguagesLoad_data();
    void shippedLanguagesLoad();
    void failedLoads_data();
    void failedLoads();
    void secondLoadReplacesTheFirst();
    void emptyKey();
};

void TestTranslator::instanceIsOne()
{
    QVERIFY(Translator::instance());
    QCOMPARE(Translator::instance(), Translator::instance());
    QVERIFY(!Translator::instance()->parent());
}

void TestTranslator::stringMembersOnly()
{
    Translator *t = Translator::instance();
    QVERIFY(t->loadLanguage(QStringLiteral("test-mixed")));
    QCOMPARE(t->tr(QStringLiteral("greeting")), QStringLiteral("Hola"));
    // A key without a usable string comes back unchanged, so "count" gives "count" whether its
    // entry is missing or not a string.
    for (const char *key : {"count", "nested", "list", "yes", "nothing", "missing"})
        QCOMPARE(t->tr(QLatin1String(key)), QLatin1String(key));
}

void TestTranslator::shippedLanguagesLoad_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("mail");
    QTest::newRow("Spanish") << "es" << "Correo";
    QTest::newRow("English") << "en" << "Mail";
}

void TestTranslator::shippedLanguagesLoad()
{
    QFETCH(QString, language);
    QFETCH(QString, mail);
    QVERIFY(Translator::instance()->loadLanguage(language));
    QCOMPARE(Translator::instance()->tr(QStringLiteral("nav.mail")), mail);
}

void TestTranslator::failedLoads_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("warning");

    // The language goes into the resource path exactly as given, so "ES" does not find "es". The
    // inner quotes are part of the expected message.
    QTest::newRow("missing language")
        << "xx" << "Failed to open translation file: \":/resources/translations/xx/resources.json\"";
    QTest::newRow("case is kept")
        << "ES" << "Failed to open translation file: \":/resources/translations/ES/resources.json\"";
    QTest::newRow("top level is an array") << "test-array" << "Translation JSON is not an object";

    // The parser's error text belongs to Qt, so the same file is parsed here to obtain it instead
    // of fixing its wording in the test.
    QFile broken(QStringLiteral(":/resources/translations/test-broken/resources.json"));
    QVERIFY(broken.open(QIODevice::ReadOnly | QIODevice::Text));
    QJsonParseError error;
    QJsonDocument::fromJson(broken.readAll(), &error);
    QVERIFY(error.error != QJsonParseError::NoError);
    QTest::newRow("not JSON")
        << "test-broken"
        << QStringLiteral("Failed to parse translation JSON: \"%1\"").arg(error.errorString());
}

void TestTranslator::failedLoads()
{
    QFETCH(QString, language);
    QFETCH(QString, warning);
    Translator *t = Translator::instance();
    // Spanish is loaded first so that there is an entry to lose; with an empty table the lookups
    // after the failure would prove nothing.
    QVERIFY(t->loadLanguage(QStringLiteral("es")));
    QCOMPARE(t->tr(QStringLiteral("nav.mail")), QStringLiteral("Correo"));

    // The expected warning has to be announced before the load that prints it, and the row fails
    // if that exact message never arrives.
    QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
    QVERIFY(!t->loadLanguage(language));
    // A failed load leaves the table empty, not the earlier language in place.
    QCOMPARE(t->tr(QStringLiteral("nav.mail")), QStringLiteral("nav.mail"));
    QCOMPARE(t->tr(QStringLiteral("greeting")), QStringLiteral("greeting"));
}

void TestTranslator::secondLoadReplacesTheFirst()
{
    Translator *t = Translator::instance();
    QVERIFY(t->loadLanguage(QStringLiteral("test-mixed")));
    QVERIFY(t->loadLanguage(QStringLiteral("test-second")));
    QCOMPARE(t->tr(QStringLiteral("farewell")), QStringLiteral("Adiós"));
    // "greeting" was in the first table only, so getting the key back shows that the second load
    // replaced the entries and did not merge them.
    QCOMPARE(t->tr(QStringLiteral("greeting")), QStringLiteral("greeting"));
}

void TestTranslator::emptyKey()
{
    Translator *t = Translator::instance();
    QVERIFY(t->loadLanguage(QStringLiteral("test-mixed")));
    QCOMPARE(t->tr(QString()), QString());
    QVERIFY(t->loadLanguage(QStringLiteral("test-second")));
    // An empty key is looked up like any other: once a language has an entry for it, that text is
    // returned.
    QCOMPARE(t->tr(QString()), QStringLiteral("(empty key)"));
}

QTEST_MAIN(TestTranslator)
#include "tst_translator.moc"
