// One case binds the real redirect port: RESOURCE_LOCK port8080
#include "auth/gmailauthenticator.h"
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

// The first literal ends in a space, so the two pieces join into one space-separated list.
// authorizeUrl compares it whole, which makes the order of the scopes part of the check.
const QString SCOPES = QStringLiteral(
    "https://www.googleapis.com/auth/gmail.modify https://www.googleapis.com/auth/gmail.readonly "
    "email profile");

// Pastes the query in as it stands, so callers must percent-encode reserved characters themselves.
// The empty line at the end closes the header block; without it the server would keep waiting for
// more headers.
QByteArray redirectRequest(const QByteArray &query)
{
    return "GET /callback?" + query + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// Recomputes the S256 challenge of PKCE independently of the authenticator: SHA-256 over the
// verifier's ASCII text, then base64url without padding. The 32-byte digest gives 43 characters,
// the length authorizeUrl expects.
QString challengeOf(const QString &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// Drives a GmailAuthenticator through a whole sign-in with the outside world replaced: the browser
// stub captures the authorization URL, a raw HTTP client plays the redirect, and a fake server
// answers as token endpoint. Qt Test runs init and cleanup around each test function and each data
// row, so no case sees another's requests, opened URLs or settings.
class TestGmailAuthenticator : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void authorizeUrl();
    void signInEndToEnd();
    void staleStateFailsAndAttemptStaysOpen();
    void callbackErrors_data();
    void callbackErrors();
    void busyPortGivesTwoFailuresAndNoBrowser_data();
    void busyPortGivesTwoFailuresAndNoBrowser();
    void defaultPortIs8080();
    void refresh();
    void cancelWhileWaitingFreesThePort();
    void cancelDuringExchangeNeverCompletes();
    void secretsNeverLogged();

private:
    // The result has the test object as parent. Callers still wrap it in a unique_ptr, which is
    // sound because a QObject deleted early removes itself from its parent.
    GmailAuthenticator *makeAuthenticator();

    FakeHttpServer *token = nullptr;
    BrowserStub *browser = nullptr;
};

void TestGmailAuthenticator::init()
{
    // The server has to exist before the configuration is filled in, since the token URL below is
    // built from its address.
    token = new FakeHttpServer(this);
    browser = new BrowserStub(this);
    ProviderConfig &config = ProviderConfig::instance();
    config.resetToDefaults();
    QVERIFY(config.set(ProviderConfig::Key::GmailAuthUrl,
                       QStringLiteral("https://accounts.example.test/o/oauth2/v2/auth")));
    QVERIFY(config.set(ProviderConfig::Key::GmailTokenUrl, token->url(QStringLiteral("/token")).toString()));
    QVERIFY(config.set(ProviderConfig::Key::GmailClientId, QStringLiteral("id-1.apps.example")));
    // Plus and percent are both special in form encoding, so the request bodies checked later must
    // show this value as se%2Bcr%25et.
    QVERIFY(config.set(ProviderConfig::Key::GmailClientSecret, QStringLiteral("se+cr%et")));
}

// Qt Test calls this after a failed check too. The configuration is one shared instance, so
// without the reset the test URLs and credentials would carry over into whatever runs next.
void TestGmailAuthenticator::cleanup()
{
    delete browser;
    delete token;
    ProviderConfig::instance().resetToDefaults();
}

GmailAuthenticator *TestGmailAuthenticator::makeAuthenticator()
{
    auto *auth = new GmailAuthenticator(this);
    // Uses a free port instead of the default 8080, so these cases don't depend on what else the
    // machine is running. It is set before authenticate, which starts the listener.
    auth->setCallbackPort(RawHttpClient::freePort());
    return auth;
}

void TestGmailAuthenticator::authorizeUrl()
{
    std::unique_ptr<GmailAuthenticator> auth(makeAuthenticator());
    QCOMPARE(auth->providerName(), QStringLiteral("gmail"));
    auth->authenticate(QStringLiteral("ana@example.com"));
    QCOMPARE(browser->opened().size(), 1);

    const QUrl url = browser->last();
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QCOMPARE(url.host(), QStringLiteral("accounts.example.test"));
    QCOMPARE(url.path(), QStringLiteral("/o/oauth2/v2/auth"));
    // queryItems keeps the order of the URL, and the checks below pick values by index. Comparing
    // the key list first guards those lookups, because a failed QCOMPARE leaves the function
    // before items[8] could be read out of range.
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    QStringList keys;
    for (const auto &item : items)
        keys << item.first;
    QCOMPARE(keys, (QStringList{"client_id", "redirect_uri", "response_type", "scope", "access_type",
                                "prompt", "state", "code_challenge", "code_challenge_method"}));
    QCOMPARE(items[0].second, QStringLiteral("id-1.apps.example"));
    QCOMPARE(items[1].second, QStringLiteral("http://localhost:%1/callback").arg(auth->callbackPort()));
    QCOMPARE(items[2].second, QStringLiteral("code"));
    QCOMPARE(items[3].second, SCOPES);
    QCOMPARE(items[4].second, QStringLiteral("offline"));
    QCOMPARE(items[5].second, QStringLiteral("consent"));
    // The state needs at least 32 characters of the URL-safe alphabet. The challenge needs exactly
    // 43, the unpadded base64url length of a SHA-256 digest: 256 bits at 6 bits per character,
    // rounded up.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{32,}$")).match(items[6].second).hasMatch());
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(items[7].second).hasMatch());
    QCOMPARE(items[8].second, QStringLiteral("S256"));
    // The decoded comparison above can't show how the separator was written. This looks at the raw
    // URL and requires a space between scopes to be sent as %20.
    QVERIFY(url.toEncoded().contains("gmail.modify%20https"));

    // A second attempt makes a new state and a new challenge.
    auth->authenticate(QStringLiteral("ana@example.com"));
    QCOMPARE(browser->opened().size(), 2);
    QVERIFY(browser->lastValue(QStringLiteral("state")) != items[6].second);
    QVERIFY(browser->lastValue(QStringLiteral("code_challenge")) != items[7].second);
}

