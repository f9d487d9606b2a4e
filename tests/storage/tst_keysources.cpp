#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "storage/tokencipher.h"
#include "support/logrecorder.h"
#include "support/keyruns.h"
#include "support/privatekeyring.h"
#include "support/tempstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include <memory>

// The token keys across runs of the program on the wallet road: the real keyring library
// talking to a stand-in wallet on a bus of the test's own, in a Plasma 5 session whose
// wallet answers the library's first job, so the process keeps that road whatever else the
// machine has installed. Each "run" resolves the keys afresh, as start-up does, with the
// wallet there, gone, answering late or refusing writes; starts that overlap are processes
// of their own, started from this test program.
class TestKeySources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void tokensOpenWheneverTheirKeyCanBeHad_data();
    void tokensOpenWheneverTheirKeyCanBeHad();
    void twoStartsAtOnceLoseNothing_data();
    void twoStartsAtOnceLoseNothing();
    void closedTokensNameWhereTheirKeyWasLookedFor_data();
    void closedTokensNameWhereTheirKeyWasLookedFor();
    void storeCallsNeverWaitOnTheKeyring();
    void keyFileMovedAwayAndPutBack();

private:
    // Starts or stops the wallet for a run, then resolves the keys as start-up does.
    void run(const QString &wallet);
    // Puts the wallet in the state a table word names, or acts between runs.
    bool prepare(const QString &word);
    TokenCipher::KeySources sources(int waitMs = 0) const;
    QString keyFile() const { return keyDir->filePath(QStringLiteral("token.key")); }
    // The program's entries in the wallet, by name.
    QMap<QString, QByteArray> keyringKeys() const { return keyring->entries(QStringLiteral("Orvalo Mail")); }

    std::unique_ptr<PrivateKeyring> keyring;
    QStringList removedEntries; // names the act "clear" took away
    std::unique_ptr<TempStore> store;
    std::unique_ptr<QTemporaryDir> keyDir;
};

namespace {

constexpr int WAIT_MS = 400;
constexpr int LATE_MS = 2500; // well past the wait
constexpr int BUSY_MS = 500;  // a busy wallet's write: late, but within a longer wait
const QString PREVIOUS_ENTRY = QStringLiteral("token-encryption-key");

} // namespace

void TestKeySources::initTestCase()
{
    keyring = std::make_unique<PrivateKeyring>(PrivateKeyring::Session::Plasma5);
    QVERIFY(keyring->isValid());
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
    keyDir = std::make_unique<QTemporaryDir>();
    // The library's first job picks its road for the whole process: the wallet answers it.
    QVERIFY(keyring->startWallet());
    TokenCipher::resolveKeys(sources(), {});
    QVERIFY2(keyring->calls().contains(QStringLiteral("readEntry"))
                 || keyring->calls().contains(QStringLiteral("entryType")),
             qPrintable(keyring->calls().join(QLatin1Char(' '))));
}

void TestKeySources::init()
{
    keyring->stopWallet();
    keyring->clearEntries();
    keyDir = std::make_unique<QTemporaryDir>();
    QVERIFY(keyDir->isValid());
    store->clear();
    removedEntries.clear();
}

void TestKeySources::cleanupTestCase()
{
    TokenCipher::useKeyFile(store->path() + QStringLiteral("/keys/token.key"));
}

TokenCipher::KeySources TestKeySources::sources(int waitMs) const
{
    TokenCipher::KeySources sources;
    sources.keyFile = keyFile();
    sources.keyringWaitMs = waitMs > 0 ? waitMs : WAIT_MS;
    return sources;
}

