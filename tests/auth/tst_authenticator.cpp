/*
 * Checks how an Authenticator turns a token server's answer into either an authenticationCompleted
 * signal carrying an Account or an authenticationFailed signal carrying a text. A probe subclass
 * opens the protected steps, so tests enter at two points: handleTokenResponse with a ready body,
 * or exchangeAuthorizationCode with a full round trip to a FakeHttpServer. In the round trips the
 * reply is scripted and the token address, secret and limits are set before the exchange starts,
 * and signal spies are attached before it too. The outcome is then read from the spies and from
 * the requests the server recorded. The rest covers the request's form, cancelling, code verifiers
 * and what reaches the log.
 */
#include "auth/authenticator.h"
#include "auth/tokenlifetime.h"
#include "support/fakehttpserver.h"
#include "support/faultyreplies.h"
#include "support/logrecorder.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

// Opens the shared token steps to the test; the sign-in itself is not what is tested here.
class ProbeAuthenticator : public Authenticator
{
public:
    // In the initializer the outer name is the member and the inner one the parameter, so the
    // argument is stored as intended.
    explicit ProbeAuthenticator(const QString &provider = QStringLiteral("gmail"))
        : provider(provider)
    {
        // Inherited members can't be named in this class's initializer list, so they are assigned
        // here. The expected form bodies contain client_id=client-1 literally and must change
        // along with this value.
        clientId = QStringLiteral("client-1");
        clientSecret = QStringLiteral("secret-1");
    }

    // Both sign-in entry points do nothing, so a test starts no sign-in or refresh of its own and
    // drives the token steps directly.
    void authenticate(const QString &) override {}
    void refreshToken(const Account &) override {}
    QString providerName() const override { return provider; }

    void setTokenUrl(const QUrl &url) { tokenUrl = url.toString(); }
    void setClientSecret(const QString &secret) { clientSecret = secret; }
    // Replaces the default of 30000 ms that tokenRequestShape expects. Call it before the
    // exchange, since the limit is put into the request when that is created.
    void setTimeout(int ms) { tokenTimeoutMs = ms; }
    void setMaxReplyBytes(qint64 bytes) { maxTokenReplyBytes = bytes; }

    using Authenticator::codeChallengeFor;
    using Authenticator::createTokenRequest;
    using Authenticator::exchangeAuthorizationCode;
    using Authenticator::handleTokenResponse;
    using Authenticator::makeCodeVerifier;

    QString provider;
};

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name, which then runs once per row. Each run builds its own authenticator and
// server, so no state passes from one row or test to the next.
class TestAuthenticator : public QObject
{
    Q_OBJECT

private slots:
    void handleTokenResponse_data();
    void handleTokenResponse();
    void tokenRequestShape();
    void codeExchangeFormIsEncodedFieldByField_data();
    void codeExchangeFormIsEncodedFieldByField();
    void tokenReplies_data();
    void tokenReplies();
    void redirectIsNotFollowed();
    void unansweredRequestTimesOut();
    void replyBeyondBoundsFails_data();
    void replyBeyondBoundsFails();
    void cancelSilencesOutstandingReplies();
    void codeVerifierAndChallenge();
    void secretsNeverLogged();
};