void TestGmailAuthenticator::signInEndToEnd()
{
    // The tokens contain a plus sign and slashes, so a stray decoding step between the JSON reply
    // and the Account would show up in the comparisons below.
    token->reply(200, R"({"access_token":"ya29.A+1","refresh_token":"1//R1","expires_in":3599,"token_type":"Bearer"})");
    std::unique_ptr<GmailAuthenticator> auth(makeAuthenticator());
    QSignalSpy completed(auth.get(), &Authenticator::authenticationCompleted);
    QSignalSpy failed(auth.get(), &Authenticator::authenticationFailed);

    auth->authenticate(QStringLiteral("ana@example.com"));
    const QString state = browser->lastValue(QStringLiteral("state"));
    const quint16 port = browser->redirectPort();
    QCOMPARE(port, auth->callbackPort());

    // The code arrives as 4%2F0Ab-c, which stands for 4/0Ab-c. The extra scope parameter must not
    // disturb the parsing.
    const QByteArray page = RawHttpClient::exchange(
        port, redirectRequest("code=4%2F0Ab-c&scope=email&state=" + QUrl::toPercentEncoding(state)));
    QVERIFY(page.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(page.contains("Authentication Complete"));

    // wait() succeeds only for an emission that arrives while it runs. The browser page must
    // therefore be answered before the token exchange has finished, not after it.
    QVERIFY(completed.wait());
    QCOMPARE(failed.size(), 0);
    const Account account = completed.first().at(0).value<Account>();
    QCOMPARE(account.email(), QStringLiteral("ana@example.com"));
    QCOMPARE(account.type(), AccountType::Gmail);
    QCOMPARE(account.accessToken(), QStringLiteral("ya29.A+1"));
    QCOMPARE(account.refreshToken(), QStringLiteral("1//R1"));
    // The reply grants 3599 seconds. Asking for more than 3500 leaves about 99 seconds of slack
    // for a slow run.
    QVERIFY(account.tokenExpires() > QDateTime::currentDateTimeUtc().addSecs(3500));

    QCOMPARE(token->requests().size(), 1);
    const FakeHttpServer::Request &request = token->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path(), QStringLiteral("/token"));
    const QString verifier = request.form().value(QStringLiteral("code_verifier"));
    // Ties the two halves of PKCE together: the verifier posted to the token endpoint must hash to
    // the challenge that went out in the browser URL.
    QCOMPARE(challengeOf(verifier), browser->lastValue(QStringLiteral("code_challenge")));
    // Compares the body byte for byte, which fixes field order and encoding. The code must be
    // decoded once and encoded once, giving 4%2F0Ab-c again; encoding the raw query text would
    // give 4%252F0Ab-c. The verifier is appended unescaped, so it must consist of characters that
    // need no encoding.
    QCOMPARE(request.body,
             "grant_type=authorization_code&code=4%2F0Ab-c&redirect_uri=http%3A%2F%2Flocalhost%3A"
                 + QByteArray::number(port)
                 + "%2Fcallback&client_id=id-1.apps.example&client_secret=se%2Bcr%25et&code_verifier="
                 + verifier.toLatin1());

    // The listener let go of its port once the code was taken.
    RawHttpClient late;
    QVERIFY(!late.connectTo(port, 1000));
}

// Starts two attempts on one authenticator, then answers with the first state followed by the
// second. The mismatch must be reported without ending the current attempt, so the later redirect
// can still complete it.
void TestGmailAuthenticator::staleStateFailsAndAttemptStaysOpen()
{
    token->reply(200, R"({"access_token":"A1","refresh_token":"R1","expires_in":60})");
    std::unique_ptr<GmailAuthenticator> auth(makeAuthenticator());
    QSignalSpy completed(auth.get(), &Authenticator::authenticationCompleted);
    QSignalSpy failed(auth.get(), &Authenticator::authenticationFailed);

    auth->authenticate(QStringLiteral("ana@example.com"));
    const QByteArray firstState = QUrl::toPercentEncoding(browser->lastValue(QStringLiteral("state")));
    auth->authenticate(QStringLiteral("ana@example.com"));
    const QByteArray secondState = QUrl::toPercentEncoding(browser->lastValue(QStringLiteral("state")));
    QVERIFY(firstState != secondState);
    const quint16 port = browser->redirectPort();

    // An expected message has to be registered before the code that logs it runs, and Qt Test
    // fails the case if it never appears.
    QTest::ignoreMessage(QtWarningMsg, "[OAuthCallbackServer] Callback state does not match the sign-in attempt");
    const QByteArray stale = RawHttpClient::exchange(port, redirectRequest("code=C1&state=" + firstState));
    QVERIFY(stale.startsWith("HTTP/1.1 400 Bad Request\r\n"));
    QVERIFY(!stale.contains("Authentication Complete"));
    // No wait is needed: the failure must already have been emitted by the time the 400 page has
    // been read.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(),
             QStringLiteral("OAuth callback error: State does not match this sign-in attempt"));
    QVERIFY(token->requests().isEmpty());

    const QByteArray good = RawHttpClient::exchange(port, redirectRequest("code=C2&state=" + secondState));
    QVERIFY(good.startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(completed.wait());
    QCOMPARE(token->requests().size(), 1);
    // Together with the count of one, this shows that C1 was dropped and only the code sent with
    // the current state was exchanged.
    QCOMPARE(token->requests().first().form().value(QStringLiteral("code")), QStringLiteral("C2"));
}

// Neither query carries a state, so the expected texts also fix which failure is reported: the
// provider's error or the absent code, not a state mismatch. The description is percent-decoded
// and joined to the error with a colon, so denied%20by%20user ends as "access_denied: denied by
// user".
void TestGmailAuthenticator::callbackErrors_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("failure");
    QTest::newRow("provider error")
        << QByteArray("error=access_denied&error_description=denied%20by%20user")
        << QStringLiteral("OAuth callback error: access_denied: denied by user");
    QTest::newRow("no code") << QByteArray("scope=email")
                             << QStringLiteral("OAuth callback error: No authorization code in callback");
}

