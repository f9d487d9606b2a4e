#pragma once

#include "core/account.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class Authenticator;

// The user interface's one way to the stored accounts: lists, adds, updates and removes
// them, starts a provider sign-in and stores the account it yields. Additions and removals
// are announced on the event bus and through the signals; failures are only logged.
class AccountService : public QObject
{
    Q_OBJECT

public:
    explicit AccountService(QObject *parent = nullptr);

    QList<Account> getAllAccounts() const;
    // The caller owns and deletes the returned account; nullptr when none.
    Account *findAccountById(int id) const;
    Account *findAccountByEmail(const QString &email) const;

    void addAccount(const QString &email, const QString &provider, const QString &accessToken,
                    const QString &refreshToken);
    void removeAccount(int accountId);
    void updateAccount(const Account &account);

    // Ends any earlier attempt of this service first, so the redirect port is free again.
    void startAuthentication(const QString &email, const QString &provider);

public slots:
    // Ends the running sign-in attempt, if any: its listener stops and it can no longer
    // add an account. For a set-up dialog that is closed or gives up waiting.
    void cancelAuthentication();

signals:
    void accountListChanged();
    void accountAdded(const Account &account);
    void accountRemoved(int accountId);
    void authenticationRequired(const QString &email, const QString &authUrl);

private:
    Authenticator *createAuthenticator(const QString &provider);
    void publishAccountEvent(const Account &account, bool added);

    QPointer<Authenticator> currentAuthenticator;
};
