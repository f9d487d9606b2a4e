/*
 * Writes each account change to the store first and announces it only when the store reports
 * success, so a listener never hears of a change that failed. Additions and removals go out on the
 * event bus and then as signals; an update raises the list signal alone. A sign-in joins the same
 * path: startAuthentication creates an authenticator, and its completion signal leads into
 * addAccount. currentAuthenticator is the one piece of shared state, and cancelAuthentication is
 * where it is let go.
 */
#include "auth/accountservice.h"

#include "auth/gmailauthenticator.h"
#include "auth/imapauthenticator.h"
#include "auth/outlookauthenticator.h"
#include "core/eventbus.h"
#include "core/events.h"
#include "storage/accountdao.h"
#include "sync/synchronizerprovider.h"

#include <QDebug>

using namespace OrvaloMail::Events;

namespace {

// The reverse of the name test in addAccount, so an account type survives the trip through a
// provider string. Types other than Gmail and Outlook come out as "imap".
QString providerOf(AccountType type)
{
    switch (type) {
    case AccountType::Gmail:
        return QStringLiteral("gmail");
    case AccountType::Outlook:
        return QStringLiteral("outlook");
    default:
        return QStringLiteral("imap");
    }
}

} // namespace

AccountService::AccountService(QObject *parent)
    : QObject(parent)
{
}

QList<Account> AccountService::getAllAccounts() const
{
    return AccountDao::findAll();
}

Account *AccountService::findAccountById(int id) const
{
    return AccountDao::findById(id);
}

Account *AccountService::findAccountByEmail(const QString &email) const
{
    return AccountDao::findByEmail(email);
}

// An unrecognised provider name is stored as an IMAP account here, while createAuthenticator
// refuses it. The display name starts out as the address.
void AccountService::addAccount(const QString &email, const QString &provider,
                                const QString &accessToken, const QString &refreshToken)
{
    Account account;
    account.setEmail(email);
    account.setDisplayName(email);
    if (provider == QLatin1String("gmail"))
        account.setType(AccountType::Gmail);
    else if (provider == QLatin1String("outlook"))
        account.setType(AccountType::Outlook);
    else
        account.setType(AccountType::Imap);
    account.setAccessToken(accessToken);
    account.setRefreshToken(refreshToken);

    // Nothing is emitted on failure, so a caller that waits for accountAdded needs a time limit of
    // its own, as the set-up dialog has.
    if (!AccountDao::insert(account)) {
        qWarning() << "[AccountService] Failed to add account:" << email;
        return;
    }
    qDebug() << "[AccountService] Account added:" << email;
    publishAccountEvent(account, true);
    emit accountAdded(account);
    emit accountListChanged();
}

// The account is loaded before its row is removed, because the event needs it afterwards. findById
// hands over ownership, so each path after the null test has to delete it.
void AccountService::removeAccount(int accountId)
{
    Account *account = AccountDao::findById(accountId);
    if (!account)
        return;
    // Only a removal that happened is announced; the store has logged a failed one.
    if (!AccountDao::remove(accountId)) {
        delete account;
        return;
    }
    // Synchronizers are looked up by the id as text. This one is dropped before the announcements,
    // so listeners run when it is already unregistered.
    SynchronizerProvider::instance()->unregisterSynchronizer(QString::number(accountId));
    publishAccountEvent(*account, false);
    emit accountRemoved(accountId);
    emit accountListChanged();
    delete account;
}

void AccountService::updateAccount(const Account &account)
{
    if (!AccountDao::update(account))
        return;
    qDebug() << "[AccountService] Account updated:" << account.email();
    emit accountListChanged();
}

void AccountService::startAuthentication(const QString &email, const QString &provider)
{
    // Created before the running attempt is cancelled: an unknown provider returns here and leaves
    // that attempt untouched.
    Authenticator *authenticator = createAuthenticator(provider);
    if (!authenticator)
        return;
    // An earlier attempt still holds the redirect port and could still add an account.
    cancelAuthentication();
    // Stored before authenticate() is called, so a cancel arriving during that call finds the
    // right object.
    currentAuthenticator = authenticator;

    // The account that was signed in to is passed on as separate values, and addAccount builds a
    // new one from them, so other fields of the authenticator's account are not carried over.
    connect(authenticator, &Authenticator::authenticationCompleted, this,
            [this](const Account &account) {
                addAccount(account.email(), providerOf(account.type()), account.accessToken(),
                           account.refreshToken());
            });
    connect(authenticator, &Authenticator::authenticationFailed, this,
            [](const QString &errorMessage) {
                qWarning() << "[AccountService] Authentication failed:" << errorMessage;
            });
    // Called last, so a signal emitted from within the call already finds its connections.
    authenticator->authenticate(email);
}

// Can be called at any time; without an attempt it does nothing. Completion does not reset the
// pointer, so a later call also disposes of an authenticator that has finished.
void AccountService::cancelAuthentication()
{
    if (!currentAuthenticator)
        return;
    Authenticator *authenticator = currentAuthenticator;
    // Cleared before cancel() runs, so a nested call from there returns at the test above instead
    // of cancelling twice.
    currentAuthenticator = nullptr;
    // Cut off before cancel(), so whatever the authenticator emits while stopping can neither add
    // an account nor log a failure.
    disconnect(authenticator, nullptr, this, nullptr);
    authenticator->cancel();
    // Later: this may run from inside one of the authenticator's own signals.
    authenticator->deleteLater();
}

// The new object is a child of the service, which deletes it at the latest with itself. Returns
// nullptr for an unknown name, which the caller must test.
Authenticator *AccountService::createAuthenticator(const QString &provider)
{
    if (provider == QLatin1String("gmail"))
        return new GmailAuthenticator(this);
    if (provider == QLatin1String("outlook"))
        return new OutlookAuthenticator(this);
    if (provider == QLatin1String("imap"))
        return new ImapAuthenticator(this);
    qWarning() << "[AccountService] Unknown provider:" << provider;
    return nullptr;
}

// An addition is published with the whole account, a removal with the id alone.
void AccountService::publishAccountEvent(const Account &account, bool added)
{
    // Left unstamped: the service's events carry no id and no time.
    if (added) {
        AccountAddedEvent event;
        event.account = account;
        EventBus::instance()->publish(event);
    } else {
        AccountRemovedEvent event;
        event.accountId = account.id();
        EventBus::instance()->publish(event);
    }
}
