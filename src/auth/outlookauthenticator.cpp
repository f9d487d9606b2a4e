/*
 * Signs in to a Microsoft account through the browser and trades the returned code for tokens.
 * authenticate() brings up the listener, stores a new state and verifier and opens the
 * authorization page; the listener's signal then leads to onAuthCodeReceived(), which checks the
 * state and starts the exchange in the base class. Client settings are read once, in the
 * constructor. cancel() undoes a running attempt at each stage: listener, state, verifier and
 * outstanding token requests.
 */
#include "auth/outlookauthenticator.h"

#include "auth/oauthcallbackserver.h"
#include "auth/providerconfig.h"

#include <QDebug>
#include <QDesktopServices>
#include <QNetworkReply>
#include <QUrl>
#include <QUrlQuery>

OutlookAuthenticator::OutlookAuthenticator(QObject *parent)
    : Authenticator(parent)
{
    createCallbackServer();
    const ProviderConfig &config = ProviderConfig::instance();
    clientId = config.value(ProviderConfig::Key::OutlookClientId);
    clientSecret = config.value(ProviderConfig::Key::OutlookClientSecret);
    authUrl = config.value(ProviderConfig::Key::OutlookAuthUrl);
    tokenUrl = config.value(ProviderConfig::Key::OutlookTokenUrl);
    // Without offline_access Microsoft returns no refresh token, and refreshToken() would have
    // nothing to send.
    scopes = QStringLiteral("offline_access Mail.ReadWrite Mail.Send User.Read");
}

void OutlookAuthenticator::createCallbackServer()
{
    // The listener is a child of this object and is freed with it, unless setCallbackPort()
    // replaces it earlier.
    callbackServer = new OAuthCallbackServer(port, this);
    connect(callbackServer, &OAuthCallbackServer::codeReceived, this,
            &OutlookAuthenticator::onAuthCodeReceived);
    connect(callbackServer, &OAuthCallbackServer::errorOccurred, this,
            [this](const QString &errorMessage) {
                emit authenticationFailed(QStringLiteral("OAuth callback error: ") + errorMessage);
            });
}

void OutlookAuthenticator::setCallbackPort(quint16 newPort)
{
    // The order matters: cancel() still needs the old listener, and createCallbackServer() reads
    // the new port.
    cancel();
    delete callbackServer;
    port = newPort;
    createCallbackServer();
}

QString OutlookAuthenticator::providerName() const
{
    return QStringLiteral("outlook");
}

void OutlookAuthenticator::authenticate(const QString &address)
{
    email = address;
    redirectUri = callbackServer->redirectUri();
    qDebug() << "[OutlookAuthenticator] Starting authentication for:" << email;

    // Nothing is opened in the browser unless the redirect can be received.
    if (!callbackServer->start()) {
        emit authenticationFailed(
            QStringLiteral("Could not start OAuth callback server on port %1").arg(port));
        return;
    }

    expectedState = randomUrlSafeText(32);
    codeVerifier = makeCodeVerifier();
    // The listener gets the state too, so that a wrong redirect already sees the error page in the
    // browser instead of the success page.
    callbackServer->setExpectedState(expectedState);

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), redirectUri);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("scope"), scopes);
    query.addQueryItem(QStringLiteral("state"), expectedState);
    // Just the challenge passes through the browser. The verifier follows with the code exchange,
    // so a code alone is not enough to get tokens.
    query.addQueryItem(QStringLiteral("code_challenge"), codeChallengeFor(codeVerifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));

    QUrl url(authUrl);
    url.setQuery(query);
    QDesktopServices::openUrl(url);
}

void OutlookAuthenticator::onAuthCodeReceived(const QString &code, const QString &state)
{
    // Repeats the listener's check and is stricter: the listener accepts any state while none is
    // set, but here an empty one, as after cancel(), is refused.
    if (expectedState.isEmpty() || state != expectedState) {
        emit authenticationFailed(QStringLiteral("OAuth callback error: ")
                                  + OAuthCallbackServer::stateMismatchMessage());
        return;
    }
    qDebug() << "[OutlookAuthenticator] Authorization code received, exchanging for tokens...";
    // One code ends the wait, so the port is given back before the exchange starts.
    callbackServer->stop();
    exchangeAuthorizationCode(code, redirectUri, email, codeVerifier);
}

void OutlookAuthenticator::refreshToken(const Account &account)
{
    qDebug() << "[OutlookAuthenticator] Refreshing token for account:" << account.email();
    // The scopes are the same as at sign-in, since a refresh can't ask for more than was granted
    // then.
    postTokenRequest({{QStringLiteral("client_id"), clientId},
                      {QStringLiteral("client_secret"), clientSecret},
                      {QStringLiteral("refresh_token"), account.refreshToken()},
                      {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                      {QStringLiteral("scope"), scopes}},
                     email, providerName());
}

void OutlookAuthenticator::cancel()
{
    callbackServer->stop();
    callbackServer->setExpectedState(QString());
    expectedState.clear();
    codeVerifier.clear();
    // The base class call has to stay: it silences token requests that are already on their way,
    // which stopping the listener does not reach.
    Authenticator::cancel();
}

void OutlookAuthenticator::onTokenReply(QNetworkReply *reply)
{
    qDebug() << "[OutlookAuthenticator] onTokenReply called";
    reply->deleteLater();
}