// Rows call the parser with no network involved. Where failure is set, the test returns before it
// reads the last four columns, so their 0 and empty values are only fillers that keep the column
// count right.
void TestAuthenticator::handleTokenResponse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("failure"); // empty: the sign-in completes
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("accessToken");
    QTest::addColumn<QString>("refreshToken");
    QTest::addColumn<qint64>("expiresIn");

    // One text stands for every body that yields neither a token nor an error field, whatever the
    // cause, so callers can't tell these cases apart.
    const QString invalid = QStringLiteral("Invalid response from server");
    const int gmail = int(AccountType::Gmail);
    QTest::newRow("complete reply")
        << QByteArray(R"({"access_token":"A1","refresh_token":"R1","expires_in":3599,"token_type":"Bearer"})")
        << "gmail" << QString() << gmail << "A1" << "R1" << qint64(3599);
    QTest::newRow("no refresh token") << QByteArray(R"({"access_token":"A1","expires_in":60})")
                                      << "gmail" << QString() << gmail << "A1" << "" << qint64(60);
    // Taken from TokenLifetime rather than written as numbers, so the rows follow if those
    // constants change. A missing expiry gets the default life, an unusable one the short life.
    const qint64 usual = TokenLifetime::DefaultSeconds;
    const qint64 shortLife = TokenLifetime::ShortSeconds;
    QTest::newRow("no expiry") << QByteArray(R"({"access_token":"A1"})") << "gmail" << QString()
                               << gmail << "A1" << "" << usual;
    // A number sent as a string is accepted for the expiry, unlike the access token below, where a
    // value of the wrong JSON type is refused.
    QTest::newRow("expiry as text") << QByteArray(R"({"access_token":"A1","expires_in":"3599"})")
                                    << "gmail" << QString() << gmail << "A1" << "" << qint64(3599);
    // The fraction is dropped: 120.5 gives 120, not 121.
    QTest::newRow("expiry not whole") << QByteArray(R"({"access_token":"A1","expires_in":120.5})")
                                      << "gmail" << QString() << gmail << "A1" << "" << qint64(120);
    // Used as it stands, -5 would date the expiry five seconds before the sign-in. The sign-in
    // still completes, but with the short life.
    QTest::newRow("expiry negative") << QByteArray(R"({"access_token":"A1","expires_in":-5})")
                                     << "gmail" << QString() << gmail << "A1" << "" << shortLife;
    // 1e30 is far beyond the qint64 maximum of about 9.2e18, and converting such a double directly
    // is undefined in C++, so the range has to be checked before the cast.
    QTest::newRow("expiry absurd") << QByteArray(R"({"access_token":"A1","expires_in":1e30})")
                                   << "gmail" << QString() << gmail << "A1" << "" << shortLife;
    QTest::newRow("outlook") << QByteArray(R"({"access_token":"A2","refresh_token":"R2"})")
                             << "outlook" << QString() << int(AccountType::Outlook) << "A2" << "R2"
                             << usual;
    // "Outlook" does not match "outlook", and an unmatched provider is no failure: the account
    // falls back to the Imap type and the sign-in completes.
    QTest::newRow("provider text is case-sensitive") << QByteArray(R"({"access_token":"A3"})")
                                                     << "Outlook" << QString() << int(AccountType::Imap)
                                                     << "A3" << "" << usual;
    QTest::newRow("error with description")
        << QByteArray(R"({"error":"invalid_grant","error_description":"Bad Request"})") << "gmail"
        << "invalid_grant: Bad Request" << 0 << "" << "" << qint64(0);
    // The text is always error, colon, blank, description. With no description the separator
    // stays, hence the trailing blank in the expected value.
    QTest::newRow("error only") << QByteArray(R"({"error":"invalid_client"})") << "gmail"
                                << "invalid_client: " << 0 << "" << "" << qint64(0);
    // An object read as text gives an empty string, which leaves ": d". The row also fixes the
    // order of checks: the presence of an error field decides, even though an access token is
    // there too.
    QTest::newRow("error that is an object")
        << QByteArray(R"({"error":{"code":1},"error_description":"d","access_token":"A"})") << "gmail"
        << ": d" << 0 << "" << "" << qint64(0);
    QTest::newRow("empty body") << QByteArray() << "gmail" << invalid << 0 << "" << "" << qint64(0);
    // The token sits inside an array, and only an object at the top level is accepted.
    QTest::newRow("json array") << QByteArray(R"([{"access_token":"A"}])") << "gmail" << invalid << 0
                                << "" << "" << qint64(0);
    QTest::newRow("broken json") << QByteArray(R"({"access_token":)") << "gmail" << invalid << 0 << ""
                                 << "" << qint64(0);
    QTest::newRow("no access token") << QByteArray(R"({"refresh_token":"R1"})") << "gmail" << invalid
                                     << 0 << "" << "" << qint64(0);
    // An empty token counts as a missing one; otherwise an account would be reported that can't
    // sign in to anything.
    QTest::newRow("empty access token") << QByteArray(R"({"access_token":""})") << "gmail" << invalid
                                        << 0 << "" << "" << qint64(0);
    // A number is not turned into text, so 12345 is treated like an absent token.
    QTest::newRow("access token not text") << QByteArray(R"({"access_token":12345})") << "gmail"
                                           << invalid << 0 << "" << "" << qint64(0);
}