void TestGmailAuthenticator::callbackErrors()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, failure);
    std::unique_ptr<GmailAuthenticator> auth(makeAuthenticator());
    QSignalSpy failed(auth.get(), &Authenticator::authenticationFailed);
    auth->authenticate(QStringLiteral("ana@example.com"));
    const quint16 port = browser->redirectPort();

    // Registered for the provider error row alone. The other row produces no such warning, and an
    // expected message that never comes would fail it.
    if (query.startsWith("error="))
        QTest::ignoreMessage(QtWarningMsg, "[OAuthCallbackServer] OAuth error: \"access_denied\" \"denied by user\"");
    const QByteArray page = RawHttpClient::exchange(port, redirectRequest(query));
    QVERIFY(page.startsWith("HTTP/1.1 400 Bad Request\r\n"));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(), failure);
    QVERIFY(token->requests().isEmpty());

    // Still waiting for the real redirect.
    RawHttpClient again;
    QVERIFY(again.connectTo(port));
}

// Holding either loopback address must be enough to stop the sign-in. The redirect goes to
// "localhost", which may resolve to IPv4 or IPv6, so a listener on just one of them could miss it.
void TestGmailAuthenticator::busyPortGivesTwoFailuresAndNoBrowser_data()
{
    QTest::addColumn<QHostAddress>("heldAddress");
    QTest::newRow("IPv4 loopback held") << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("IPv6 loopback held") << QHostAddress(QHostAddress::LocalHostIPv6);
}

