#include "storage/accountdao.h"
#include "storage/tokencipher.h"
#include "support/keyruns.h"
#include "support/privatekeyring.h"
#include "support/tempstore.h"

#include <QCoreApplication>
#include <QLibrary>
#include <QStandardPaths>
#include <QTest>

#include <memory>

// The token keys across runs of the program on the Secret Service road: the real keyring
// library through libsecret, talking to a real gnome-keyring on a bus of the test's own
// (a plain session, where the library takes that road whenever libsecret loads), and by
// turns with the stand-in wallet where a Plasma session's wallet takes a run. Each run
// is a process of its own, started from this test program. Unlock
// prompts are answered or cancelled by a mock prompter, as a user would at the dialog.
class TestSecretServiceKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void tokensOpenWheneverTheirKeyCanBeHad_data();
    void tokensOpenWheneverTheirKeyCanBeHad();

private:
    bool prepare(const QString &word);
    TokenCipher::KeySources sources() const;

    std::unique_ptr<PrivateKeyring> keyring;
    std::unique_ptr<TempStore> store;
    std::unique_ptr<QTemporaryDir> keyDir;
    std::unique_ptr<QTemporaryDir> otherFolder; // another folder the program starts from
};

namespace {

constexpr int WAIT_MS = 800;
constexpr int LATE_MS = 2000; // a prompt answered well past the wait

} // namespace

void TestSecretServiceKeys::initTestCase()
{
    if (!QLibrary(QStringLiteral("secret-1"), 0).load())
        QSKIP("libsecret cannot be loaded in this process: the keyring library has no Secret "
              "Service road here (the wallet road is tested in keysources)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty(),
             "gnome-keyring is not installed (scripts/setup.sh installs it)");
    keyring = std::make_unique<PrivateKeyring>();
    QVERIFY(keyring->isValid());
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
    keyDir = std::make_unique<QTemporaryDir>();
    // The library's first job picks its road for the whole process: the keyring answers it.
    QVERIFY(keyring->startSecretService());
    QCOMPARE(keyring->secretItemCount(), 0);
    KeyRuns first(sources(), [](const QString &) { return true; });
    first.inProcesses(QCoreApplication::applicationFilePath(), store->databasePath());
    first.play({"on +"});
    QCOMPARE(keyring->secretItemCount(), 1);
}

void TestSecretServiceKeys::init()
{
    keyring->stopWallet();
    keyring->clearEntries();
    keyring->clearSecretService();
    keyring->stopSecretService();
    keyDir = std::make_unique<QTemporaryDir>();
    QVERIFY(keyDir->isValid());
    otherFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(otherFolder->isValid());
    store->clear();
}

void TestSecretServiceKeys::cleanupTestCase()
{
    if (store)
        TokenCipher::useKeyFile(store->path() + QStringLiteral("/keys/token.key"));
}

TokenCipher::KeySources TestSecretServiceKeys::sources() const
{
    TokenCipher::KeySources sources;
    sources.keyFile = keyDir->filePath(QStringLiteral("token.key"));
    sources.keyringWaitMs = WAIT_MS;
    return sources;
}