void TestAuthenticator::handleTokenResponse()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, provider);
    QFETCH(QString, failure);
    QFETCH(int, type);
    QFETCH(QString, accessToken);
    QFETCH(QString, refreshToken);
    QFETCH(qint64, expiresIn);

    ProbeAuthenticator auth;
    // The spies are read straight after the call with no event loop in between, so
    // handleTokenResponse has to emit its signal before it returns.
    QSignalSpy completed(&auth, &Authenticator::authenticationCompleted);
    QSignalSpy failed(&auth, &Authenticator::authenticationFailed);
    // The expiry is computed from a clock read inside the call, so the test brackets that moment
    // instead of expecting an exact time.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    auth.handleTokenResponse(body, QStringLiteral("ana@example.com"), provider);
    const QDateTime after = QDateTime::currentDateTimeUtc();

    if (!failure.isEmpty()) {
        QCOMPARE(completed.size(), 0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toString(), failure);
        // Leaves here because the completed spy is empty on failure, and first() below needs an
        // entry.
        return;
    }
    QCOMPARE(failed.size(), 0);
    QCOMPARE(completed.size(), 1);
    const Account account = completed.first().at(0).value<Account>();
    // The reply holds neither an id nor a name, so both must stay at 0 and empty.
    QCOMPARE(account.id(), 0);
    QCOMPARE(account.displayName(), QString());
    QCOMPARE(account.email(), QStringLiteral("ana@example.com"));
    QCOMPARE(int(account.type()), type);
    QCOMPARE(account.accessToken(), accessToken);
    QCOMPARE(account.refreshToken(), refreshToken);
    // With expiresIn 60, a call between 12:00:00.000 and 12:00:00.005 must give an expiry from
    // 12:01:00.000 to 12:01:00.005, both ends included.
    QVERIFY(account.tokenExpires() >= before.addSecs(expiresIn));
    QVERIFY(account.tokenExpires() <= after.addSecs(expiresIn));
}

void TestAuthenticator::tokenRequestShape()
{
    ProbeAuthenticator auth;
    const QUrl url(QStringLiteral("https://login.example.com/token"));
    const QNetworkRequest request = auth.createTokenRequest(url);
    QCOMPARE(request.url(), url);
    QCOMPARE(request.header(QNetworkRequest::ContentTypeHeader).toString(),
             QStringLiteral("application/x-www-form-urlencoded"));
    // Compares the whole list, so any further header added to the token request fails here.
    QCOMPARE(request.rawHeaderList(), QList<QByteArray>{"Content-Type"});
    QCOMPARE(request.transferTimeout(), 30000);
    // Qt 6 follows redirects by default, so the manual policy must be set explicitly.
    // redirectIsNotFollowed checks its effect on the wire.
    QCOMPARE(request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
             int(QNetworkRequest::ManualRedirectPolicy));
}

// The expected bodies are compared byte for byte, so field order matters as well as encoding.
// Unreserved characters such as those in v-._~1 stay as they are.
void TestAuthenticator::codeExchangeFormIsEncodedFieldByField_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("verifier");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("plain")
        << "c0de" << "s3cret" << "v-._~1"
        << QByteArray("grant_type=authorization_code&code=c0de"
                      "&redirect_uri=http%3A%2F%2Flocalhost%3A8080%2Fcallback"
                      "&client_id=client-1&client_secret=s3cret&code_verifier=v-._~1");
    // A raw & or = in a value would split the field, and a raw + would be read back as a blank by
    // a form decoder. So p+q%r s&t becomes p%2Bq%25r%20s%26t, with the blank as %20.
    QTest::newRow("delimiters, blanks, plus and percent")
        << "4/0A&b=c d" << "p+q%r s&t"
        << "" // no verifier: no field
        << QByteArray("grant_type=authorization_code&code=4%2F0A%26b%3Dc%20d"
                      "&redirect_uri=http%3A%2F%2Flocalhost%3A8080%2Fcallback"
                      "&client_id=client-1&client_secret=p%2Bq%25r%20s%26t");
    // Text is encoded as UTF-8 first and then byte by byte: U+00E9 becomes the two bytes C3 A9,
    // sent as %C3%A9.
    QTest::newRow("non-ascii")
        << QStringLiteral("\u00e9") << QStringLiteral("\u00fc") << "v"
        << QByteArray("grant_type=authorization_code&code=%C3%A9"
                      "&redirect_uri=http%3A%2F%2Flocalhost%3A8080%2Fcallback"
                      "&client_id=client-1&client_secret=%C3%BC&code_verifier=v");
}

