/*
 * Turns a change to a message, folder or account into announcements. Message changes are published
 * on the event bus first and then emitted as changeProcessed, while folder and account changes go
 * out as the signal alone. Receivers read the QVariant by the change type: the object itself for
 * an addition or update, the id or uid as text for a removal.
 */
#include "storage/changeprocessor.h"

#include "core/eventbus.h"
#include "core/events.h"

#include <QDebug>

using namespace OrvaloMail::Events;

ChangeProcessor::ChangeProcessor(QObject *parent)
    : QObject(parent)
{
}

// DbChangeProcessor only queues the event for its next batch, so when the signals fire the store
// may not hold the message yet.
void ChangeProcessor::processMailItemAdded(const QString &accountId, const MailItem &item)
{
    MailItemAddedEvent event;
    event.item = item;
    EventBus::instance()->publish(event);
    emit changeProcessed(ChangeType::MailItemAdded, accountId, QVariant::fromValue(item));
    emit mailItemsChanged(accountId, QString::number(item.folderId()));
}

// changedFields is not filled in here; DbChangeProcessor writes the whole item when that list is
// empty.
void ChangeProcessor::processMailItemUpdated(const QString &accountId, const MailItem &item)
{
    MailItemUpdatedEvent event;
    event.item = item;
    EventBus::instance()->publish(event);
    emit changeProcessed(ChangeType::MailItemUpdated, accountId, QVariant::fromValue(item));
}

void ChangeProcessor::processMailItemDeleted(const QString &accountId, const QString &itemUid)
{
    MailItemRemovedEvent event;
    event.itemUid = itemUid;
    // The event has room for a folder id only; the account id is what the caller knows.
    event.folderId = accountId.toInt();
    EventBus::instance()->publish(event);
    emit changeProcessed(ChangeType::MailItemDeleted, accountId, QVariant(itemUid));
}

// No bus event goes out, so this call does not make DbChangeProcessor store the folder.
void ChangeProcessor::processFolderAdded(const QString &accountId, const Folder &folder)
{
    qDebug() << "[ChangeProcessor] Folder added:" << folder.name();
    emit changeProcessed(ChangeType::FolderAdded, accountId, QVariant::fromValue(folder));
}

void ChangeProcessor::processFolderDeleted(const QString &accountId, const QString &folderId)
{
    qDebug() << "[ChangeProcessor] Folder deleted:" << folderId;
    emit changeProcessed(ChangeType::FolderDeleted, accountId, QVariant(folderId));
}

void ChangeProcessor::processAccountAdded(const Account &account)
{
    qDebug() << "[ChangeProcessor] Account added:" << account.email();
    // The whole account (tokens too) goes to the signal only, never to the log.
    emit changeProcessed(ChangeType::AccountAdded, QString::number(account.id()),
                         QVariant::fromValue(account));
}

void ChangeProcessor::processAccountRemoved(const QString &accountId)
{
    qDebug() << "[ChangeProcessor] Account removed:" << accountId;
    emit changeProcessed(ChangeType::AccountRemoved, accountId, QVariant(accountId));
}
