/*
 * Plays scripted starts of a program that keeps account tokens encrypted, and checks after each
 * start which tokens open and which warnings were given. play sends a step of one word to the
 * prepare callback, or writes the older storage form; a step of several words becomes a run. A run
 * happens in this process, or in child processes once inProcesses has named a program; a child
 * prints its results on standard output and outcomeOf reads them back. check then compares them
 * with the step's words. Steps build on the stores left by earlier ones, so their order matters.
 */
#include "support/keyruns.h"

#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "support/logrecorder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <qt6keychain/keychain.h>

#include <cstdio>
#include <memory>

namespace {

// Marks a command line as a run; runArguments writes it and isRun looks for it, so both must keep
// using this constant.
const char *RUN_ARGUMENT = "--key-run";
const QString PREVIOUS = QStringLiteral("previous");
const QString FOLDER_A = QStringLiteral("A");
constexpr int RUN_MS = 60000;

// The warnings a run may give, by the word a table uses for them.
const QList<std::pair<QString, QString>> WARNINGS = {
    {QStringLiteral("unavailable"), QStringLiteral("TokenCipher: desktop keyring unavailable, using key file")},
    {QStringLiteral("late"), QStringLiteral("TokenCipher: desktop keyring did not store the key in time")},
    {QStringLiteral("refused"), QStringLiteral("TokenCipher: desktop keyring refused the key, using key file")},
    {QStringLiteral("lost"), QStringLiteral("stored tokens that no known key opens")},
    {QStringLiteral("tightened"), QStringLiteral("was open to group or others; tightened to owner only")},
};

// The program's first form, as it wrote it: one keyring entry for every store, and tokens
// without a name of their key. These were written by that program with the two keys below.
const QString PREVIOUS_SERVICE = QStringLiteral("Orvalo Mail");
const QString PREVIOUS_ENTRY = QStringLiteral("token-encryption-key");
const char *PREVIOUS_ENTRY_KEY = "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f";
const char *PREVIOUS_FILE_KEY = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
const QStringList PREVIOUS_TOKENS = {
    // access-0 and refresh-0 with the entry's key, access-1 and refresh-1 with the file's
    QStringLiteral("orvalo-enc1:XRV/5Z+k1K+KuqOAsZz2bbXzTipLPnfKqG5ajokZHNGLOIuhHR1hVfkT0LnlMt/R"),
    QStringLiteral("orvalo-enc1:7X57X/2BFSNkFMLs671CCOq+lKKYsyacOQuNLp5pcWFuLwJ+o7afdtqOZG3jQaRWGQ=="),
    QStringLiteral("orvalo-enc1:SXUmcpLEtQ3a4D4jvk0wA1itZceqhvJrn4G48SAOgoVt/r6lfhJjF+qh7F6svrBE"),
    QStringLiteral("orvalo-enc1:IED7K7NBFJT9TUgQQ8V9y5mJ9ogVZoTUHGJZjkYDa4juN4ZEeWGMl+TxR9uXumtrQQ=="),
};

// Tokens and address follow from the account's number alone, so check can work out what an account
// must hold, and runHere can read the number back from the address.
QString accessOf(int i) { return QStringLiteral("access-%1").arg(i); }
QString refreshOf(int i) { return QStringLiteral("refresh-%1").arg(i); }
QString addressOf(int i) { return QStringLiteral("run%1@example.org").arg(i); }

// What a run reports to the test that started it, one line each: "log", "token" or
// "added", then the text (tokens as "number access refresh").
void report(const char *kind, const QString &text)
{
    // Encoding turns a line break inside a message into %0A, so each report stays on one line.
    // Blanks are left as they are, because they separate the words of a token report.
    const QByteArray line = QByteArray(kind) + ' ' + text.toUtf8().toPercentEncoding(" ") + '\n';
    std::fwrite(line.constData(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void reportLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    report("log", message);
}

} // namespace

KeyRuns::KeyRuns(const TokenCipher::KeySources &sources, Prepare prepare)
    : m_sources(sources)
    , m_prepare(std::move(prepare))
{
}

void KeyRuns::inProcesses(const QString &program, const QString &databasePath)
{
    m_program = program;
    // Once the program is set, runs and the older form go to child processes; the path given here
    // becomes folder A, the one used when a step names none.
    m_folders.insert(FOLDER_A, databasePath);
}

void KeyRuns::addFolder(const QString &name, const QString &databasePath)
{
    m_folders.insert(name, databasePath);
}

QStringList KeyRuns::warningWords()
{
    QStringList words;
    for (const auto &warning : WARNINGS)
        words << warning.first;
    return words;
}

QByteArray KeyRuns::previousEntryKey()
{
    return QByteArray::fromHex(PREVIOUS_ENTRY_KEY);
}

QByteArray KeyRuns::previousFileKey()
{
    return QByteArray::fromHex(PREVIOUS_FILE_KEY);
}

void KeyRuns::play(const QStringList &steps)
{
    for (const QString &step : steps) {
        bool played = false;
        // A run has at least a keyring word and an accounts word, so a blank tells it from a
        // single-word step.
        if (step.contains(QLatin1Char(' ')))
            played = playRun(step);
        else
            played = step == PREVIOUS ? writePreviousForm() : m_prepare(step);
        // A failed check has already recorded its own message; leaving here keeps later steps from
        // running on a state that is already wrong.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(played, qPrintable(step));
    }
}

KeyRuns::Outcome KeyRuns::runHere(int adding) const
{
    const auto tokensOf = [](const QList<Account> &accounts) {
        static const QRegularExpression address(QStringLiteral("^run(\\d+)@"));
        QList<Tokens> tokens;
        for (const Account &account : accounts) {
            const auto number = address.match(account.email());
            // An address outside the run pattern gets -1, which check rejects as no account of the
            // step.
            tokens.append({number.hasMatch() ? number.captured(1).toInt() : -1,
                           account.accessToken(), account.refreshToken()});
        }
        return tokens;
    };
    Outcome outcome;
    {
        LogRecorder log;
        // The keys must be settled before the accounts are read below, as that is when their
        // tokens are to be opened.
        TokenCipher::resolveKeys(m_sources, AccountDao::protectedTokens());
        outcome.log = log.lines();
    }
    // Read before the insert, so the list holds the accounts found at the start and the new one
    // appears only in added. If the insert fails, added stays empty and check reports it.
    outcome.tokens = tokensOf(AccountDao::findAll());
    if (adding >= 0
        && AccountDao::insert(Account(0, addressOf(adding), QStringLiteral("Run %1").arg(adding),
                                      AccountType::Gmail, accessOf(adding), refreshOf(adding),
                                      QDateTime()))) {
        // By its address: another start may add an account to the same store meanwhile.
        const std::unique_ptr<Account> back(AccountDao::findByEmail(addressOf(adding)));
        if (back)
            outcome.added = tokensOf({*back});
    }
    outcome.ran = true;
    return outcome;
}

QStringList KeyRuns::runArguments(const QString &database, const QString &what) const
{
    // The order is fixed by runInThisProcess, which reads the database, key file, keyring wait and
    // last word from positions 2 to 5. The last word is either the number of the account to add,
    // with -1 for none, or the word for the older form.
    return {QString::fromLatin1(RUN_ARGUMENT), database, m_sources.keyFile,
            QString::number(m_sources.keyringWaitMs), what};
}

KeyRuns::Outcome KeyRuns::outcomeOf(QProcess &run)
{
    Outcome outcome;
    // It may have ended already, while the test waited to start another.
    const bool ended = run.state() == QProcess::NotRunning || run.waitForFinished(RUN_MS);
    if (!ended || run.error() == QProcess::FailedToStart || run.exitStatus() != QProcess::NormalExit
        || run.exitCode() != 0) {
        // The process is ended and waited for before returning, since a QProcess must not be
        // destroyed while its program runs. This return skips setting ran, which marks the run as
        // failed for the callers.
        run.kill();
        run.waitForFinished();
        return outcome;
    }
    const QList<QByteArray> lines = run.readAllStandardOutput().split('\n');
    // The empty piece after the final line break, and any output of another kind, match no branch
    // and are passed over.
    for (const QByteArray &line : lines) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray kind = line.left(space);
        const QString text = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(space + 1)));
        // Empty parts are kept, so an account whose tokens did not open, printed as "1" and two
        // blanks, reads back as number 1 with two empty tokens.
        const QStringList words = text.split(QLatin1Char(' '));
        if (kind == "log")
            outcome.log << text;
        else if (kind == "token" || kind == "added")
            (kind == "token" ? outcome.tokens : outcome.added)
                .append({words.value(0).toInt(), words.value(1), words.value(2)});
    }
    outcome.ran = true;
    return outcome;
}