void TestAuthenticator::codeExchangeFormIsEncodedFieldByField()
{
    QFETCH(QString, code);
    QFETCH(QString, secret);
    QFETCH(QString, verifier);
    QFETCH(QByteArray, body);

    FakeHttpServer token;
    token.reply(200, R"({"access_token":"A1","refresh_token":"R1","expires_in":3600})");
    ProbeAuthenticator auth;
    auth.setTokenUrl(token.url(QStringLiteral("/oauth/token")));
    auth.setClientSecret(secret);
    QSignalSpy completed(&auth, &Authenticator::authenticationCompleted);

    auth.exchangeAuthorizationCode(code, QStringLiteral("http://localhost:8080/callback"),
                                   QStringLiteral("ana@example.com"), verifier);
    // The wait runs the event loop for up to five seconds, and only a signal emitted after it
    // starts counts, so the exchange must report asynchronously.
    QVERIFY(completed.wait());

    QCOMPARE(token.requests().size(), 1);
    const FakeHttpServer::Request &request = token.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path(), QStringLiteral("/oauth/token"));
    QCOMPARE(request.header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QCOMPARE(request.body, body);
    // Read back as a form, every field is exactly what was given.
    QCOMPARE(request.form().value(QStringLiteral("code")), code);
    QCOMPARE(request.form().value(QStringLiteral("client_secret")), secret);
    QCOMPARE(completed.first().at(0).value<Account>().accessToken(), QStringLiteral("A1"));
}

// Status and body are judged together: an error object gives its own text under any status, while
// a token counts only with a success status.
void TestAuthenticator::tokenReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<QString>("failure"); // empty: completes

    const QString invalid = QStringLiteral("Invalid response from server");
    QTest::newRow("good json") << 200 << QByteArray(R"({"access_token":"A1"})") << false << QString();
    // Success is not limited to 200.
    QTest::newRow("created is still success") << 201 << QByteArray(R"({"access_token":"A1"})") << false
                                              << QString();
    QTest::newRow("error json")
        << 400 << QByteArray(R"({"error":"invalid_grant","error_description":"Code expired"})") << false
        << QStringLiteral("invalid_grant: Code expired");
    QTest::newRow("error json with success status")
        << 200 << QByteArray(R"({"error":"invalid_request"})") << false
        << QStringLiteral("invalid_request: ");
    QTest::newRow("not json") << 200 << QByteArray("<html>oops</html>") << false << invalid;
    QTest::newRow("server error with html") << 502 << QByteArray("<html>Bad gateway</html>") << false
                                            << invalid;
    // A usable token in a 500 reply must not complete the sign-in.
    QTest::newRow("token with a failure status") << 500 << QByteArray(R"({"access_token":"A1"})")
                                                 << false << invalid;
    // The status and body are not used here, since the server closes the connection instead of
    // replying.
    QTest::newRow("hang-up without answer") << 0 << QByteArray() << true << invalid;
}

void TestAuthenticator::tokenReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, hangUp);
    QFETCH(QString, failure);

    FakeHttpServer token;
    if (hangUp)
        token.replyByClosing();
    else
        token.reply(status, body);
    ProbeAuthenticator auth;
    auth.setTokenUrl(token.url(QStringLiteral("/token")));
    QSignalSpy completed(&auth, &Authenticator::authenticationCompleted);
    QSignalSpy failed(&auth, &Authenticator::authenticationFailed);

    auth.exchangeAuthorizationCode(QStringLiteral("c"), QStringLiteral("http://localhost:1/callback"),
                                   QStringLiteral("ana@example.com"));
    // Polls the sum of both spies, so the wrong signal ends the wait at once and the branch below
    // reports it, rather than running into a timeout.
    QTRY_COMPARE(completed.size() + failed.size(), 1);
    if (failure.isEmpty()) {
        QCOMPARE(completed.size(), 1);
    } else {
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toString(), failure);
    }
    // Each reply is answered once.
    QVERIFY(!failed.wait(100));
    // Counts both signals again after the extra 100 ms, which also catches a late completion that
    // the wait on failed alone would not see.
    QCOMPARE(completed.size() + failed.size(), 1);
}