void TestGmailAuthenticator::busyPortGivesTwoFailuresAndNoBrowser()
{
    QFETCH(QHostAddress, heldAddress);
    if (heldAddress.protocol() == QAbstractSocket::IPv6Protocol && !RawHttpClient::hasIpv6Loopback())
        QSKIP("this machine has no IPv6 loopback");
    QTcpServer blocker;
    // The blocker keeps the port until the function returns, so the authenticator meets it on its
    // first attempt to listen.
    QVERIFY(blocker.listen(heldAddress, RawHttpClient::freePort()));
    GmailAuthenticator auth;
    auth.setCallbackPort(blocker.serverPort());
    QSignalSpy failed(&auth, &Authenticator::authenticationFailed);
    // A pattern is used because the message goes on with details that depend on the platform. The
    // quote before "Failed" comes from QDebug, which puts quotes around a QString.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[OAuthCallbackServer\\] \"Failed to listen")));

    auth.authenticate(QStringLiteral("ana@example.com"));
    // Both failures arrive before authenticate returns, in a fixed order: first the listener's own
    // error with its reason, then the summary that no server could be started. A receiver must
    // cope with two signals for one attempt.
    QCOMPARE(failed.size(), 2);
    QVERIFY(failed.at(0).at(0).toString().startsWith(
        QStringLiteral("OAuth callback error: Failed to listen on port %1: ").arg(blocker.serverPort())));
    QCOMPARE(failed.at(1).at(0).toString(),
             QStringLiteral("Could not start OAuth callback server on port %1").arg(blocker.serverPort()));
    // With nobody listening, a redirect would have nowhere to arrive, so the user must not be sent
    // to the sign-in page.
    QVERIFY(browser->opened().isEmpty());
}

// Covers the one port that is not picked at run time, first free and then held. It needs the real
// 8080, which is why it can't run alongside other users of that port.
void TestGmailAuthenticator::defaultPortIs8080()
{
    {
        GmailAuthenticator auth;
        QCOMPARE(auth.callbackPort(), quint16(8080));
        // The probe finds out whether 8080 can be had at all. QSKIP leaves the whole function, so
        // the second half is skipped as well. It must be closed again before authenticate, or the
        // test would block itself.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 8080))
            QSKIP("port 8080 is held by another program on this machine");
        probe.close();

        auth.authenticate(QStringLiteral("ana@example.com"));
        QCOMPARE(browser->lastValue(QStringLiteral("redirect_uri")),
                 QStringLiteral("http://localhost:8080/callback"));
        // Ending the attempt frees the port at once.
        auth.cancel();
        // No event loop runs between cancel and this call, so the port has to be released inside
        // cancel itself and not by a deferred deletion.
        QVERIFY(probe.listen(QHostAddress::LocalHost, 8080));
    }

    // Leaving the block above destroyed both the probe and the first authenticator, so 8080 is
    // free for the blocker to take.
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::LocalHost, 8080));
    GmailAuthenticator auth;
    QSignalSpy failed(&auth, &Authenticator::authenticationFailed);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[OAuthCallbackServer\\] \"Failed to listen on port 8080: ")));
    auth.authenticate(QStringLiteral("ana@example.com"));
    QCOMPARE(failed.size(), 2);
    QVERIFY(failed.at(0).at(0).toString().startsWith(
        QStringLiteral("OAuth callback error: Failed to listen on port 8080: ")));
    QCOMPARE(failed.at(1).at(0).toString(), QStringLiteral("Could not start OAuth callback server on port 8080"));
}