bool TestKeySources::prepare(const QString &word)
{
    using Write = PrivateKeyring::WalletWrite;
    if (word == QLatin1String("on"))
        return keyring->startWallet();
    if (word == QLatin1String("late"))
        return keyring->startWallet(LATE_MS);
    if (word == QLatin1String("lateWrite"))
        return keyring->startWallet(0, LATE_MS);
    if (word == QLatin1String("busy"))
        return keyring->startWallet(0, BUSY_MS);
    if (word == QLatin1String("minusOne"))
        return keyring->startWallet(0, 0, Write::AnswerMinusOne);
    if (word == QLatin1String("error"))
        return keyring->startWallet(0, 0, Write::AnswerError);
    if (word == QLatin1String("off")) {
        keyring->stopWallet();
        return true;
    }
    if (word == QLatin1String("settle")) { // the late write lands
        [this] { QTRY_VERIFY_WITH_TIMEOUT(!keyringKeys().isEmpty(), 60000); }();
        return !keyringKeys().isEmpty();
    }
    if (word == QLatin1String("clear")) { // the wallet's entries are removed
        removedEntries << keyringKeys().keys();
        keyring->clearEntries();
        return keyringKeys().isEmpty();
    }
    if (word == QLatin1String("deleteKeyFile"))
        return QFile::remove(keyFile());
    if (word == QLatin1String("loosen")) // the key file becomes 0644
        return QFile::setPermissions(keyFile(), QFile::ReadOwner | QFile::WriteOwner
                                                    | QFile::ReadGroup | QFile::ReadOther);
    return false;
}

void TestKeySources::run(const QString &wallet)
{
    QVERIFY(prepare(wallet));
    TokenCipher::resolveKeys(sources(), AccountDao::protectedTokens());
}

void TestKeySources::tokensOpenWheneverTheirKeyCanBeHad_data()
{
    // The wallet in each run: "on", "off", "late" (every answer comes after the wait),
    // "lateWrite" (only its write does), "minusOne" and "error" (a write is answered -1 or
    // with a D-Bus error, and nothing is kept). Between runs: "settle" (the late write
    // lands), "loosen" (the key file becomes 0644), "previous" (the runner writes content
    // as the program's first form did). `ends` says where the key of the first account
    // lives at the end.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("ends");
    QTest::newRow("written with the keyring, read without it, then with it")
        << QStringList{"on +", "off x+ unavailable lost", "on oo", "off xo unavailable lost",
                       "on oo"}
        << "keyring";
    QTest::newRow("written without the keyring, then read with it")
        << QStringList{"off + unavailable", "on o", "on o+", "off oo unavailable"} << "file";
    QTest::newRow("a keyring that answers after the wait")
        << QStringList{"late + unavailable", "on o", "off o unavailable"} << "file";
    QTest::newRow("a keyring write that lands after the wait")
        << QStringList{"lateWrite + late", "settle", "on o", "off o unavailable"} << "both";
    QTest::newRow("a write answered with -1")
        << QStringList{"minusOne + refused", "on o", "off o unavailable", "on o+", "off oo unavailable"}
        << "file";
    QTest::newRow("a write answered with a D-Bus error")
        << QStringList{"error + refused", "on o", "off o unavailable"} << "file";
    QTest::newRow("a key file with loose bits")
        << QStringList{"off + unavailable", "loosen", "off o unavailable tightened", "on o"}
        << "file";
    QTest::newRow("content written by the previous form")
        << QStringList{"on", "previous", "on oo", "off xo unavailable lost", "on oo+", "on ooo",
                       "off xox unavailable lost", "on ooo"}
        << "previous";
}

void TestKeySources::tokensOpenWheneverTheirKeyCanBeHad()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, ends);
    KeyRuns runs(sources(), [this](const QString &word) { return prepare(word); });
    runs.play(steps);
    if (QTest::currentTestFailed())
        return;

    QFile file(keyFile());
    QCOMPARE(QFileInfo(keyFile()).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray fileKey = file.readAll();
    const QMap<QString, QByteArray> keys = keyringKeys();
    if (ends == QLatin1String("previous")) {
        // Read, never written: the entry and the file hold what the first form left there.
        QCOMPARE(keys, (QMap<QString, QByteArray>{{PREVIOUS_ENTRY, KeyRuns::previousEntryKey()}}));
        QCOMPARE(fileKey, KeyRuns::previousFileKey());
        return;
    }
    // The entry that every store once shared is never written again.
    QVERIFY(!keys.contains(PREVIOUS_ENTRY));
    if (ends == QLatin1String("keyring")) {
        // Written with the keyring's key alone; the file was made later, for new tokens.
        QVERIFY(runs.keyFileAtFirstWrite().isEmpty());
        QCOMPARE(keys.size(), 1);
        QCOMPARE(keys.first().size(), 32);
        QVERIFY(keys.first() != fileKey);
    } else if (ends == QLatin1String("file")) {
        // The keyring was never given a key of its own: the file's key serves every run.
        QVERIFY(keys.isEmpty());
        QCOMPARE(fileKey, runs.keyFileAtFirstWrite());
    } else {
        // The late write put the very key that was used into the keyring.
        QCOMPARE(fileKey, runs.keyFileAtFirstWrite());
        QCOMPARE(keys.values(), QList<QByteArray>{fileKey});
    }
}

