/*
 * Turns events from the shared bus into text lines, so that a test can compare a whole sequence at
 * once. The constructor does all the subscribing, and each handler appends its line to the one log
 * that note() also writes to, which keeps events and a test's own lines in order. For six of the
 * types the handler also stores the event itself in a public list, for tests that need more than
 * the line holds. Clearing the log leaves those lists as they are.
 */
#include "support/eventrecorder.h"

#include "core/eventbus.h"

using namespace OrvaloMail::Events;

EventRecorder::EventRecorder(QObject *parent)
    : QObject(parent)
{
    EventBus *bus = EventBus::instance();
    bus->subscribe<MailItemAddedEvent>(this, [this](const MailItemAddedEvent &e) {
        added.append(e);
        m_log.append(QStringLiteral("MailItemAdded %1 %2").arg(e.item.id()).arg(e.item.subject()));
    });
    bus->subscribe<MailItemRemovedEvent>(this, [this](const MailItemRemovedEvent &e) {
        removed.append(e);
        m_log.append(QStringLiteral("MailItemRemoved %1 %2").arg(e.itemUid).arg(e.folderId));
    });
    bus->subscribe<MailItemUpdatedEvent>(this, [this](const MailItemUpdatedEvent &e) {
        updated.append(e);
        // The changed fields are joined with commas and no spaces, so they read as one word at the
        // end of the line.
        m_log.append(QStringLiteral("MailItemUpdated %1 %2").arg(e.item.id()).arg(e.changedFields.join(QLatin1Char(','))));
    });
    // An added folder is logged by name, a removed or updated one by id.
    bus->subscribe<FolderAddedEvent>(this, [this](const FolderAddedEvent &e) {
        m_log.append(QStringLiteral("FolderAdded %1").arg(e.folder.name()));
    });
    bus->subscribe<FolderRemovedEvent>(this, [this](const FolderRemovedEvent &e) {
        m_log.append(QStringLiteral("FolderRemoved %1").arg(e.folderId));
    });
    bus->subscribe<FolderUpdatedEvent>(this, [this](const FolderUpdatedEvent &e) {
        m_log.append(QStringLiteral("FolderUpdated %1").arg(e.folder.id()));
    });
    // Accounts follow the same pattern: the email when added, the id afterwards.
    bus->subscribe<AccountAddedEvent>(this, [this](const AccountAddedEvent &e) {
        accountsAdded.append(e);
        m_log.append(QStringLiteral("AccountAdded %1").arg(e.account.email()));
    });
    bus->subscribe<AccountRemovedEvent>(this, [this](const AccountRemovedEvent &e) {
        accountsRemoved.append(e);
        m_log.append(QStringLiteral("AccountRemoved %1").arg(e.accountId));
    });
    bus->subscribe<AccountUpdatedEvent>(this, [this](const AccountUpdatedEvent &e) {
        m_log.append(QStringLiteral("AccountUpdated %1").arg(e.account.id()));
    });
    bus->subscribe<AccountConnectedEvent>(this, [this](const AccountConnectedEvent &e) {
        m_log.append(QStringLiteral("AccountConnected %1 %2").arg(e.accountId).arg(e.provider));
    });
    bus->subscribe<AccountDisconnectedEvent>(this, [this](const AccountDisconnectedEvent &e) {
        m_log.append(QStringLiteral("AccountDisconnected %1 %2").arg(e.accountId).arg(e.provider));
    });
    bus->subscribe<SyncStartedEvent>(this, [this](const SyncStartedEvent &e) {
        m_log.append(QStringLiteral("SyncStarted %1 %2").arg(e.accountId).arg(e.folderId));
    });
    bus->subscribe<SyncFinishedEvent>(this, [this](const SyncFinishedEvent &e) {
        finished.append(e);
        // A true success prints as 1, as in "SyncFinished 1 3 1".
        m_log.append(QStringLiteral("SyncFinished %1 %2 %3").arg(e.accountId).arg(e.folderId).arg(e.success));
    });
    bus->subscribe<ErrorEvent>(this, [this](const ErrorEvent &e) {
        m_log.append(QStringLiteral("Error %1").arg(e.message));
    });
}