// Refreshing talks to the token endpoint directly and needs no callback port. The outcome arrives
// through authenticationCompleted while tokenRefreshed stays silent, so a caller has to listen to
// the former.
void TestGmailAuthenticator::refresh()
{
    token->reply(200, R"({"access_token":"A2","expires_in":3599})");
    GmailAuthenticator auth;
    QSignalSpy completed(&auth, &Authenticator::authenticationCompleted);
    QSignalSpy refreshed(&auth, &Authenticator::tokenRefreshed);

    Account account;
    account.setEmail(QStringLiteral("ana@example.com"));
    // Contains characters that would break a form body if sent raw: an ampersand would start a new
    // field and a plus would read as a space. The expected form is 1%2F%2FR%2B1%26x.
    account.setRefreshToken(QStringLiteral("1//R+1&x"));
    QTest::ignoreMessage(QtDebugMsg, "[GmailAuthenticator] Refreshing token for account: \"ana@example.com\"");
    auth.refreshToken(account);
    QVERIFY(completed.wait());

    QCOMPARE(token->requests().size(), 1);
    QCOMPARE(token->requests().first().body,
             QByteArray("client_id=id-1.apps.example&client_secret=se%2Bcr%25et"
                        "&refresh_token=1%2F%2FR%2B1%26x&grant_type=refresh_token"));
    const Account renewed = completed.first().at(0).value<Account>();
    QCOMPARE(renewed.email(), QString()); // no sign-in on this authenticator yet
    QCOMPARE(renewed.type(), AccountType::Gmail);
    QCOMPARE(renewed.accessToken(), QStringLiteral("A2"));
    // The reply held no new refresh token, and the one passed in is not copied over. A caller that
    // stores this account must keep the old token itself.
    QCOMPARE(renewed.refreshToken(), QString());
    QCOMPARE(refreshed.size(), 0);
}

void TestGmailAuthenticator::cancelWhileWaitingFreesThePort()
{
    std::unique_ptr<GmailAuthenticator> auth(makeAuthenticator());
    QSignalSpy completed(auth.get(), &Authenticator::authenticationCompleted);
    QSignalSpy failed(auth.get(), &Authenticator::authenticationFailed);
    auth->authenticate(QStringLiteral("ana@example.com"));
    const quint16 port = browser->redirectPort();
    // Opens a connection and sends nothing, as browsers may do ahead of time. cancel must close it
    // along with the listener instead of leaving it hanging.
    RawHttpClient spare;
    QVERIFY(spare.connectTo(port));

    auth->cancel();
    QVERIFY(spare.waitClosed());
    QTcpServer reuse;
    QVERIFY(reuse.listen(QHostAddress::LocalHost, port));
    // Cancelling is silent: it counts neither as a success nor as a failure.
    QCOMPARE(completed.size(), 0);
    QCOMPARE(failed.size(), 0);

    // A fresh attempt after the cancel works as usual.
    reuse.close();
    // Only the access token is present, so the sign-in must also complete without a refresh token
    // or a lifetime.
    token->reply(200, R"({"access_token":"A1"})");
    auth->authenticate(QStringLiteral("ana@example.com"));
    const QByteArray state = QUrl::toPercentEncoding(browser->lastValue(QStringLiteral("state")));
    QVERIFY(RawHttpClient::exchange(port, redirectRequest("code=C&state=" + state)).startsWith("HTTP/1.1 200 OK"));
    QVERIFY(completed.wait());
}