// The first server points to a second one that would hand out a valid token. Following the
// redirect would therefore show twice: as a completed sign-in and as a request at the second
// server.
void TestAuthenticator::redirectIsNotFollowed()
{
    FakeHttpServer elsewhere;
    elsewhere.reply(200, R"({"access_token":"stolen"})");
    FakeHttpServer token;
    FakeHttpServer::Reply redirect;
    // A 307 asks the client to repeat the same method and body at the new address, so following it
    // would send the code and client secret there.
    redirect.status = 307;
    // Valid JSON without a token or an error, so the failure has the general text.
    redirect.body = "{}";
    redirect.headers.append({"Location", elsewhere.url(QStringLiteral("/token")).toEncoded()});
    token.reply(redirect);

    ProbeAuthenticator auth;
    auth.setTokenUrl(token.url(QStringLiteral("/token")));
    QSignalSpy completed(&auth, &Authenticator::authenticationCompleted);
    QSignalSpy failed(&auth, &Authenticator::authenticationFailed);
    auth.exchangeAuthorizationCode(QStringLiteral("c"), QStringLiteral("http://localhost:1/callback"),
                                   QString());
    QVERIFY(failed.wait());
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("Invalid response from server"));
    QCOMPARE(completed.size(), 0);
    QCOMPARE(token.requests().size(), 1);
    QVERIFY(elsewhere.requests().isEmpty());
}

void TestAuthenticator::unansweredRequestTimesOut()
{
    FakeHttpServer token;
    token.replySilently();
    ProbeAuthenticator auth;
    auth.setTimeout(300); // the real 30 s would only make the test slow
    auth.setTokenUrl(token.url(QStringLiteral("/token")));
    QSignalSpy failed(&auth, &Authenticator::authenticationFailed);
    auth.exchangeAuthorizationCode(QStringLiteral("c"), QStringLiteral("http://localhost:1/callback"),
                                   QString());
    // Created after the exchange has begun and before the event loop runs in the wait below, so it
    // is in place when the request is ended.
    const FaultyReplies::GuardReason reason(&auth);
    QVERIFY(reason.isWatching());
    QVERIFY(failed.wait(60000)); // only a watchdog: the reason names the bound that ended it
    QCOMPARE(token.requests().size(), 1);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("Invalid response from server"));
    // With no bytes arriving, the limit on the whole reply and the one on silence both run out at
    // 300 ms. Which fires first is not fixed, so either wording passes.
    QVERIFY2(QRegularExpression(QStringLiteral("^No (complete reply within|data received for) 300 ms$"))
                 .match(reason.text())
                 .hasMatch(),
             qPrintable(reason.text()));
}

void TestAuthenticator::replyBeyondBoundsFails_data()
{
    // The same 2000 ms and 65536 bytes are set on the authenticator in the test below. Change them
    // together, or the rows no longer fit the limits in force.
    FaultyReplies::addRows(2000, 64 * 1024);
}

void TestAuthenticator::replyBeyondBoundsFails()
{
    QFETCH(FakeHttpServer::Reply, script);
    QFETCH(QString, error);

    FakeHttpServer token;
    token.reply(script);
    ProbeAuthenticator auth;
    auth.setTimeout(2000);
    auth.setMaxReplyBytes(64 * 1024);
    auth.setTokenUrl(token.url(QStringLiteral("/token")));
    QSignalSpy completed(&auth, &Authenticator::authenticationCompleted);
    QSignalSpy failed(&auth, &Authenticator::authenticationFailed);
    auth.exchangeAuthorizationCode(QStringLiteral("c"), QStringLiteral("http://localhost:1/callback"),
                                   QString());
    const FaultyReplies::GuardReason reason(&auth);
    QVERIFY(reason.isWatching());

    // Every row must fail. The signal carries the same general text each time, so the guard's
    // reason is what tells which limit ended the request.
    QVERIFY(failed.wait(60000)); // only a watchdog
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("Invalid response from server"));
    QCOMPARE(completed.size(), 0);
    // Ended by the bound the reply crosses: its size, its headers, or for a slow server the
    // clock, however the bytes trickle in.
    QVERIFY2(QRegularExpression(error).match(reason.text()).hasMatch(), qPrintable(reason.text()));
}

