/*
 * Runs OutlookAuthenticator through whole sign-ins with no real browser or provider. BrowserStub
 * records the authorization URL that would have been opened, the test plays the browser by sending
 * the redirect to the local callback port, and FakeHttpServer answers the token request that
 * follows. The state and port for the redirect are taken from the recorded URL, so authenticate()
 * has to come first. The results are read from the authenticationCompleted and
 * authenticationFailed signals. ProviderConfig is a shared instance, so it is set up before each
 * test and reset after it.
 */
#include "auth/outlookauthenticator.h"
#include "auth/providerconfig.h"
#include "support/browserstub.h"
#include "support/fakehttpserver.h"
#include "support/logrecorder.h"
#include "support/rawhttpclient.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

// Builds the browser's request to the callback address. The query is inserted as it stands, so
// values such as the state must already be percent-encoded.
QByteArray redirectRequest(const QByteArray &query)
{
    return "GET /callback?" + query + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

} // namespace

class TestOutlookAuthenticator : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void authorizeUrl();
    void signInEndToEnd();
    void failures_data();
    void failures();
    void busyPort();
    void refreshSendsScope();
    void cancelEndsTheAttempt();

private:
    std::unique_ptr<OutlookAuthenticator> makeAuthenticator();

    FakeHttpServer *token = nullptr;
    BrowserStub *browser = nullptr;
};

// Runs before each test and each data row, so no recorded request or opened URL carries over. Only
// the token URL is redirected to the fake server; the authorization URL keeps its default, which
// authorizeUrl() checks.
void TestOutlookAuthenticator::init()
{
    token = new FakeHttpServer(this);
    browser = new BrowserStub(this);
    ProviderConfig &config = ProviderConfig::instance();
    config.resetToDefaults();
    QVERIFY(config.set(ProviderConfig::Key::OutlookTokenUrl,
                       token->url(QStringLiteral("/common/oauth2/v2.0/token")).toString()));
    QVERIFY(config.set(ProviderConfig::Key::OutlookClientId, QStringLiteral("ms-app-1")));
    // The secret contains a plus and a tilde to test form encoding: the plus has to be sent as
    // %2B, as an unescaped one is commonly read as a space.
    QVERIFY(config.set(ProviderConfig::Key::OutlookClientSecret, QStringLiteral("ms~secret+1")));
}

void TestOutlookAuthenticator::cleanup()
{
    delete browser;
    delete token;
    // The configuration outlives this test, and without the reset it would still point to a token
    // server that has just been deleted.
    ProviderConfig::instance().resetToDefaults();
}

// Uses a free port in place of the default 8080, which another program on the machine may hold.
// The returned pointer owns the authenticator, so it ends with the test that asked for it.
std::unique_ptr<OutlookAuthenticator> TestOutlookAuthenticator::makeAuthenticator()
{
    auto auth = std::make_unique<OutlookAuthenticator>();
    auth->setCallbackPort(RawHttpClient::freePort());
    return auth;
}

void TestOutlookAuthenticator::authorizeUrl()
{
    OutlookAuthenticator defaults;
    QCOMPARE(defaults.callbackPort(), quint16(8080));
    QCOMPARE(defaults.providerName(), QStringLiteral("outlook"));

    auto auth = makeAuthenticator();
    // The text must match in full, and a message that never comes fails the test, so this also
    // checks the log line itself.
    QTest::ignoreMessage(QtDebugMsg, "[OutlookAuthenticator] Starting authentication for: \"bo@example.com\"");
    auth->authenticate(QStringLiteral("bo@example.com"));
    QCOMPARE(browser->opened().size(), 1);
    const QUrl url = browser->last();
    // The built-in Microsoft endpoint, tenant "common".
    QCOMPARE(url.toString(QUrl::RemoveQuery),
             QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize"));
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    QStringList keys;
    for (const auto &item : items)
        keys << item.first;
    // The order of the parameters is compared as well as their names, which is what lets the lines
    // below address them by index.
    QCOMPARE(keys, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "state",
                                "code_challenge", "code_challenge_method"}));
    QCOMPARE(items[0].second, QStringLiteral("ms-app-1"));
    QCOMPARE(items[1].second, QStringLiteral("http://localhost:%1/callback").arg(auth->callbackPort()));
    QCOMPARE(items[2].second, QStringLiteral("code"));
    QCOMPARE(items[3].second, QStringLiteral("offline_access Mail.ReadWrite Mail.Send User.Read"));
    // The state is random, so only its form is checked: at least 32 characters, all of which can
    // stand in a URL unescaped.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{32,}$")).match(items[4].second).hasMatch());
    QCOMPARE(items[6].second, QStringLiteral("S256"));
}