void TestGmailAuthenticator::cancelDuringExchangeNeverCompletes()
{
    FakeHttpServer::Reply slow;
    slow.body = R"({"access_token":"A1","refresh_token":"R1"})";
    // The delay leaves a window in which the request is outstanding. The later wait of 1000 ms is
    // well beyond these 300 ms, so a reply that still got through would be noticed.
    slow.delayMs = 300;
    token->reply(slow);
    std::unique_ptr<GmailAuthenticator> auth(makeAuthenticator());
    QSignalSpy completed(auth.get(), &Authenticator::authenticationCompleted);
    QSignalSpy failed(auth.get(), &Authenticator::authenticationFailed);

    auth->authenticate(QStringLiteral("ana@example.com"));
    const QByteArray state = QUrl::toPercentEncoding(browser->lastValue(QStringLiteral("state")));
    RawHttpClient::exchange(browser->redirectPort(), redirectRequest("code=C&state=" + state));
    // Waits until the server has the request. Cancelling earlier might stop the exchange before it
    // was sent, which is a different case.
    QTRY_COMPARE(token->requests().size(), 1);
    auth->cancel();
    QVERIFY(!completed.wait(1000));
    QCOMPARE(failed.size(), 0);
}

// Runs a sign-in and a refresh with recognisable values while the log is recorded. The fixed ones
// share the marker SECRET, so one search covers them; the state and the verifier are random and
// have to be collected during the run.
void TestGmailAuthenticator::secretsNeverLogged()
{
    ProviderConfig::instance().set(ProviderConfig::Key::GmailClientSecret, QStringLiteral("SECRETclient"));
    token->reply(200, R"({"access_token":"SECRETaccess","refresh_token":"SECRETrefresh","expires_in":60})");
    std::unique_ptr<GmailAuthenticator> auth(makeAuthenticator());
    QSignalSpy completed(auth.get(), &Authenticator::authenticationCompleted);

    QStringList secrets;
    {
        LogRecorder log;
        auth->authenticate(QStringLiteral("ana@example.com"));
        const QString state = browser->lastValue(QStringLiteral("state"));
        const quint16 port = browser->redirectPort();
        RawHttpClient::exchange(port, redirectRequest("code=SECRETcode&state=" + QUrl::toPercentEncoding(state)));
        QVERIFY(completed.wait());
        Account account;
        account.setRefreshToken(QStringLiteral("SECRETrefresh"));
        auth->refreshToken(account);
        QTRY_COMPARE(completed.size(), 2);

        // The first request is the code exchange, the one that carries the verifier; the refresh
        // comes second.
        secrets << state << token->requests().first().form().value(QStringLiteral("code_verifier"))
                << QStringLiteral("SECRET");
        for (const QString &line : log.lines()) {
            for (const QString &secret : std::as_const(secrets))
                QVERIFY2(!line.contains(secret), qPrintable(line));
        }
        // The expected lines prove that logging was really captured; an empty record would pass
        // the search above without showing anything.
        const QString redirect = QStringLiteral("http://localhost:%1/callback").arg(port);
        QVERIFY(log.lines().contains(QStringLiteral("[GmailAuthenticator] Starting authentication for: \"ana@example.com\"")));
        QVERIFY(log.lines().contains(QStringLiteral("[GmailAuthenticator] Redirect URI: \"%1\"").arg(redirect)));
        // The text stops at client_id= because what follows is not fixed here. The URL given to
        // the browser holds the state, so the search above passes only if the logged form leaves
        // it out.
        QVERIFY(log.contains(QStringLiteral("[GmailAuthenticator] Opening browser: \"https://accounts.example.test/o/oauth2/v2/auth?client_id=")));
        QVERIFY(log.lines().contains(QStringLiteral("[GmailAuthenticator] Authorization code received, exchanging for tokens...")));
    }
}

QTEST_MAIN(TestGmailAuthenticator)
#include "tst_gmailauthenticator.moc"
