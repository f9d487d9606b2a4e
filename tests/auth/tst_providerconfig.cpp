/*
 * Checks ProviderConfig, the shared store of OAuth endpoints, client identifiers and secrets: its
 * built-in values, the rule for acceptable endpoints, loading from JSON and what it logs. The
 * tests work on the single instance() and change it, so init() resets it before each test and data
 * row. Values enter through set() or loadFile(), both of which refuse an unacceptable endpoint
 * with a warning and keep the former value. The JSON files are written to a temporary directory
 * that is removed with the test object.
 */
#include "auth/providerconfig.h"
#include "support/logrecorder.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using Key = ProviderConfig::Key;
// Makes the enum known to QVariant, through which Qt Test passes the values of a data column.
Q_DECLARE_METATYPE(ProviderConfig::Key)

class TestProviderConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void defaults_data();
    void defaults();
    void endpointRule_data();
    void endpointRule();
    void setRefusesUnsafeEndpointsOnly();
    void loadFile();
    void loadFileFailures_data();
    void loadFileFailures();
    void secretsNeverLogged();

private:
    QString writeFile(const QByteArray &content);
    QTemporaryDir dir;
};

// Test mode makes QStandardPaths use separate locations, so the default path does not lead to the
// user's own settings. The directory is checked here because a failure in initTestCase() stops the
// remaining tests.
void TestProviderConfig::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(dir.isValid());
    QVERIFY(ProviderConfig::defaultFilePath().endsWith(QLatin1String("/providers.json")));
}

void TestProviderConfig::init()
{
    ProviderConfig::instance().resetToDefaults();
}

// Each call gets a new name from the counter, providers-1.json, then providers-2.json, so files
// written within one test do not overwrite each other. The QFile closes on return, which puts the
// content on disk before the caller loads it. An empty path means that the file could not be
// opened.
QString TestProviderConfig::writeFile(const QByteArray &content)
{
    static int counter = 0;
    const QString path = dir.filePath(QStringLiteral("providers-%1.json").arg(++counter));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(content);
    return path;
}

// States the expected default for each key. A default changed in the program must be changed here
// as well.
void TestProviderConfig::defaults_data()
{
    QTest::addColumn<Key>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("gmail authorize") << Key::GmailAuthUrl << "https://accounts.google.com/o/oauth2/v2/auth";
    QTest::newRow("gmail token") << Key::GmailTokenUrl << "https://oauth2.googleapis.com/token";
    QTest::newRow("gmail api") << Key::GmailApiBaseUrl << "https://gmail.googleapis.com";
    QTest::newRow("gmail client id") << Key::GmailClientId << "put-gapi-app-num-one.apps.googleusercontent.com";
    QTest::newRow("gmail secret") << Key::GmailClientSecret << "put-gapi-app-pass-phrase";
    QTest::newRow("outlook authorize")
        << Key::OutlookAuthUrl << "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
    QTest::newRow("outlook token") << Key::OutlookTokenUrl
                                   << "https://login.microsoftonline.com/common/oauth2/v2.0/token";
    QTest::newRow("graph api") << Key::GraphApiBaseUrl << "https://graph.microsoft.com";
    QTest::newRow("outlook client id") << Key::OutlookClientId << "put-msgr-app-num-three";
    QTest::newRow("outlook secret") << Key::OutlookClientSecret << "put-msgr-app-pass-phrasexy";
    QTest::newRow("sync client id") << Key::OutlookSyncClientId << "FILL_IN_APP_NUMBERX";
    QTest::newRow("sync secret") << Key::OutlookSyncClientSecret << "PASTE_APP_PASSKEY_NOW_X";
}

void TestProviderConfig::defaults()
{
    QFETCH(Key, key);
    QFETCH(QString, value);
    QCOMPARE(ProviderConfig::instance().value(key), value);
    // Changed and reset, a value comes back to its default.
    QVERIFY(ProviderConfig::instance().set(key, QStringLiteral("https://127.0.0.1/other")));
    QVERIFY(ProviderConfig::instance().value(key) != value);
    ProviderConfig::instance().resetToDefaults();
    QCOMPARE(ProviderConfig::instance().value(key), value);
}