// Follows one successful attempt from the opened URL through the redirect and the token request to
// the finished account, and then checks what the token server was sent.
void TestOutlookAuthenticator::signInEndToEnd()
{
    token->reply(200, R"({"token_type":"Bearer","scope":"Mail.ReadWrite","expires_in":4000,"access_token":"EwB+A","refresh_token":"M.R3/x"})");
    auto auth = makeAuthenticator();
    QSignalSpy completed(auth.get(), &Authenticator::authenticationCompleted);
    QSignalSpy failed(auth.get(), &Authenticator::authenticationFailed);

    auth->authenticate(QStringLiteral("bo@example.com"));
    const QString state = browser->lastValue(QStringLiteral("state"));
    const quint16 port = browser->redirectPort();
    const QByteArray page = RawHttpClient::exchange(
        port, redirectRequest("code=M.C507_BAY.2.U.abc&state=" + QUrl::toPercentEncoding(state)));
    QVERIFY(page.startsWith("HTTP/1.1 200 OK\r\n"));

    // The browser gets its page before the account is ready. The token request must still go out
    // and come back, and wait() runs the event loop for that.
    QVERIFY(completed.wait());
    QCOMPARE(failed.size(), 0);
    const Account account = completed.first().at(0).value<Account>();
    QCOMPARE(account.email(), QStringLiteral("bo@example.com"));
    QCOMPARE(account.type(), AccountType::Outlook);
    QCOMPARE(account.accessToken(), QStringLiteral("EwB+A"));
    QCOMPARE(account.refreshToken(), QStringLiteral("M.R3/x"));

    QCOMPARE(token->requests().size(), 1);
    const FakeHttpServer::Request &request = token->requests().first();
    QCOMPARE(request.path(), QStringLiteral("/common/oauth2/v2.0/token"));
    const QMap<QString, QString> form = request.form();
    QCOMPARE(form.value(QStringLiteral("grant_type")), QStringLiteral("authorization_code"));
    QCOMPARE(form.value(QStringLiteral("code")), QStringLiteral("M.C507_BAY.2.U.abc"));
    // The redirect_uri in the token request must repeat the one from the authorization request,
    // including the port, since OAuth providers compare the two.
    QCOMPARE(form.value(QStringLiteral("redirect_uri")), QStringLiteral("http://localhost:%1/callback").arg(port));
    QCOMPARE(form.value(QStringLiteral("client_secret")), QStringLiteral("ms~secret+1"));
    // Checks the PKCE pair: the challenge shown to the browser must be the SHA-256 of the verifier
    // sent with the code, in URL-safe base64 without padding. The 32 hash bytes give 43
    // characters. Padding or the ordinary alphabet would give a different string and a refused
    // code.
    const QByteArray challenge =
        QCryptographicHash::hash(form.value(QStringLiteral("code_verifier")).toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QCOMPARE(QString::fromLatin1(challenge), browser->lastValue(QStringLiteral("code_challenge")));
}

// A tokenStatus of 0 marks the rows that must fail at the redirect, before the token server is
// contacted. Their messages start with "OAuth callback error: ", while failures at the token
// endpoint are reported without that prefix.
void TestOutlookAuthenticator::failures_data()
{
    QTest::addColumn<QByteArray>("redirectQuery"); // "STATE" stands for the attempt's state
    QTest::addColumn<int>("tokenStatus");
    QTest::addColumn<QByteArray>("tokenBody");
    QTest::addColumn<QString>("failure");

    QTest::newRow("user declined")
        << QByteArray("error=access_denied&error_description=AADSTS65004%3A%20User%20declined&state=STATE")
        << 0 << QByteArray() << QStringLiteral("OAuth callback error: access_denied: AADSTS65004: User declined");
    QTest::newRow("state of another attempt")
        << QByteArray("code=C&state=somebody-else") << 0 << QByteArray()
        << QStringLiteral("OAuth callback error: State does not match this sign-in attempt");
    QTest::newRow("token endpoint refuses the code")
        << QByteArray("code=C&state=STATE") << 400
        << QByteArray(R"({"error":"invalid_grant","error_description":"AADSTS70008: expired"})")
        << QStringLiteral("invalid_grant: AADSTS70008: expired");
    // A success status is not enough: a reply without an access token counts as invalid, and gets
    // the same message as the 503 row, whose body is not JSON.
    QTest::newRow("token endpoint gives no token")
        << QByteArray("code=C&state=STATE") << 200 << QByteArray(R"({"token_type":"Bearer"})")
        << QStringLiteral("Invalid response from server");
    QTest::newRow("token endpoint fails without json")
        << QByteArray("code=C&state=STATE") << 503 << QByteArray("Service Unavailable")
        << QStringLiteral("Invalid response from server");
}

// Each row must produce exactly one failure and no account, whichever step refuses the attempt.
void TestOutlookAuthenticator::failures()
{
    QFETCH(QByteArray, redirectQuery);
    QFETCH(int, tokenStatus);
    QFETCH(QByteArray, tokenBody);
    QFETCH(QString, failure);

    if (tokenStatus != 0)
        token->reply(tokenStatus, tokenBody);
    auto auth = makeAuthenticator();
    QSignalSpy completed(auth.get(), &Authenticator::authenticationCompleted);
    QSignalSpy failed(auth.get(), &Authenticator::authenticationFailed);
    auth->authenticate(QStringLiteral("bo@example.com"));
    // The state exists only after authenticate(), so it is filled in here. The replacement is
    // case-sensitive and leaves the parameter name "state" alone.
    redirectQuery.replace("STATE", QUrl::toPercentEncoding(browser->lastValue(QStringLiteral("state"))));

    {
        LogRecorder quiet; // the listener's warnings for the bad rows are expected
        RawHttpClient::exchange(browser->redirectPort(), redirectRequest(redirectQuery));
        QTRY_COMPARE(failed.size(), 1);
    }
    QCOMPARE(failed.first().at(0).toString(), failure);
    QCOMPARE(completed.size(), 0);
    // One request at most shows that a failed token exchange is not tried again.
    QCOMPARE(token->requests().size(), tokenStatus != 0 ? 1 : 0);
}

// A busy port is reported twice and in a fixed order: first the listener's own error, passed on
// with a prefix, then the authenticator's message that the server could not start. Both come
// before authenticate() returns, so nothing is waited for, and no browser page is opened.
void TestOutlookAuthenticator::busyPort()
{
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
    OutlookAuthenticator auth;
    auth.setCallbackPort(blocker.serverPort());
    QSignalSpy failed(&auth, &Authenticator::authenticationFailed);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[OAuthCallbackServer\\] \"Failed to listen")));
    auth.authenticate(QStringLiteral("bo@example.com"));
    QCOMPARE(failed.size(), 2);
    QVERIFY(failed.at(0).at(0).toString().startsWith(QStringLiteral("OAuth callback error: Failed to listen on port ")));
    QCOMPARE(failed.at(1).at(0).toString(),
             QStringLiteral("Could not start OAuth callback server on port %1").arg(blocker.serverPort()));
    QVERIFY(browser->opened().isEmpty());
}

