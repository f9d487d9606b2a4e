#include "support/keyruns.h"

#include "storage/accountdao.h"
#include "support/logrecorder.h"

#include <QFile>
#include <QTest>

namespace {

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

} // namespace

KeyRuns::KeyRuns(const TokenCipher::KeySources &sources, Prepare prepare)
    : m_sources(sources)
    , m_prepare(std::move(prepare))
{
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
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(played, qPrintable(step));
    }
}

bool KeyRuns::playRun(const QString &step)
{
    QStringList words = step.split(QLatin1Char(' '));
    const QString keyring = words.takeFirst();
    QString accounts = words.takeFirst();
    const bool adds = accounts.endsWith(QLatin1Char('+'));
    if (adds || accounts == QLatin1String("-"))
        accounts.chop(1);
    if (!m_prepare(keyring))
        return false;

    LogRecorder log;
    TokenCipher::resolveKeys(m_sources, AccountDao::protectedTokens());
    QStringList given;
    for (const auto &[word, text] : WARNINGS) {
        if (log.contains(text))
            given << word;
    }
    [&] { QCOMPARE(given, words); }();
    if (words.contains(QLatin1String("lost"))) {
        const QString count = QStringLiteral("TokenCipher: %1 stored tokens that no known key opens")
                                  .arg(2 * accounts.count(QLatin1Char('x')));
        [&] { QVERIFY2(log.contains(count), qPrintable(log.lines().join(QLatin1Char('\n')))); }();
    }
    if (QTest::currentTestFailed())
        return true;

    const QList<Account> stored = AccountDao::findAll();
    [&] {
        QCOMPARE(stored.size(), accounts.size());
        for (int i = 0; i < stored.size(); ++i) {
            const bool opens = accounts.at(i) == QLatin1Char('o');
            QVERIFY2(stored.at(i).accessToken() == (opens ? accessOf(i) : QString())
                         && stored.at(i).refreshToken() == (opens ? refreshOf(i) : QString()),
                     qPrintable(QStringLiteral("%1: account %2").arg(step).arg(i)));
        }
    }();
    if (QTest::currentTestFailed() || !adds)
        return true;

    const int i = m_written++;
    [&] {
        QVERIFY(AccountDao::insert(Account(0, QStringLiteral("run%1@example.org").arg(i),
                                           QStringLiteral("Run %1").arg(i), AccountType::Gmail,
                                           accessOf(i), refreshOf(i), QDateTime())));
        const QList<Account> after = AccountDao::findAll();
        QCOMPARE(after.size(), accounts.size() + 1);
        QCOMPARE(after.last().accessToken(), accessOf(i));
        QCOMPARE(after.last().refreshToken(), refreshOf(i));
    }();
    if (i == 0) {
        QFile file(m_sources.keyFile);
        if (file.open(QIODevice::ReadOnly))
            m_firstKeyFile = file.readAll();
    }
    return true;
}
