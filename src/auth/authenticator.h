#pragma once

#include "core/account.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// Base of the provider sign-ins. Holds the OAuth client settings and the network access
// used by the code exchange and the refreshes that both OAuth providers share.
class Authenticator : public QObject
{
    Q_OBJECT

public:
    // A token request that gets no answer, or no complete one, gives up after this long.
    static constexpr int TokenTransferTimeoutMs = 30 * 1000;

    explicit Authenticator(QObject *parent = nullptr);
    ~Authenticator() override;

    virtual void authenticate(const QString &email) = 0;
    virtual void refreshToken(const Account &account) = 0;
    virtual QString providerName() const = 0;

    // Ends the running attempt: no outstanding token request reports anything afterwards,
    // so authenticationCompleted can no longer follow. Safe to call at any time.
    virtual void cancel();

signals:
    void authenticationCompleted(const Account &account);
    void authenticationFailed(const QString &errorMessage);
    void tokenRefreshed(const QString &accountId, const QString &newToken);

protected:
    using FormFields = QList<QPair<QString, QString>>;

    QNetworkRequest createTokenRequest(const QUrl &url) const;
    // An empty verifier sends no "code_verifier" field.
    void exchangeAuthorizationCode(const QString &code, const QString &redirectUri,
                                   const QString &email, const QString &codeVerifier = QString());
    void handleTokenResponse(const QByteArray &data, const QString &email, const QString &provider);

    // POSTs the form to the token endpoint; the reply ends in one of the two signals.
    void postTokenRequest(const FormFields &fields, const QString &email, const QString &provider);

    // Every key and value percent-encoded on its own: a "+" or "%" in a secret or token
    // must arrive as itself, which QUrlQuery does not guarantee.
    static QByteArray encodeForm(const FormFields &fields);
    // Unreserved characters only, from the system's secure random source.
    static QString randomUrlSafeText(int bytes);
    static QString makeCodeVerifier();
    static QString codeChallengeFor(const QString &codeVerifier);

    QNetworkAccessManager *networkManager;
    QString clientId;
    QString clientSecret;
    QString redirectUri;
    QString authUrl;
    QString tokenUrl;
    QString scopes;
    int tokenTimeoutMs = TokenTransferTimeoutMs;
    qint64 maxTokenReplyBytes; // the largest token reply body taken

private:
    void onTokenReplyFinished(QNetworkReply *reply, const QString &email, const QString &provider);

    QSet<QNetworkReply *> pendingReplies;
};
