#pragma once

#include "auth/authenticator.h"

class OAuthCallbackServer;
class QNetworkReply;

// Google sign-in: the authorization-code flow in the system browser, with the redirect
// received on a loopback listener, and the refresh-token request.
class GmailAuthenticator : public Authenticator
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultCallbackPort = 8080;

    explicit GmailAuthenticator(QObject *parent = nullptr);

    void authenticate(const QString &email) override;
    void refreshToken(const Account &account) override;
    QString providerName() const override;
    void cancel() override;

    // Replaces the listener; meant for before authenticate(), and ends a running attempt.
    void setCallbackPort(quint16 port);
    quint16 callbackPort() const { return port; }

private slots:
    void onTokenReply(QNetworkReply *reply);
    void onAuthCodeReceived(const QString &code, const QString &state);

private:
    void createCallbackServer();

    QString email;
    QString authCode;
    OAuthCallbackServer *callbackServer = nullptr;
    QString expectedState;
    QString codeVerifier;
    quint16 port = DefaultCallbackPort;
};
