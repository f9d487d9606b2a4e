/*
 * Trades an OAuth authorization code for tokens and builds an account from the answer. The form is
 * posted, the reply is tracked in a set until it finishes, its status and body are judged, and the
 * JSON is then read for an error or an access token. A reply that finishes ends in one signal,
 * completed or failed; a cancelled one ends in neither. The verifier and challenge helpers supply
 * the PKCE pair, whose verifier must be kept until the code is exchanged.
 */
#include "auth/authenticator.h"

#include "auth/tokenlifetime.h"
#include "sync/formencoder.h"
#include "sync/replyguard.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QUrl>

#include <vector>

namespace {

const QString INVALID_RESPONSE = QStringLiteral("Invalid response from server");

} // namespace

Authenticator::Authenticator(QObject *parent)
    : QObject(parent)
    , networkManager(new QNetworkAccessManager(this))
    , maxTokenReplyBytes(ReplyGuard::MaxTokenReplyBytes)
{
}

Authenticator::~Authenticator() = default;

void Authenticator::cancel()
{
    // Emptying the set first leaves the loop with its own copy, so nothing done during an abort
    // can change what is being walked. The disconnect must precede abort(), which emits finished
    // at once and would otherwise report a failure for a sign-in that was cancelled on purpose.
    const QSet<QNetworkReply *> replies = std::exchange(pendingReplies, {});
    for (QNetworkReply *reply : replies) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
}

QNetworkRequest Authenticator::createTokenRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(tokenTimeoutMs);
    // A code, refresh token or secret is never re-posted to wherever a redirect points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}

void Authenticator::exchangeAuthorizationCode(const QString &code, const QString &redirectUri,
                                              const QString &email, const QString &codeVerifier)
{
    FormFields fields = {
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("redirect_uri"), redirectUri},
        {QStringLiteral("client_id"), clientId},
        {QStringLiteral("client_secret"), clientSecret},
    };
    // The field is sent only when the sign-in began with a challenge; an empty verifier means a
    // plain code exchange.
    if (!codeVerifier.isEmpty())
        fields.append({QStringLiteral("code_verifier"), codeVerifier});
    postTokenRequest(fields, email, providerName());
}

void Authenticator::postTokenRequest(const FormFields &fields, const QString &email,
                                     const QString &provider)
{
    QNetworkReply *reply = networkManager->post(createTokenRequest(QUrl(tokenUrl)), encodeForm(fields));
    ReplyGuard::attach(reply, maxTokenReplyBytes, tokenTimeoutMs);
    pendingReplies.insert(reply);
    // Email and provider are captured by value, so requests that overlap each keep their own. With
    // this object as context, the handler cannot run after it is destroyed.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, email, provider] { onTokenReplyFinished(reply, email, provider); });
}

void Authenticator::onTokenReplyFinished(QNetworkReply *reply, const QString &email,
                                         const QString &provider)
{
    // The reply leaves the set before any signal goes out, so a receiver that calls cancel() does
    // not touch it again. It is freed with deleteLater because this code runs inside the reply's
    // own signal.
    pendingReplies.remove(reply);
    reply->deleteLater();
    // Cut off (a time-out or a bound): whatever arrived is not the whole answer.
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        emit authenticationFailed(INVALID_RESPONSE);
        return;
    }
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // With no HTTP answer at all the attribute is missing and the status reads 0, which counts as
    // a failure. So does a redirect such as 302, since redirects are not followed.
    if (status >= 200 && status < 300) {
        handleTokenResponse(body, email, provider);
        return;
    }
    // Not a success, whatever the body holds; the provider's own error text when it gave one.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject() && document.object().contains(QLatin1String("error")))
        handleTokenResponse(body, email, provider);
    else
        emit authenticationFailed(INVALID_RESPONSE);
}

void Authenticator::handleTokenResponse(const QByteArray &data, const QString &email,
                                        const QString &provider)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject()) {
        emit authenticationFailed(INVALID_RESPONSE);
        return;
    }
    const QJsonObject object = document.object();
    // Checked here as well as by status, because an error object can also arrive with a 2xx
    // answer. The two parts are joined as "invalid_grant: description".
    if (object.contains(QLatin1String("error"))) {
        emit authenticationFailed(object.value(QLatin1String("error")).toString() + QStringLiteral(": ")
                                  + object.value(QLatin1String("error_description")).toString());
        return;
    }
    // An account without an access token is of no use and must not be stored as signed in.
    const QJsonValue accessToken = object.value(QLatin1String("access_token"));
    if (!accessToken.isString() || accessToken.toString().isEmpty()) {
        emit authenticationFailed(INVALID_RESPONSE);
        return;
    }

    Account account;
    account.setEmail(email);
    if (provider == QLatin1String("outlook"))
        account.setType(AccountType::Outlook);
    else if (provider == QLatin1String("gmail"))
        account.setType(AccountType::Gmail);
    else
        account.setType(AccountType::Imap);
    account.setAccessToken(accessToken.toString());
    account.setRefreshToken(object.value(QLatin1String("refresh_token")).toString());
    // The lifetime is relative, so it is turned into a UTC instant now: 3600 seconds received at
    // 10:00 would expire at 11:00, whatever the local time zone.
    const int expiresIn = TokenLifetime::seconds(object.value(QLatin1String("expires_in")));
    account.setTokenExpires(QDateTime::currentDateTimeUtc().addSecs(expiresIn));
    emit authenticationCompleted(account);
}

QByteArray Authenticator::encodeForm(const FormFields &fields)
{
    return FormEncoder::encode(fields);
}

QString Authenticator::randomUrlSafeText(int bytes)
{
    // The generator fills whole 32-bit words, so the count is rounded up and the surplus dropped:
    // 5 bytes need 2 words, of which the first 5 of 8 bytes are used.
    std::vector<quint32> words((bytes + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray raw(reinterpret_cast<const char *>(words.data()), bytes);
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString Authenticator::makeCodeVerifier()
{
    return randomUrlSafeText(64); // 86 characters, within the 43 to 128 allowed
}

QString Authenticator::codeChallengeFor(const QString &codeVerifier)
{
    // The S256 challenge hashes the verifier's text, not the random bytes behind it. That text is
    // plain ASCII, so toLatin1 loses nothing, and the 32-byte digest becomes 43 characters without
    // padding.
    return QString::fromLatin1(
        QCryptographicHash::hash(codeVerifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}
