/*
 * Plays scripted program runs against a key store and compares tokens and warnings with what each
 * step expects. play splits the steps into acts and runs; playRun prepares the keyring, gets an
 * Outcome from runHere or runElsewhere, and judges it the same way for both. A run elsewhere
 * starts a program whose main passes control to runInThisProcess, which calls runHere there and
 * sends the result back as lines on standard output. Account number i holds tokens made from i, so
 * the expected values need no storage.
 */
#include "support/keyruns.h"

#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "support/logrecorder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <cstdio>

namespace {

const char *RUN_ARGUMENT = "--key-run";
constexpr int RUN_MS = 60000;

// The warnings a run may give, by the word a table uses for them.
const QList<std::pair<QString, QString>> WARNINGS = {
    {QStringLiteral("unavailable"), QStringLiteral("TokenCipher: desktop keyring unavailable, using key file")},
    {QStringLiteral("late"), QStringLiteral("TokenCipher: desktop keyring did not store the key in time")},
    {QStringLiteral("refused"), QStringLiteral("TokenCipher: desktop keyring refused the key, using key file")},
    {QStringLiteral("lost"), QStringLiteral("stored tokens that no known key opens")},
    {QStringLiteral("tightened"), QStringLiteral("was open to group or others; tightened to owner only")},
};

QString accessOf(int i) { return QStringLiteral("access-%1").arg(i); }
QString refreshOf(int i) { return QStringLiteral("refresh-%1").arg(i); }

QList<std::pair<QString, QString>> tokensOf(const QList<Account> &accounts)
{
    QList<std::pair<QString, QString>> tokens;
    for (const Account &account : accounts)
        tokens.append({account.accessToken(), account.refreshToken()});
    return tokens;
}

// What a run reports to the test that started it, one line each: "log", "token" or
// "added", then the text (tokens as "access refresh").
void report(const char *kind, const QString &text)
{
    // Blanks stay as they are, but line breaks and percent signs are encoded, so a message of
    // several lines still takes one line: "a", a line break and "b c" become "a%0Ab c".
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
    m_database = databasePath;
}

QStringList KeyRuns::warningWords()
{
    QStringList words;
    for (const auto &warning : WARNINGS)
        words << warning.first;
    return words;
}

void KeyRuns::play(const QStringList &steps)
{
    for (const QString &step : steps) {
        const bool played = step.contains(QLatin1Char(' ')) ? playRun(step) : m_prepare(step);
        // Asked first, so a check that failed inside the step is not reported a second time by the
        // QVERIFY2 below.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(played, qPrintable(step));
    }
}

KeyRuns::Outcome KeyRuns::runHere(int adding) const
{
    Outcome outcome;
    {
        // The recorder lives only while the keys are resolved, so messages from reading or adding
        // accounts stay out of this log.
        LogRecorder log;
        TokenCipher::resolveKeys(m_sources, AccountDao::protectedTokens());
        outcome.log = log.lines();
    }
    // Read before the insertion, so these are the accounts of earlier runs only.
    outcome.tokens = tokensOf(AccountDao::findAll());
    if (adding >= 0
        && AccountDao::insert(Account(0, QStringLiteral("run%1@example.org").arg(adding),
                                      QStringLiteral("Run %1").arg(adding), AccountType::Gmail,
                                      accessOf(adding), refreshOf(adding), QDateTime()))) {
        const QList<Account> after = AccountDao::findAll();
        // The new account is taken to be the last one, and only if the store grew by exactly one.
        // Otherwise `added` stays empty and playRun fails the step.
        if (after.size() == outcome.tokens.size() + 1)
            outcome.added = tokensOf({after.last()});
    }
    outcome.ran = true;
    return outcome;
}

KeyRuns::Outcome KeyRuns::runElsewhere(int adding) const
{
    Outcome outcome;
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The order must match the indexes runInThisProcess reads; with the program's name these make
    // the six arguments isRun asks for.
    run.start(m_program, {QString::fromLatin1(RUN_ARGUMENT), m_database, m_sources.keyFile,
                          QString::number(m_sources.keyringWaitMs), QString::number(adding)});
    // Covers a program that did not start, ran past the limit, crashed or returned an error. `ran`
    // then stays false, and nothing it printed is used.
    if (!run.waitForFinished(RUN_MS) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) {
        run.kill();
        run.waitForFinished();
        return outcome;
    }
    const QList<QByteArray> lines = run.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray kind = line.left(space);
        const QString text = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(space + 1)));
        // A closed account arrives as a single blank, which splits into two empty tokens. The
        // empty piece after the last line break has no known kind and is dropped.
        const QStringList pair = text.split(QLatin1Char(' '));
        if (kind == "log")
            outcome.log << text;
        else if (kind == "token" || kind == "added")
            (kind == "token" ? outcome.tokens : outcome.added).append({pair.value(0), pair.value(1)});
    }
    outcome.ran = true;
    return outcome;
}

