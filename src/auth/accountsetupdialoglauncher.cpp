/*
 * Turns a built account into a stored, running one and tells the rest of the program about it. The
 * database insert comes first because the id it yields is what the synchroniser is keyed by and
 * what both the bus event and the completion signal carry. A failed insert ends the run with the
 * failure signal alone.
 */
#include "auth/accountsetupdialoglauncher.h"

#include "core/eventbus.h"
#include "core/events.h"
#include "storage/accountdao.h"
#include "sync/synchronizer.h"
#include "sync/synchronizerprovider.h"

#include <QDebug>

AccountSetupDialogLauncher::AccountSetupDialogLauncher(QObject *parent)
    : QObject(parent)
{
}

void AccountSetupDialogLauncher::launchSetupDialog()
{
    emit accountSetupStarted();
    qDebug() << "[AccountSetupDialogLauncher] Dialog would launch here (Fase 3)";
}

void AccountSetupDialogLauncher::setupAccountManually(const Account &account)
{
    qDebug() << "[AccountSetupDialogLauncher] Setting up account:" << account.email();

    int newId = 0;
    // Nothing has been created or published yet at this point, so a failed insert can return
    // without undoing anything.
    if (!AccountDao::insert(account, &newId)) {
        qWarning() << "[AccountSetupDialogLauncher] Failed to save account to DB";
        emit accountSetupFailed(QStringLiteral("Failed to save account"));
        return;
    }

    // From here on the account is the stored row: its synchroniser is keyed by the row's
    // id, so two accounts built in memory (both id 0) never share one.
    Account stored = account;
    stored.setId(newId);

    initializeSynchronizer(stored);

    OrvaloMail::Events::AccountAddedEvent event;
    event.account = stored;
    EventBus::instance()->publish(event);

    qDebug() << "[AccountSetupDialogLauncher] Account created successfully:" << stored.email();
    emit accountSetupCompleted(stored);
}

void AccountSetupDialogLauncher::initializeSynchronizer(const Account &account)
{
    // The row id as text is the registry key: a Gmail account stored as row 7 is created under "7"
    // with provider "gmail". Types other than Outlook and Gmail use "imap".
    const QString key = QString::number(account.id());

    QString provider;
    switch (account.type()) {
    case AccountType::Outlook:
        provider = QStringLiteral("outlook");
        break;
    case AccountType::Gmail:
        provider = QStringLiteral("gmail");
        break;
    default:
        provider = QStringLiteral("imap");
        break;
    }

    Synchronizer *synchronizer = SynchronizerProvider::instance()->createSynchronizer(key, provider);
    if (!synchronizer) {
        qWarning() << "[AccountSetupDialogLauncher] Could not create synchronizer for:" << provider;
        return;
    }
    synchronizer->initialize(account);
    qDebug() << "[AccountSetupDialogLauncher] Synchronizer initialized for account:" << key;
}
