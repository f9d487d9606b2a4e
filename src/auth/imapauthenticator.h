#pragma once

#include "auth/authenticator.h"

// The password-based sign-in: reports its configured credentials as an account at once,
// without contacting any server. The password travels as the access token, the user name
// as the refresh token.
class ImapAuthenticator : public Authenticator
{
    Q_OBJECT

public:
    explicit ImapAuthenticator(QObject *parent = nullptr);

    void configure(const QString &imapServer, int imapPort, const QString &smtpServer, int smtpPort,
                   const QString &username, const QString &password);

    void authenticate(const QString &email) override;
    void refreshToken(const Account &account) override;
    QString providerName() const override;

private:
    QString imapServer;
    int imapPort = 993;
    QString smtpServer;
    int smtpPort = 587;
    QString username;
    QString password;
};