// Renewal needs no browser or callback port, so the authenticator is used with its defaults. The
// account holds only an address and a refresh token; the type Outlook is set on the renewed one.
void TestOutlookAuthenticator::refreshSendsScope()
{
    token->reply(200, R"({"access_token":"A2","refresh_token":"R2","expires_in":3600})");
    OutlookAuthenticator auth;
    QSignalSpy completed(&auth, &Authenticator::authenticationCompleted);
    Account account;
    account.setEmail(QStringLiteral("bo@example.com"));
    account.setRefreshToken(QStringLiteral("M.R3 x"));
    QTest::ignoreMessage(QtDebugMsg, "[OutlookAuthenticator] Refreshing token for account: \"bo@example.com\"");
    auth.refreshToken(account);
    QVERIFY(completed.wait());
    // The raw body is compared, so field order and escaping both count: the plus becomes %2B,
    // spaces become %20 and the tilde stays.
    QCOMPARE(token->requests().first().body,
             QByteArray("client_id=ms-app-1&client_secret=ms~secret%2B1&refresh_token=M.R3%20x"
                        "&grant_type=refresh_token&scope=offline_access%20Mail.ReadWrite%20Mail.Send%20User.Read"));
    const Account renewed = completed.first().at(0).value<Account>();
    QCOMPARE(renewed.type(), AccountType::Outlook);
    QCOMPARE(renewed.accessToken(), QStringLiteral("A2"));
    QCOMPARE(renewed.refreshToken(), QStringLiteral("R2"));
}

// Cancelling is silent, with neither signal emitted, and frees the port before cancel() returns:
// the bind below happens without the event loop running in between.
void TestOutlookAuthenticator::cancelEndsTheAttempt()
{
    auto auth = makeAuthenticator();
    QSignalSpy completed(auth.get(), &Authenticator::authenticationCompleted);
    QSignalSpy failed(auth.get(), &Authenticator::authenticationFailed);
    auth->authenticate(QStringLiteral("bo@example.com"));
    const quint16 port = browser->redirectPort();
    auth->cancel();

    QTcpServer reuse;
    QVERIFY(reuse.listen(QHostAddress::LocalHost, port));
    QCOMPARE(completed.size(), 0);
    QCOMPARE(failed.size(), 0);
}

QTEST_MAIN(TestOutlookAuthenticator)
#include "tst_outlookauthenticator.moc"