bool KeyRuns::isRun(int argc, char **argv)
{
    return argc == 6 && qstrcmp(argv[1], RUN_ARGUMENT) == 0;
}

int KeyRuns::runInThisProcess(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Installed before the database opens. The LogRecorder in runHere passes its lines on to this
    // handler, so they are reported as they are written and outcome.log need not be printed below.
    qInstallMessageHandler(reportLine);
    if (!DatabaseManager::instance()->initialize(args.at(2)))
        return 1;
    TokenCipher::KeySources sources;
    sources.keyFile = args.at(3);
    sources.keyringWaitMs = args.at(4).toInt();
    // The empty `prepare` is never called, since only play and playRun use it; the starting
    // process has already prepared the keyring.
    KeyRuns here(sources, {});
    const Outcome outcome = here.runHere(args.at(5).toInt());
    qInstallMessageHandler(nullptr);
    for (const auto &[access, refresh] : outcome.tokens)
        report("token", access + QLatin1Char(' ') + refresh);
    for (const auto &[access, refresh] : outcome.added)
        report("added", access + QLatin1Char(' ') + refresh);
    return 0;
}

bool KeyRuns::playRun(const QString &step)
{
    QStringList words = step.split(QLatin1Char(' '));
    const QString keyring = words.takeFirst();
    QString accounts = words.takeFirst();
    const bool adds = accounts.endsWith(QLatin1Char('+'));
    // "oox+" becomes "oox", while "+" and "-" both become empty, for a store without accounts.
    // What is left has one letter per stored account.
    if (adds || accounts == QLatin1String("-"))
        accounts.chop(1);
    if (!m_prepare(keyring))
        return false;

    // Numbers count up from 0 over the whole row, so an added account's number is also its place
    // in later steps' letters.
    const int adding = adds ? m_written++ : -1;
    const Outcome outcome = m_program.isEmpty() ? runHere(adding) : runElsewhere(adding);
    if (!outcome.ran)
        return false;
    const QString log = outcome.log.join(QLatin1Char('\n'));
    QStringList given;
    // Words are gathered in the order of WARNINGS, each at most once, whatever the order in the
    // log. A step must list them in that order too.
    for (const auto &[word, text] : WARNINGS) {
        if (log.contains(text))
            given << word;
    }
    // The QTest macros leave the function with a bare return, which a function returning bool does
    // not allow; the lambda takes that return. The checks after it still run, and play notices the
    // failure.
    [&] { QCOMPARE(given, words); }();
    if (words.contains(QLatin1String("lost"))) {
        // Each closed account has an access and a refresh token, so "oxx" must report 4.
        const QString count = QStringLiteral("TokenCipher: %1 stored tokens that no known key opens")
                                  .arg(2 * accounts.count(QLatin1Char('x')));
        [&] { QVERIFY2(log.contains(count), qPrintable(log)); }();
    }
    [&] {
        // Leaves the lambda on a difference, which keeps the index in the loop within range.
        QCOMPARE(outcome.tokens.size(), accounts.size());
        for (int i = 0; i < accounts.size(); ++i) {
            const bool opens = accounts.at(i) == QLatin1Char('o');
            const std::pair<QString, QString> expected{opens ? accessOf(i) : QString(),
                                                       opens ? refreshOf(i) : QString()};
            QVERIFY2(outcome.tokens.at(i) == expected,
                     qPrintable(QStringLiteral("%1: account %2").arg(step).arg(i)));
        }
        if (adds) {
            const std::pair<QString, QString> expected{accessOf(adding), refreshOf(adding)};
            QCOMPARE(outcome.added.size(), 1);
            QVERIFY2(outcome.added.first() == expected, qPrintable(step));
        }
    }();
    // Read at once, before a later step can change the file.
    if (adding == 0) {
        QFile file(m_sources.keyFile);
        if (file.open(QIODevice::ReadOnly))
            m_firstKeyFile = file.readAll();
    }
    return true;
}
