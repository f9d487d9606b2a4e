#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "storage/tokencipher.h"
#include "support/logrecorder.h"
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

// The token keys across runs of the program, with the real keyring library talking to a
// stand-in wallet on a bus of the test's own. Each "run" resolves the keys afresh, as
// start-up does, with the wallet there, gone, or answering late.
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
    void run(const QString &wallet, bool storeHoldsProtectedContent);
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

// The warnings a run may give, by the word the table uses for them.
const QList<std::pair<QString, QString>> WARNINGS = {
    {QStringLiteral("unavailable"), QStringLiteral("TokenCipher: desktop keyring unavailable, using key file")},
    {QStringLiteral("late"), QStringLiteral("TokenCipher: desktop keyring did not store the key in time")},
    {QStringLiteral("lost"), QStringLiteral("TokenCipher: no key for the stored tokens can be found")},
    {QStringLiteral("tightened"), QStringLiteral("was open to group or others; tightened to owner only")},
};

QStringList warningsIn(const LogRecorder &log)
{
    QStringList found;
    for (const auto &[word, text] : WARNINGS) {
        if (log.contains(text))
            found << word;
    }
    return found;
}

} // namespace

void TestKeySources::initTestCase()
{
    keyring = std::make_unique<PrivateKeyring>();
    QVERIFY(keyring->isValid());
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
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

void TestKeySources::run(const QString &wallet, bool storeHoldsProtectedContent)
{
    if (wallet == QLatin1String("on"))
        QVERIFY(keyring->startWallet());
    else if (wallet == QLatin1String("late"))
        QVERIFY(keyring->startWallet(LATE_MS));
    else if (wallet == QLatin1String("lateWrite"))
        QVERIFY(keyring->startWallet(0, LATE_MS));
    else
        keyring->stopWallet();
    TokenCipher::KeySources sources;
    sources.keyFile = keyFile();
    sources.keyringWaitMs = WAIT_MS;
    TokenCipher::resolveKeys(sources, storeHoldsProtectedContent);
}

void TestKeySources::tokensOpenWheneverTheirKeyCanBeHad_data()
{
    // Each step: the wallet in that run ("on", "off", "late": every answer comes after the
    // wait, "lateWrite": only its write does), what the run does with the tokens ("write" a
    // new one, all "open", all stay "closed"), then the warnings the run gives. Steps
    // "settle" (the late write lands) and "loosen" (the key file becomes 0644) act between
    // runs. `ends` says where the key of the first token lives at the end.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("ends");
    QTest::newRow("written with the keyring, read without it, then with it")
        << QStringList{"on write", "off closed unavailable lost", "on open"} << "keyring";
    QTest::newRow("written without the keyring, then read with it")
        << QStringList{"off write unavailable", "on open", "on write", "off open unavailable"}
        << "file";
    QTest::newRow("a keyring that answers after the wait")
        << QStringList{"late write unavailable", "on open", "off open unavailable"} << "file";
    QTest::newRow("a keyring write that lands after the wait")
        << QStringList{"lateWrite write late", "settle", "on open", "off open unavailable"}
        << "both";
    QTest::newRow("a key file with loose bits")
        << QStringList{"off write unavailable", "loosen", "off open unavailable tightened", "on open"}
        << "file";
}

void TestKeySources::tokensOpenWheneverTheirKeyCanBeHad()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, ends);
    QStringList stored; // the protected tokens as a store would keep them
    QStringList values;
    QByteArray firstKeyFile;

    for (const QString &step : std::as_const(steps)) {
        QStringList words = step.split(QLatin1Char(' '));
        const QString wallet = words.takeFirst();
        if (wallet == QLatin1String("settle")) {
            QTRY_VERIFY_WITH_TIMEOUT(!keyringKey().isEmpty(), 4 * LATE_MS);
            continue;
        }
        if (wallet == QLatin1String("loosen")) {
            QVERIFY(QFile::setPermissions(keyFile(), QFile::ReadOwner | QFile::WriteOwner
                                                         | QFile::ReadGroup | QFile::ReadOther));
            continue;
        }
        const QString action = words.takeFirst();
        LogRecorder log;
        run(wallet, !stored.isEmpty());
        QCOMPARE(warningsIn(log), words);

        if (action == QLatin1String("write")) {
            values << QStringLiteral("token-%1").arg(values.size());
            const auto written = TokenCipher::protect(values.last(), QStringLiteral("accessToken"));
            QVERIFY(written && TokenCipher::isProtected(*written));
            stored << *written;
            if (stored.size() == 1) {
                QFile file(keyFile());
                if (file.open(QIODevice::ReadOnly))
                    firstKeyFile = file.readAll();
            }
        }
        for (int i = 0; i < stored.size(); ++i) {
            const auto opened = TokenCipher::reveal(stored.at(i), QStringLiteral("accessToken"));
            if (action == QLatin1String("closed"))
                QVERIFY2(!opened, qPrintable(step));
            else
                QVERIFY2(opened == values.at(i), qPrintable(step));
        }
    }

    QFile file(keyFile());
    QCOMPARE(QFileInfo(keyFile()).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray fileKey = file.readAll();
    if (ends == QLatin1String("keyring")) {
        // Written with the keyring's key alone; the file was made later, for new tokens.
        QVERIFY(firstKeyFile.isEmpty());
        QCOMPARE(keyringKey().size(), 32);
        QVERIFY(keyringKey() != fileKey);
    } else if (ends == QLatin1String("file")) {
        // The keyring was never given a key of its own: the file's key serves every run.
        QVERIFY(keyringKey().isEmpty());
        QCOMPARE(fileKey, firstKeyFile);
    } else {
        // The late write put the very key that was used into the keyring.
        QCOMPARE(fileKey, firstKeyFile);
        QCOMPARE(keyringKey(), fileKey);
    }
}

