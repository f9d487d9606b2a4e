/*
 * Turns the credentials stored by configure() into an account and reports it through the same
 * signals as the OAuth sign-ins, with no network step in between.
 */
#include "auth/imapauthenticator.h"

#include <QDebug>

ImapAuthenticator::ImapAuthenticator(QObject *parent)
    : Authenticator(parent)
{
}

void ImapAuthenticator::configure(const QString &newImapServer, int newImapPort,
                                  const QString &newSmtpServer, int newSmtpPort,
                                  const QString &newUsername, const QString &newPassword)
{
    imapServer = newImapServer;
    imapPort = newImapPort;
    smtpServer = newSmtpServer;
    smtpPort = newSmtpPort;
    username = newUsername;
    password = newPassword;
}

QString ImapAuthenticator::providerName() const
{
    return QStringLiteral("imap");
}

void ImapAuthenticator::authenticate(const QString &email)
{
    // The signal is emitted before this call returns, so receivers have to be connected first.
    // configure() must also have run, since the user name and password are taken as they stand.
    qDebug() << "[ImapAuthenticator] Authenticating IMAP account:" << email;
    Account account;
    account.setEmail(email);
    account.setType(AccountType::Imap);
    account.setAccessToken(password);
    account.setRefreshToken(username);
    account.setTokenExpires(QDateTime::currentDateTimeUtc().addYears(1));
    emit authenticationCompleted(account);
}

void ImapAuthenticator::refreshToken(const Account &account)
{
    qDebug() << "[ImapAuthenticator] IMAP tokens don't expire, reusing credentials";
    // Hands the account's own token back; an account with id 7 is reported as "7".
    emit tokenRefreshed(QString::number(account.id()), account.accessToken());
}