bool TestSecretServiceKeys::prepare(const QString &word)
{
    // A run started now takes the wallet road on a Plasma 5 session whose wallet answers,
    // the Secret Service road otherwise.
    const bool plasma = word == QLatin1String("wallet");
    for (const auto &[name, value] : {std::pair{"XDG_CURRENT_DESKTOP", "KDE"},
                                      std::pair{"KDE_SESSION_VERSION", "5"}}) {
        if (plasma)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    if (plasma)
        return keyring->startWallet() && (keyring->secretServiceRuns() || keyring->startSecretService());
    keyring->stopWallet();
    if (word == QLatin1String("off")) {
        keyring->stopSecretService();
        return true;
    }
    if (word == QLatin1String("never")) { // owns its name, answers nothing
        keyring->freezeSecretService(true);
        return true;
    }
    if (word == QLatin1String("settle")) { // the late answer unlocks the collection
        [this] { QTRY_VERIFY_WITH_TIMEOUT(!keyring->collectionIsLocked(), 60000); }();
        return !keyring->collectionIsLocked();
    }
    keyring->freezeSecretService(false);
    if (!keyring->secretServiceRuns() && !keyring->startSecretService())
        return false;
    if (!keyring->dropUnusedAnswers())
        return false;
    if (keyring->collectionIsLocked() && !keyring->unlockCollection())
        return false;
    if (word == QLatin1String("on"))
        return true;
    // The collection locked; the unlock prompts of the run cancelled or answered.
    if (!keyring->lockCollection())
        return false;
    if (word == QLatin1String("cancel")) {
        keyring->answerNextPrompt(false);
    } else if (word == QLatin1String("cancelThenAnswer")) {
        keyring->answerNextPrompt(false);
        keyring->answerNextPrompt(true);
    } else if (word == QLatin1String("answer")) {
        keyring->answerNextPrompt(true);
    } else if (word == QLatin1String("lateAnswer")) {
        keyring->answerNextPrompt(true, LATE_MS);
    } else {
        return false;
    }
    return true;
}

void TestSecretServiceKeys::tokensOpenWheneverTheirKeyCanBeHad_data()
{
    // The keyring in each run: "on" (running, unlocked), "off" (not running), "never"
    // (running but answering nothing), "wallet" (a Plasma session's wallet answers and
    // takes the run, the Secret Service runs beside it); or locked, its unlock prompt
    // "cancel"led, "answer"ed, answered after the wait ("lateAnswer"), or the first prompt
    // cancelled and any later one answered ("cancelThenAnswer"). Between runs: "settle"
    // (the late answer has unlocked the collection), "previous" (the runner writes content
    // as the program's first form did). "B:" runs in another folder, with a store of its own.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("written with the keyring, read without it, then with it")
        << QStringList{"on +", "off x+ unavailable lost", "on oo", "off xo unavailable lost"};
    QTest::newRow("written without the keyring, then read with it")
        << QStringList{"off + unavailable", "on o", "on o+", "off oo unavailable"};
    QTest::newRow("locked, the prompt cancelled, then answered, then unlocked")
        << QStringList{"on +", "cancel x+ lost", "answer oo", "cancel xo lost", "on oo+",
                       "off xox unavailable lost", "on ooo"};
    QTest::newRow("locked, the lookup's prompt cancelled, a later one answered")
        << QStringList{"on +", "cancelThenAnswer x+ lost", "on oo", "off xo unavailable lost",
                       "on oo"};
    QTest::newRow("locked, the prompt answered after the wait")
        << QStringList{"on +", "lateAnswer x+ unavailable lost", "settle", "on oo"};
    QTest::newRow("runs that take the wallet and the Secret Service by turns")
        << QStringList{"on +", "wallet x+ lost", "on oo", "wallet xo lost", "on oo+",
                       "wallet xox lost", "on ooo"};
    QTest::newRow("a keyring that never answers")
        << QStringList{"on +", "never x+ unavailable lost", "on oo"};
    QTest::newRow("two folders: A written with the keyring; collection locked; B started with "
                  "its lookup prompt cancelled and the next prompt answered; A started")
        << QStringList{"on +", "B: cancelThenAnswer + refused", "on o", "B: on o", "cancel x lost",
                       "B: answer o"};
    QTest::newRow("content written by the previous form")
        << QStringList{"on", "previous", "on oo", "cancel xo lost", "on oo+",
                       "off xox unavailable lost", "on ooo"};
}

void TestSecretServiceKeys::tokensOpenWheneverTheirKeyCanBeHad()
{
    QFETCH(QStringList, steps);
    KeyRuns runs(sources(), [this](const QString &word) { return prepare(word); });
    runs.inProcesses(QCoreApplication::applicationFilePath(), store->databasePath());
    runs.addFolder(QStringLiteral("B"), otherFolder->filePath(QStringLiteral("orvalo-mail.sqlite")));
    runs.play(steps);
}

int main(int argc, char **argv)
{
    // libsecret keeps its session with the daemon for the life of a process, so every run
    // is a process of its own, as each start of the program is.
    return KeyRuns::testMain<TestSecretServiceKeys>(argc, argv);
}
#include "tst_secretservicekeys.moc"