void TestAuthenticator::cancelSilencesOutstandingReplies()
{
    FakeHttpServer token;
    FakeHttpServer::Reply slow;
    slow.body = R"({"access_token":"A1"})";
    slow.delayMs = 200;
    token.reply(slow);
    ProbeAuthenticator auth;
    auth.setTokenUrl(token.url(QStringLiteral("/token")));
    QSignalSpy completed(&auth, &Authenticator::authenticationCompleted);
    QSignalSpy failed(&auth, &Authenticator::authenticationFailed);

    auth.exchangeAuthorizationCode(QStringLiteral("c"), QStringLiteral("http://localhost:1/callback"),
                                   QString());
    // Waits until the server has the request, so that cancel meets a reply still on its way.
    // Cancelling earlier could stop the request before it was sent and prove nothing about late
    // replies.
    QTRY_COMPARE(token.requests().size(), 1);
    auth.cancel();
    auth.cancel(); // twice is harmless
    // The reply is due 200 ms after the request, so 800 ms leaves ample time for it to show up if
    // cancel had not silenced it.
    QVERIFY(!completed.wait(800));
    // Cancelling is not reported as a failure either: neither signal is emitted.
    QCOMPARE(failed.size(), 0);

    // A later request on the same authenticator still reports.
    auth.exchangeAuthorizationCode(QStringLiteral("c"), QStringLiteral("http://localhost:1/callback"),
                                   QString());
    QVERIFY(completed.wait());
}

void TestAuthenticator::codeVerifierAndChallenge()
{
    // The allowed characters and the length of 43 to 128 are those PKCE sets for a code verifier.
    // The hyphen comes last in the set so that it stands for itself and not for a range.
    const QRegularExpression unreserved(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
    const QString first = ProbeAuthenticator::makeCodeVerifier();
    const QString second = ProbeAuthenticator::makeCodeVerifier();
    QVERIFY2(unreserved.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(unreserved.match(second).hasMatch(), qPrintable(second));
    // A verifier has to be new for every sign-in, so a fixed or cached value fails here.
    QVERIFY(first != second);

    // SHA-256, base64url without padding (worked out with another tool).
    QCOMPARE(ProbeAuthenticator::codeChallengeFor(
                 QStringLiteral("dBjftJeZ4CVP-mJ92K9ia1n5L8Y4-EnmR6jN9FDnbM8")),
             QStringLiteral("3bsAYiyfAgEfFSrQRY9SZ5ynPQ5bhK-u9xVq-32kO_Y"));
}

// Each secret given to or received by the exchange contains the word SECRET: access and refresh
// token, client secret, code and verifier. One search over the log lines thus covers all five.
void TestAuthenticator::secretsNeverLogged()
{
    FakeHttpServer token;
    token.reply(200, R"({"access_token":"SECRETaccess","refresh_token":"SECRETrefresh"})");
    ProbeAuthenticator auth;
    auth.setTokenUrl(token.url(QStringLiteral("/token")));
    auth.setClientSecret(QStringLiteral("SECRETclient"));
    QSignalSpy completed(&auth, &Authenticator::authenticationCompleted);

    // Recording starts before the exchange, so lines written while the request is built are caught
    // as well as those about the reply.
    LogRecorder log;
    auth.exchangeAuthorizationCode(QStringLiteral("SECRETcode"),
                                   QStringLiteral("http://localhost:1/callback"), QString(),
                                   QStringLiteral("SECRETverifier"));
    QVERIFY(completed.wait());
    // Adds the failure path to the same recording, since the server above only ever answers with
    // success.
    auth.handleTokenResponse(R"({"error":"x","error_description":"y"})", QString(),
                             QStringLiteral("gmail"));
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QLatin1String("SECRET")), qPrintable(line));
}

QTEST_MAIN(TestAuthenticator)
#include "tst_authenticator.moc"