bool KeyRuns::isRun(int argc, char **argv)
{
    // Six arguments are the program's name and the five from runArguments.
    return argc == 6 && qstrcmp(argv[1], RUN_ARGUMENT) == 0;
}

int KeyRuns::runInThisProcess(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (!DatabaseManager::instance()->initialize(args.at(2)))
        return 1;
    TokenCipher::KeySources sources;
    sources.keyFile = args.at(3);
    sources.keyringWaitMs = args.at(4).toInt();
    // Writing the older form has nothing to report, so the exit code alone carries the result.
    if (args.at(5) == PREVIOUS)
        return writePreviousFormHere(sources) ? 0 : 1;
    qInstallMessageHandler(reportLine);
    // The empty callback is never called, as runHere does not prepare anything.
    KeyRuns here(sources, {});
    const Outcome outcome = here.runHere(args.at(5).toInt());
    qInstallMessageHandler(nullptr);
    // Only the accounts are printed here. outcome.log is not sent, as "log" lines are printed by
    // the message handler.
    for (const auto &[kind, tokens] : {std::pair{"token", outcome.tokens}, std::pair{"added", outcome.added}}) {
        for (const Tokens &account : tokens)
            report(kind, QStringLiteral("%1 %2 %3").arg(account.number).arg(account.access, account.refresh));
    }
    return 0;
}