// The rule is https with any host, or plain http if the host is loopback. The two prefix rows show
// that the host is judged as a whole: localhost.example.com and 127.0.0.1.example.com merely begin
// like loopback names and can belong to anyone.
void TestProviderConfig::endpointRule_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("acceptable");
    QTest::newRow("https") << "https://oauth2.googleapis.com/token" << true;
    // URL schemes are case-insensitive, and QUrl stores them in lower case.
    QTest::newRow("https upper-case scheme") << "HTTPS://login.example.com/token" << true;
    QTest::newRow("http on 127.0.0.1") << "http://127.0.0.1:8123/token" << true;
    QTest::newRow("http on another 127 address") << "http://127.0.0.2/token" << true;
    QTest::newRow("http on localhost") << "http://localhost:9/token" << true;
    QTest::newRow("http on ::1") << "http://[::1]:9/token" << true;
    QTest::newRow("http elsewhere") << "http://oauth2.googleapis.com/token" << false;
    QTest::newRow("http on a private address") << "http://192.168.1.10/token" << false;
    QTest::newRow("localhost as a prefix") << "http://localhost.example.com/token" << false;
    QTest::newRow("loopback address as a prefix") << "http://127.0.0.1.example.com/token" << false;
    QTest::newRow("other scheme on loopback") << "ftp://127.0.0.1/token" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    // The right scheme alone is not enough; a URL without a host is refused.
    QTest::newRow("no host") << "https:///token" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("not a url") << "just words" << false;
}

void TestProviderConfig::endpointRule()
{
    QFETCH(QString, url);
    QFETCH(bool, acceptable);
    QCOMPARE(ProviderConfig::isAcceptableEndpoint(QUrl(url)), acceptable);
}

void TestProviderConfig::setRefusesUnsafeEndpointsOnly()
{
    ProviderConfig &config = ProviderConfig::instance();
    // The warning names the section and the setting but not the refused URL, which might itself
    // contain something private.
    QTest::ignoreMessage(QtWarningMsg,
                         "ProviderConfig: refused endpoint for google tokenUrl (https, or http on a loopback host, only)");
    QVERIFY(!config.set(Key::GmailTokenUrl, QStringLiteral("http://oauth2.googleapis.com/token")));
    // A refused value leaves the previous one in place, so the setting never becomes empty or half
    // changed.
    QCOMPARE(config.value(Key::GmailTokenUrl), QStringLiteral("https://oauth2.googleapis.com/token"));

    QVERIFY(config.set(Key::GmailTokenUrl, QStringLiteral("http://127.0.0.1:4321/token")));
    QCOMPARE(config.url(Key::GmailTokenUrl), QUrl(QStringLiteral("http://127.0.0.1:4321/token")));

    // Identifiers and secrets are not URLs and take any text.
    QVERIFY(config.set(Key::OutlookClientSecret, QStringLiteral("a+b%c d")));
    QCOMPARE(config.value(Key::OutlookClientSecret), QStringLiteral("a+b%c d"));
}