void TestKeySources::twoStartsAtOnceLoseNothing_data()
{
    // "busy": the wallet lands each write half a second after it is asked. Both starts
    // wait long enough to read their own key back.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("entries"); // the keyring entries at the end, each another key
    QTest::addColumn<bool>("keyFile");
    QTest::newRow("two starts at once, no key yet, the wallet's writes landing 500 ms late, "
                  "starts 200 ms apart")
        << QStringList{"together busy +", "on oo"} << 2 << false;
    QTest::newRow("two starts at once, no key yet, no wallet")
        << QStringList{"together off + unavailable", "off oo unavailable", "on oo"} << 0 << true;
}

void TestKeySources::twoStartsAtOnceLoseNothing()
{
    QFETCH(QStringList, steps);
    QFETCH(int, entries);
    QFETCH(bool, keyFile);
    KeyRuns runs(sources(4 * BUSY_MS), [this](const QString &word) { return prepare(word); });
    runs.inProcesses(QCoreApplication::applicationFilePath(), store->databasePath());
    runs.play(steps);
    if (QTest::currentTestFailed())
        return;
    const QList<QByteArray> keys = keyringKeys().values();
    QCOMPARE(keys.size(), entries);
    if (entries == 2)
        QVERIFY(keys.first() != keys.last());
    QCOMPARE(QFileInfo::exists(this->keyFile()), keyFile);
}

void TestKeySources::closedTokensNameWhereTheirKeyWasLookedFor_data()
{
    // Steps as above, then a start with the keyring as `last` leaves: the warning names
    // the places of `named` ("entry": the entry the program made; "previous entry": the
    // entry of the first form; "file": the key file), no other, and promises nothing.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QStringList>("named");
    QTest::newRow("a keyring entry's key, the wallet gone")
        << QStringList{"on +"} << "off" << QStringList{"entry"};
    QTest::newRow("a keyring entry's key, the entry removed")
        << QStringList{"on +", "clear"} << "on" << QStringList{"entry"};
    QTest::newRow("the key file's key, the file deleted")
        << QStringList{"off + unavailable", "deleteKeyFile"} << "on" << QStringList{"file"};
    QTest::newRow("the previous form, its entry and the file gone")
        << QStringList{"on", "previous", "clear", "deleteKeyFile"} << "on"
        << QStringList{"previous entry", "file"};
}

void TestKeySources::closedTokensNameWhereTheirKeyWasLookedFor()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, last);
    QFETCH(QStringList, named);
    KeyRuns runs(sources(), [this](const QString &word) { return prepare(word); });
    runs.play(steps);
    if (QTest::currentTestFailed())
        return;
    QStringList made = removedEntries + keyringKeys().keys();
    made.removeAll(PREVIOUS_ENTRY);
    QCOMPARE(made.isEmpty(), !named.contains(QLatin1String("entry")));

    QVERIFY(prepare(last));
    LogRecorder log;
    TokenCipher::resolveKeys(sources(), AccountDao::protectedTokens());
    const QStringList lines = log.lines().filter(QStringLiteral("stored tokens that no known key opens"));
    QCOMPARE(lines.size(), 1);
    const QString line = lines.first();
    QVERIFY2(!line.contains(QLatin1String("open again")), qPrintable(line));
    for (const QString &entry : made)
        QVERIFY2(line.contains(QLatin1Char('"') + entry + QLatin1Char('"')), qPrintable(line));
    QVERIFY2(line.contains(QLatin1Char('"') + PREVIOUS_ENTRY + QLatin1Char('"'))
                 == named.contains(QLatin1String("previous entry")),
             qPrintable(line));
    QVERIFY2(line.contains(keyFile()) == named.contains(QLatin1String("file")), qPrintable(line));
    if (!named.contains(QLatin1String("entry")) && !named.contains(QLatin1String("previous entry")))
        QVERIFY2(!line.contains(QLatin1String("keyring")), qPrintable(line));
}

