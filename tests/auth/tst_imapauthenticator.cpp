/*
 * Checks that ImapAuthenticator hands over stored credentials without contacting a server. Its
 * calls are answered synchronously, so the cases read their signal spies right after the call and
 * never run an event loop. Signing in reports an Account through authenticationCompleted, while
 * refreshing reports an id and a password through tokenRefreshed. The last case runs both paths
 * under a log recorder to keep the password out of the output.
 */
#include "auth/imapauthenticator.h"
#include "support/logrecorder.h"

#include <QSignalSpy>
#include <QTest>

class TestImapAuthenticator : public QObject
{
    Q_OBJECT

private slots:
    void reportsCredentialsAtOnce_data();
    void reportsCredentialsAtOnce();
    void refreshReusesCredentials();
    void passwordNeverLogged();
};

// The columns show how an Account carries IMAP credentials: the password as access token and the
// user name as refresh token. The space and the plus sign must come through unchanged.
void TestImapAuthenticator::reportsCredentialsAtOnce_data()
{
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QString>("accessToken");
    QTest::addColumn<QString>("refreshToken");
    QTest::newRow("not configured") << false << QString() << QString();
    QTest::newRow("configured") << true << QStringLiteral("pa ss+word") << QStringLiteral("carla");
}

void TestImapAuthenticator::reportsCredentialsAtOnce()
{
    QFETCH(bool, configured);
    QFETCH(QString, accessToken);
    QFETCH(QString, refreshToken);

    ImapAuthenticator auth;
    QCOMPARE(auth.providerName(), QStringLiteral("imap"));
    // Without configure the sign-in still completes, with both credentials empty, instead of
    // reporting a failure.
    if (configured)
        auth.configure(QStringLiteral("imap.example.com"), 993, QStringLiteral("smtp.example.com"), 587,
                       QStringLiteral("carla"), QStringLiteral("pa ss+word"));
    QSignalSpy completed(&auth, &Authenticator::authenticationCompleted);
    QSignalSpy failed(&auth, &Authenticator::authenticationFailed);

    QTest::ignoreMessage(QtDebugMsg, "[ImapAuthenticator] Authenticating IMAP account: \"carla@example.com\"");
    const QDateTime before = QDateTime::currentDateTimeUtc();
    auth.authenticate(QStringLiteral("carla@example.com"));
    const QDateTime after = QDateTime::currentDateTimeUtc();

    QCOMPARE(completed.size(), 1); // before authenticate returned
    QCOMPARE(failed.size(), 0);
    const Account account = completed.first().at(0).value<Account>();
    QCOMPARE(account.id(), 0);
    QCOMPARE(account.email(), QStringLiteral("carla@example.com"));
    QCOMPARE(account.displayName(), QString());
    QCOMPARE(account.type(), AccountType::Imap);
    QCOMPARE(account.accessToken(), accessToken);
    QCOMPARE(account.refreshToken(), refreshToken);
    // The expiry is one year after a moment inside authenticate. Times taken before and after the
    // call bound that moment, so no tolerance has to be guessed.
    QVERIFY(account.tokenExpires() >= before.addYears(1));
    QVERIFY(account.tokenExpires() <= after.addYears(1));
}

void TestImapAuthenticator::refreshReusesCredentials()
{
    ImapAuthenticator auth;
    QSignalSpy refreshed(&auth, &Authenticator::tokenRefreshed);
    QSignalSpy completed(&auth, &Authenticator::authenticationCompleted);
    Account account;
    // The authenticator is not configured here, so "pw7" can only come from the account passed in.
    // The numeric id 7 is reported as the string "7".
    account.setId(7);
    account.setAccessToken(QStringLiteral("pw7"));
    QTest::ignoreMessage(QtDebugMsg, "[ImapAuthenticator] IMAP tokens don't expire, reusing credentials");
    auth.refreshToken(account);
    QCOMPARE(refreshed.size(), 1);
    QCOMPARE(refreshed.first().at(0).toString(), QStringLiteral("7"));
    QCOMPARE(refreshed.first().at(1).toString(), QStringLiteral("pw7"));
    QCOMPARE(completed.size(), 0);
}

void TestImapAuthenticator::passwordNeverLogged()
{
    LogRecorder log;
    ImapAuthenticator auth;
    auth.configure(QStringLiteral("imap.example.com"), 143, QString(), 25, QStringLiteral("carla"),
                   QStringLiteral("SECRETpw"));
    auth.authenticate(QStringLiteral("carla@example.com"));
    Account account;
    account.setAccessToken(QStringLiteral("SECRETpw"));
    auth.refreshToken(account);
    auth.cancel(); // nothing outstanding; harmless
    // One line comes from authenticate and one from refreshToken; configure and cancel add none.
    // The exact count also shows that the recorder was capturing.
    QCOMPARE(log.lines().size(), 2);
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QLatin1String("SECRET")), qPrintable(line));
}

QTEST_MAIN(TestImapAuthenticator)
#include "tst_imapauthenticator.moc"