bool KeyRuns::writePreviousForm() const
{
    if (m_program.isEmpty())
        return writePreviousFormHere(m_sources);
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start(m_program, runArguments(m_folders.value(FOLDER_A), PREVIOUS));
    return outcomeOf(run).ran;
}

bool KeyRuns::writePreviousFormHere(const TokenCipher::KeySources &sources)
{
    // The key file as that program made it: the bare key, owner only.
    QFile file(sources.keyFile);
    // An existing key file is refused rather than overwritten. Permissions are narrowed before the
    // key is written, so the bytes are never in a file with wider ones.
    if (file.exists() || !file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || file.write(previousFileKey()) != previousFileKey().size())
        return false;
    file.close();

    // Its keyring entry, written by the same call it made.
    const auto write = std::make_unique<QKeychain::WritePasswordJob>(PREVIOUS_SERVICE);
    // The job would otherwise delete itself after finishing, and the unique_ptr would delete it a
    // second time.
    write->setAutoDelete(false);
    write->setKey(PREVIOUS_ENTRY);
    write->setBinaryData(previousEntryKey());
    // The spy must listen before the job starts, or a quick finish could be missed.
    QSignalSpy finished(write.get(), &QKeychain::Job::finished);
    write->start();
    // 15 seconds, well under the 60 that outcomeOf allows, so a keyring that does not answer makes
    // the child fail by itself before it is killed.
    if (!finished.wait(RUN_MS / 4) || write->error() != QKeychain::NoError)
        return false;

    QSqlQuery query(DatabaseManager::instance()->database());
    // Plain SQL puts the ready-made token texts into the table as they stand, without going
    // through AccountDao.
    query.prepare(QStringLiteral("INSERT INTO Account (email, displayName, type, accessToken, refreshToken) "
                                 "VALUES (:email, :displayName, :type, :accessToken, :refreshToken)"));
    for (int i = 0; i < 2; ++i) {
        query.bindValue(QStringLiteral(":email"), addressOf(i));
        query.bindValue(QStringLiteral(":displayName"), QStringLiteral("Run %1").arg(i));
        query.bindValue(QStringLiteral(":type"), static_cast<int>(AccountType::Gmail));
        // The tokens lie in pairs: account 0 takes entries 0 and 1, account 1 takes entries 2 and
        // 3.
        query.bindValue(QStringLiteral(":accessToken"), PREVIOUS_TOKENS.at(2 * i));
        query.bindValue(QStringLiteral(":refreshToken"), PREVIOUS_TOKENS.at(2 * i + 1));
        if (!query.exec())
            return false;
    }
    return true;
}