void TestProviderConfig::loadFile()
{
    // The clientId is a number on purpose: an entry of the wrong type is skipped, and the rest of
    // the file still applies.
    const QString path = writeFile(R"({
        "google": {"tokenUrl": "http://127.0.0.1:1234/token", "clientSecret": "file-secret",
                   "clientId": 42},
        "microsoft": {"syncClientId": "sync-1", "authorizeUrl": "https://login.example.com/authorize"}
    })");
    QVERIFY(!path.isEmpty());
    ProviderConfig &config = ProviderConfig::instance();
    QVERIFY(config.loadFile(path));
    QCOMPARE(config.value(Key::GmailTokenUrl), QStringLiteral("http://127.0.0.1:1234/token"));
    QCOMPARE(config.value(Key::GmailClientSecret), QStringLiteral("file-secret"));
    QCOMPARE(config.value(Key::OutlookSyncClientId), QStringLiteral("sync-1"));
    QCOMPARE(config.value(Key::OutlookAuthUrl), QStringLiteral("https://login.example.com/authorize"));
    // What the file lacks, or gives in the wrong form, keeps its setting.
    QCOMPARE(config.value(Key::GmailClientId), QStringLiteral("put-gapi-app-num-one.apps.googleusercontent.com"));
    QCOMPARE(config.value(Key::GraphApiBaseUrl), QStringLiteral("https://graph.microsoft.com"));

    // A missing file is no error and changes nothing.
    QVERIFY(config.loadFile(dir.filePath(QStringLiteral("absent.json"))));
    // The value loaded before must still be there, which shows that an absent file does not reset
    // the settings either.
    QCOMPARE(config.value(Key::GmailClientSecret), QStringLiteral("file-secret"));
}

// The result column separates two kinds of trouble. Content that is not a JSON object fails as a
// whole, while a single refused endpoint only costs that entry and loadFile() still returns true.
void TestProviderConfig::loadFileFailures_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("warning");
    QTest::newRow("broken json") << QByteArray(R"({"google": )") << false << "not a JSON object";
    // The array holds an otherwise well-formed object, so this row shows that the loader does not
    // look for settings below a wrong top level.
    QTest::newRow("array") << QByteArray(R"([{"google": {"clientSecret": "x"}}])") << false
                           << "not a JSON object";
    QTest::newRow("unsafe endpoint")
        << QByteArray(R"({"microsoft": {"apiBaseUrl": "http://graph.example.com", "clientId": "ok-id"}})")
        << true << "refused endpoint for microsoft apiBaseUrl";
}

void TestProviderConfig::loadFileFailures()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, result);
    QFETCH(QString, warning);
    LogRecorder log;
    ProviderConfig &config = ProviderConfig::instance();
    QCOMPARE(config.loadFile(writeFile(content)), result);
    QCOMPARE(config.value(Key::GraphApiBaseUrl), QStringLiteral("https://graph.microsoft.com"));
    QCOMPARE(config.value(Key::GmailClientSecret), QStringLiteral("put-gapi-app-pass-phrase"));
    // Exactly one line is expected, so each problem is reported once and nothing else is logged.
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().first().contains(warning), qPrintable(log.lines().first()));
    // The identifier stands beside the refused endpoint in the same section, and it must have been
    // taken all the same.
    if (result)
        QCOMPARE(config.value(Key::OutlookClientId), QStringLiteral("ok-id"));
}

// Puts a marked value in each kind of input: accepted secrets, refused endpoints from a file and
// from set(), and a file that is not JSON. The last matters because a parse failure must not quote
// the content.
void TestProviderConfig::secretsNeverLogged()
{
    LogRecorder log;
    ProviderConfig &config = ProviderConfig::instance();
    config.loadFile(writeFile(R"({"google": {"clientSecret": "SECRET1", "tokenUrl": "http://evil.example/SECRET2"},
                                  "microsoft": {"syncClientSecret": "SECRET3", "clientSecret": "SECRET4"}})"));
    config.set(Key::OutlookTokenUrl, QStringLiteral("ftp://x/SECRET5"));
    config.set(Key::GmailClientSecret, QStringLiteral("SECRET6"));
    config.loadFile(writeFile("SECRET7 not json"));
    // Without this check an empty log would pass the loop below without testing anything.
    QVERIFY(!log.lines().isEmpty()); // the refusals were reported
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QLatin1String("SECRET")), qPrintable(line));
    // Shows that the first file was really loaded, so its secrets did pass through the code whose
    // log was searched.
    QCOMPARE(config.value(Key::OutlookSyncClientSecret), QStringLiteral("SECRET3"));
}

QTEST_MAIN(TestProviderConfig)
#include "tst_providerconfig.moc"
