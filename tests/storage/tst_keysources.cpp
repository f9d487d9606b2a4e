#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "storage/tokencipher.h"
#include "support/logrecorder.h"
#include "support/keyruns.h"
#include "support/privatekeyring.h"
#include "support/tempstore.h"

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
// wallet there, gone, answering late or refusing writes.
class TestKeySources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void tokensOpenWheneverTheirKeyCanBeHad_data();
    void tokensOpenWheneverTheirKeyCanBeHad();
    void storeCallsNeverWaitOnTheKeyring();
    void keyFileMovedAwayAndPutBack();

private:
    // Starts or stops the wallet for a run, then resolves the keys as start-up does.
    void run(const QString &wallet);
    // Puts the wallet in the state a table word names, or acts between runs.
    bool prepare(const QString &word);
    TokenCipher::KeySources sources() const;
    QString keyFile() const { return keyDir->filePath(QStringLiteral("token.key")); }
    QByteArray keyringKey() const
    {
        return keyring->entry(QStringLiteral("Orvalo Mail"), QStringLiteral("token-encryption-key"));
    }

    std::unique_ptr<PrivateKeyring> keyring;
    std::unique_ptr<TempStore> store;
    std::unique_ptr<QTemporaryDir> keyDir;
};

namespace {

constexpr int WAIT_MS = 400;
constexpr int LATE_MS = 2500; // well past the wait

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
}

void TestKeySources::cleanupTestCase()
{
    TokenCipher::useKeyFile(store->path() + QStringLiteral("/keys/token.key"));
}

TokenCipher::KeySources TestKeySources::sources() const
{
    TokenCipher::KeySources sources;
    sources.keyFile = keyFile();
    sources.keyringWaitMs = WAIT_MS;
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
    if (word == QLatin1String("minusOne"))
        return keyring->startWallet(0, 0, Write::AnswerMinusOne);
    if (word == QLatin1String("error"))
        return keyring->startWallet(0, 0, Write::AnswerError);
    if (word == QLatin1String("off")) {
        keyring->stopWallet();
        return true;
    }
    if (word == QLatin1String("settle")) { // the late write lands
        [this] { QTRY_VERIFY_WITH_TIMEOUT(!keyringKey().isEmpty(), 60000); }();
        return !keyringKey().isEmpty();
    }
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
    // lands), "loosen" (the key file becomes 0644). `ends` says where the key of the first
    // account lives at the end.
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
    if (ends == QLatin1String("keyring")) {
        // Written with the keyring's key alone; the file was made later, for new tokens.
        QVERIFY(runs.keyFileAtFirstWrite().isEmpty());
        QCOMPARE(keyringKey().size(), 32);
        QVERIFY(keyringKey() != fileKey);
    } else if (ends == QLatin1String("file")) {
        // The keyring was never given a key of its own: the file's key serves every run.
        QVERIFY(keyringKey().isEmpty());
        QCOMPARE(fileKey, runs.keyFileAtFirstWrite());
    } else {
        // The late write put the very key that was used into the keyring.
        QCOMPARE(fileKey, runs.keyFileAtFirstWrite());
        QCOMPARE(keyringKey(), fileKey);
    }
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

QTEST_GUILESS_MAIN(TestKeySources)
#include "tst_keysources.moc"