void KeyRuns::check(const Run &run, const Outcome &outcome, int adding, const QString &step) const
{
    const QString log = outcome.log.join(QLatin1Char('\n'));
    QStringList given;
    for (const auto &[word, text] : WARNINGS) {
        if (log.contains(text))
            given << word;
    }
    // given follows the order of WARNINGS, so a step must list its words in that order,
    // "unavailable lost" and not the reverse. A known warning the step does not name fails the
    // check as well.
    QVERIFY2(given == run.warnings, qPrintable(step + QLatin1String(": ") + log));
    if (run.warnings.contains(QLatin1String("lost"))) {
        // Each account has two tokens, so "oxx" must be logged as 4 lost ones.
        const QString count = QStringLiteral("TokenCipher: %1 stored tokens that no known key opens")
                                  .arg(2 * run.accounts.count(QLatin1Char('x')));
        QVERIFY2(log.contains(count), qPrintable(log));
    }
    // Account n of the folder is described by letter n, wherever its row is.
    QList<int> seen;
    for (const Tokens &account : outcome.tokens) {
        // With two starts at once, one may already see the account the other has added. For "ox+"
        // those are numbers 2 and 3, which are not described by a letter.
        if (run.together && account.number >= run.accounts.size())
            continue;
        QVERIFY2(account.number >= 0 && account.number < run.accounts.size()
                     && !seen.contains(account.number),
                 qPrintable(QStringLiteral("%1: account %2").arg(step).arg(account.number)));
        seen << account.number;
        // For "ox", account 0 must give access-0 and refresh-0, and account 1 two empty texts.
        const bool opens = run.accounts.at(account.number) == QLatin1Char('o');
        const Tokens expected{account.number, opens ? accessOf(account.number) : QString(),
                              opens ? refreshOf(account.number) : QString()};
        QVERIFY2(account == expected,
                 qPrintable(QStringLiteral("%1: account %2").arg(step).arg(account.number)));
    }
    // The numbers seen are distinct and in range, so an equal count means that no account is
    // missing.
    QCOMPARE(seen.size(), run.accounts.size());
    if (adding >= 0) {
        QCOMPARE(outcome.added.size(), 1);
        QVERIFY2(outcome.added.first() == (Tokens{adding, accessOf(adding), refreshOf(adding)}),
                 qPrintable(step));
    }
}

// Reads a step as an optional "together", an optional folder ending in a colon, the keyring word,
// the accounts and then the expected warnings. "B: word ox+ lost" means folder B, m_prepare called
// with "word", two accounts of which the first opens, a third to be added, and the warning "lost".
// The keyring and accounts words are required, as takeFirst needs a list that is not empty.
bool KeyRuns::playRun(const QString &step)
{
    QStringList words = step.split(QLatin1Char(' '));
    Run run;
    run.together = words.first() == QLatin1String("together");
    if (run.together)
        words.removeFirst();
    run.folder = FOLDER_A;
    if (words.first().endsWith(QLatin1Char(':')))
        run.folder = words.takeFirst().chopped(1);
    run.keyring = words.takeFirst();
    run.accounts = words.takeFirst();
    run.adds = run.accounts.endsWith(QLatin1Char('+'));
    // Both marks are cut off to leave one letter per account. An empty store is "-", or "+" alone
    // when the run adds the first account.
    if (run.adds || run.accounts == QLatin1String("-"))
        run.accounts.chop(1);
    run.warnings = words;
    // Runs in another folder, or two at once, need processes of their own.
    if (m_program.isEmpty() && (run.folder != FOLDER_A || run.together))
        return false;
    if (!m_folders.contains(run.folder) && !m_program.isEmpty())
        return false;
    if (!m_prepare(run.keyring))
        return false;

    // Numbers start at 0, so the count of accounts is the next free number: "ox+" adds account 2.
    const int adding = run.adds ? run.accounts.size() : -1;
    QList<Outcome> outcomes;
    if (m_program.isEmpty()) {
        outcomes << runHere(adding);
    } else {
        const QString database = m_folders.value(run.folder);
        QProcess first;
        QProcess second;
        // The children's error output goes straight to the test's own, while standard output stays
        // captured for the report lines.
        for (QProcess *process : {&first, &second})
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(m_program, runArguments(database, QString::number(adding)));
        if (run.together) {
            // The scenario itself: a second start of the program while the first is on its way.
            QTest::qWait(TOGETHER_MS);
            // The second start adds the next number, so the two never insert the same address.
            second.start(m_program, runArguments(database, QString::number(run.adds ? adding + 1 : -1)));
        }
        outcomes << outcomeOf(first);
        if (run.together)
            outcomes << outcomeOf(second);
    }
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        if (!outcomes.at(i).ran)
            return false;
        [&] { check(run, outcomes.at(i), run.adds ? adding + int(i) : -1, step); }();
        // True although the check failed: the failure is already recorded, and false would mean
        // that the step could not be played.
        if (QTest::currentTestFailed())
            return true;
    }
    // Only the first run that adds an account and passes its checks keeps a copy of the key file;
    // later ones leave it alone. If the file cannot be opened then, no later run tries again.
    if (run.adds && !m_wrote) {
        m_wrote = true;
        QFile file(m_sources.keyFile);
        if (file.open(QIODevice::ReadOnly))
            m_firstKeyFile = file.readAll();
    }
    return true;
}