void TestKeySources::storeCallsNeverWaitOnTheKeyring()
{
    // Start-up with a keyring that answers after the wait: the wait happens here, once.
    QElapsedTimer startUp;
    startUp.start();
    run(QStringLiteral("late"));
    QVERIFY(startUp.elapsed() >= WAIT_MS);
    const QStringList callsAtStartUp = keyring->calls();
    QVERIFY(!callsAtStartUp.isEmpty());

    // A wait on the keyring is a nested loop, which would deliver this event, and a call
    // the keyring sees: the store calls make neither.
    bool eventRan = false;
    QTimer::singleShot(0, this, [&] { eventRan = true; });
    int id = 0;
    QVERIFY(AccountDao::insert(Account(0, "slow@example.org", "Slow", AccountType::Gmail, "access",
                                       "refresh", QDateTime()),
                               &id));
    std::unique_ptr<Account> back(AccountDao::findById(id));
    QVERIFY(back);
    back->setDisplayName(QStringLiteral("Still slow"));
    QVERIFY(AccountDao::update(*back));
    const QList<Account> all = AccountDao::findAll();

    QVERIFY(!eventRan);
    QCOMPARE(keyring->calls(), callsAtStartUp);
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().accessToken(), QStringLiteral("access"));
    QCOMPARE(all.first().displayName(), QStringLiteral("Still slow"));
    QTRY_VERIFY(eventRan);
}

void TestKeySources::keyFileMovedAwayAndPutBack()
{
    run(QStringLiteral("off"));
    int id = 0;
    QVERIFY(AccountDao::insert(Account(0, "moved@example.org", "Moved", AccountType::Outlook,
                                       "access-secret", "refresh-secret", QDateTime()),
                               &id));
    QSqlQuery raw(DatabaseManager::instance()->database());
    const auto storedColumns = [&raw, id] {
        raw.exec(QStringLiteral("SELECT accessToken, refreshToken FROM Account WHERE id = %1").arg(id));
        return raw.next() ? QStringList{raw.value(0).toString(), raw.value(1).toString()} : QStringList();
    };
    const QStringList before = storedColumns();

    const QString away = keyDir->filePath(QStringLiteral("away.key"));
    QVERIFY(QFile::rename(keyFile(), away));
    {
        LogRecorder log;
        run(QStringLiteral("off"));
        QVERIFY(log.contains(QStringLiteral("TokenCipher: 2 stored tokens that no known key opens")));
        QVERIFY(log.contains(keyFile()));
    }
    std::unique_ptr<Account> without(AccountDao::findById(id));
    QVERIFY(without);
    QVERIFY(without->accessToken().isEmpty());
    without->setDisplayName(QStringLiteral("Renamed meanwhile"));
    QVERIFY(AccountDao::update(*without));
    QCOMPARE(storedColumns(), before);

    // The new key made meanwhile is set aside and the old one put back.
    QVERIFY(QFile::remove(keyFile()));
    QVERIFY(QFile::rename(away, keyFile()));
    run(QStringLiteral("off"));
    std::unique_ptr<Account> back(AccountDao::findById(id));
    QVERIFY(back);
    QCOMPARE(back->accessToken(), QStringLiteral("access-secret"));
    QCOMPARE(back->refreshToken(), QStringLiteral("refresh-secret"));
    QCOMPARE(back->displayName(), QStringLiteral("Renamed meanwhile"));
}

int main(int argc, char **argv)
{
    // Starts that overlap are processes of their own, started from this program.
    return KeyRuns::testMain<TestKeySources>(argc, argv);
}
#include "tst_keysources.moc"
