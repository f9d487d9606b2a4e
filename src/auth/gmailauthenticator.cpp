/*
 * Runs a browser sign-in that ends in a token exchange. authenticate() starts the loopback
 * listener, makes a fresh state and code verifier and opens the consent page; onAuthCodeReceived()
 * later takes the code from the listener's signal and hands it to the base class. The state, the
 * verifier and the redirect URI stay in members between the two steps, because the answer arrives
 * through the event loop. cancel() empties the state, after which a late code is refused.
 */
#include "auth/gmailauthenticator.h"

#include "auth/oauthcallbackserver.h"
#include "auth/providerconfig.h"

#include <QDebug>
#include <QDesktopServices>
#include <QNetworkReply>
#include <QUrl>
#include <QUrlQuery>

namespace {

// One space-separated string: without the blank at the end of the first literal, "gmail.readonly"
// and "email" would run together into one unknown scope.
const QString GMAIL_SCOPES = QStringLiteral(
    "https://www.googleapis.com/auth/gmail.modify https://www.googleapis.com/auth/gmail.readonly "
    "email profile");

} // namespace

GmailAuthenticator::GmailAuthenticator(QObject *parent)
    : Authenticator(parent)
{
    createCallbackServer();
    const ProviderConfig &config = ProviderConfig::instance();
    clientId = config.value(ProviderConfig::Key::GmailClientId);
    clientSecret = config.value(ProviderConfig::Key::GmailClientSecret);
    authUrl = config.value(ProviderConfig::Key::GmailAuthUrl);
    tokenUrl = config.value(ProviderConfig::Key::GmailTokenUrl);
    scopes = GMAIL_SCOPES;
}

void GmailAuthenticator::createCallbackServer()
{
    // Takes the port from the member, so that has to be set before this call.
    callbackServer = new OAuthCallbackServer(port, this);
    connect(callbackServer, &OAuthCallbackServer::codeReceived, this,
            &GmailAuthenticator::onAuthCodeReceived);
    connect(callbackServer, &OAuthCallbackServer::errorOccurred, this,
            [this](const QString &errorMessage) {
                emit authenticationFailed(QStringLiteral("OAuth callback error: ") + errorMessage);
            });
}

void GmailAuthenticator::setCallbackPort(quint16 newPort)
{
    // cancel() uses the listener and so has to run before the delete. Deleting it also ends its
    // signal connections, which createCallbackServer() makes again for the new one.
    cancel();
    delete callbackServer;
    port = newPort;
    createCallbackServer();
}

QString GmailAuthenticator::providerName() const
{
    return QStringLiteral("gmail");
}

void GmailAuthenticator::authenticate(const QString &address)
{
    email = address;
    redirectUri = callbackServer->redirectUri();
    qDebug() << "[GmailAuthenticator] Starting authentication for:" << email;
    qDebug() << "[GmailAuthenticator] Redirect URI:" << redirectUri;

    // The listener has to be up before the browser opens, or a quick redirect would find nobody
    // there. One still running from an earlier attempt counts as started.
    if (!callbackServer->start()) {
        emit authenticationFailed(
            QStringLiteral("Could not start OAuth callback server on port %1").arg(port));
        return;
    }

    // New values for each attempt, so a redirect left over from an earlier one carries a state
    // that no longer matches.
    expectedState = randomUrlSafeText(32);
    codeVerifier = makeCodeVerifier();
    callbackServer->setExpectedState(expectedState);

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("scope"), scopes);
    // Google gives a refresh token only for offline access, and the consent prompt makes it give
    // one again to an account that has already agreed.
    query.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline"));
    query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("consent"));
    const QUrlQuery loggable = query; // the state stays out of the log
    query.addQueryItem(QStringLiteral("state"), expectedState);
    query.addQueryItem(QStringLiteral("code_challenge"), codeChallengeFor(codeVerifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));

    QUrl url(authUrl);
    url.setQuery(query);
    QUrl logged(authUrl);
    logged.setQuery(loggable);
    qDebug() << "[GmailAuthenticator] Opening browser:" << logged.toString();
    QDesktopServices::openUrl(url);
}

void GmailAuthenticator::onAuthCodeReceived(const QString &code, const QString &state)
{
    // cancel() leaves the state empty, and a redirect without a state would equal that, hence the
    // separate test for empty.
    if (expectedState.isEmpty() || state != expectedState) {
        emit authenticationFailed(QStringLiteral("OAuth callback error: ")
                                  + OAuthCallbackServer::stateMismatchMessage());
        return;
    }
    qDebug() << "[GmailAuthenticator] Authorization code received, exchanging for tokens...";
    callbackServer->stop();
    authCode = code;
    // OAuth wants the same redirect URI here as in the authorization request, so the stored one is
    // sent.
    exchangeAuthorizationCode(code, redirectUri, email, codeVerifier);
}

void GmailAuthenticator::refreshToken(const Account &account)
{
    qDebug() << "[GmailAuthenticator] Refreshing token for account:" << account.email();
    postTokenRequest({{QStringLiteral("client_id"), clientId},
                      {QStringLiteral("client_secret"), clientSecret},
                      {QStringLiteral("refresh_token"), account.refreshToken()},
                      {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}},
                     email, providerName());
}

void GmailAuthenticator::cancel()
{
    callbackServer->stop();
    callbackServer->setExpectedState(QString());
    expectedState.clear();
    codeVerifier.clear();
    Authenticator::cancel();
}

void GmailAuthenticator::onTokenReply(QNetworkReply *reply)
{
    qDebug() << "[GmailAuthenticator] onTokenReply called";
    reply->deleteLater();
}