void TestKeySources::storeCallsNeverWaitOnTheKeyring()
{
    // Start-up with a keyring that answers after the wait: the wait happens here, once.
    QElapsedTimer startUp;
    startUp.start();
    run(QStringLiteral("late"), AccountDao::holdsProtectedTokens());
    QVERIFY(startUp.elapsed() >= WAIT_MS);
    const QStringList callsAtStartUp = keyring->calls();
    QVERIFY(!callsAtStartUp.isEmpty());

    // No event may run inside a store call: a nested loop would deliver this one.
    bool eventRan = false;
    QTimer::singleShot(0, this, [&] { eventRan = true; });
    QElapsedTimer calls;
    calls.start();
    int id = 0;
    QVERIFY(AccountDao::insert(Account(0, "slow@example.org", "Slow", AccountType::Gmail, "access",
                                       "refresh", QDateTime()),
                               &id));
    std::unique_ptr<Account> back(AccountDao::findById(id));
    QVERIFY(back);
    back->setDisplayName(QStringLiteral("Still slow"));
    QVERIFY(AccountDao::update(*back));
    const QList<Account> all = AccountDao::findAll();
    const qint64 took = calls.elapsed();

    QVERIFY(!eventRan);
    QVERIFY2(took < WAIT_MS, qPrintable(QString::number(took)));
    QCOMPARE(keyring->calls(), callsAtStartUp);
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().accessToken(), QStringLiteral("access"));
    QCOMPARE(all.first().displayName(), QStringLiteral("Still slow"));
    QTRY_VERIFY(eventRan);
}

void TestKeySources::keyFileMovedAwayAndPutBack()
{
    run(QStringLiteral("off"), AccountDao::holdsProtectedTokens());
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
        run(QStringLiteral("off"), AccountDao::holdsProtectedTokens());
        QVERIFY(log.contains(QStringLiteral("TokenCipher: no key for the stored tokens can be found")));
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
    run(QStringLiteral("off"), AccountDao::holdsProtectedTokens());
    std::unique_ptr<Account> back(AccountDao::findById(id));
    QVERIFY(back);
    QCOMPARE(back->accessToken(), QStringLiteral("access-secret"));
    QCOMPARE(back->refreshToken(), QStringLiteral("refresh-secret"));
    QCOMPARE(back->displayName(), QStringLiteral("Renamed meanwhile"));
}

QTEST_GUILESS_MAIN(TestKeySources)
#include "tst_keysources.moc"
