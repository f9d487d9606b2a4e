/*
 * Keeps one synchroniser per account id and picks the class to create from a provider name.
 * createSynchronizer() first looks for an existing entry, then creates and registers a new one,
 * which getSynchronizer() returns until unregisterSynchronizer() removes it. The pointers handed
 * out are not owned by their callers, so code that may outlast a removal has to hold them weakly,
 * as SyncScheduler does.
 */
#include "sync/synchronizerprovider.h"

#include "sync/gmailsynchronizer.h"
#include "sync/imapsynchronizer.h"
#include "sync/outlooksynchronizer.h"

#include <QDebug>

SynchronizerProvider::SynchronizerProvider(QObject *parent)
    : QObject(parent)
{
}

// Built on the first call and shared by all later ones.
SynchronizerProvider *SynchronizerProvider::instance()
{
    static SynchronizerProvider provider;
    return &provider;
}

Synchronizer *SynchronizerProvider::getSynchronizer(const QString &accountId) const
{
    return synchronizers.value(accountId, nullptr);
}

void SynchronizerProvider::registerSynchronizer(const QString &accountId, Synchronizer *synchronizer)
{
    // Null is never stored, so a null from getSynchronizer() means that the account has no entry.
    if (!synchronizer)
        return;
    synchronizers.insert(accountId, synchronizer);
    qDebug() << "[SynchronizerProvider] Registered synchronizer for account:" << accountId;
}

void SynchronizerProvider::unregisterSynchronizer(const QString &accountId)
{
    // The entry leaves the table before the deletion is scheduled: lookups stop finding the
    // synchroniser at once, and a second call for the same id finds nothing to delete.
    Synchronizer *synchronizer = synchronizers.take(accountId);
    if (!synchronizer)
        return;
    synchronizer->deleteLater();
    qDebug() << "[SynchronizerProvider] Unregistered synchronizer for account:" << accountId;
}

Synchronizer *SynchronizerProvider::createSynchronizer(const QString &accountId,
                                                       const QString &providerType)
{
    // An existing entry wins whatever providerType says; changing an account's provider takes an
    // unregisterSynchronizer() first.
    if (Synchronizer *existing = getSynchronizer(accountId)) {
        qDebug() << "[SynchronizerProvider] Already has synchronizer for" << accountId;
        return existing;
    }
    Synchronizer *synchronizer = nullptr;
    // The names match exactly and case-sensitively: "gmail" is known, "Gmail" is not and ends in
    // the null return below, with nothing registered.
    if (providerType == QLatin1String("gmail") || providerType == QLatin1String("google"))
        synchronizer = new GmailSynchronizer(this);
    else if (providerType == QLatin1String("outlook") || providerType == QLatin1String("microsoft"))
        synchronizer = new OutlookSynchronizer(this);
    else if (providerType == QLatin1String("imap"))
        synchronizer = new ImapSynchronizer(this);

    if (!synchronizer) {
        qWarning() << "[SynchronizerProvider] Unknown provider type:" << providerType;
        return nullptr;
    }
    registerSynchronizer(accountId, synchronizer);
    qDebug() << "[SynchronizerProvider] Created synchronizer for account:" << accountId << "type:"
             << providerType;
    return synchronizer;
}

bool SynchronizerProvider::hasSynchronizer(const QString &accountId) const
{
    return synchronizers.contains(accountId);
}

QList<QString> SynchronizerProvider::activeAccountIds() const
{
    // The ids come in hash order, which is arbitrary.
    return synchronizers.keys();
}
