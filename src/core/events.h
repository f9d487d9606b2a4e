/*
 * Defines one struct for each kind of event, all sharing an id and a time from a common base. The
 * bus files handlers under the exact type published, so a handler subscribed to BaseEvent does not
 * receive the derived events. Added and updated events carry a whole copy of the object, while
 * removed events carry just ids.
 */
#pragma once

#include "core/account.h"
#include "core/folder.h"
#include "core/mailitem.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The typed events of the in-process bus. Plain values: publishers set the fields after
// default construction.
namespace OrvaloMail::Events {

struct BaseEvent
{
    virtual ~BaseEvent() = default;
    // Declaring the copy and move constructors suppresses the implicit default constructor, and
    // the virtual destructor suppresses implicit moves, so each is defaulted by name.
    BaseEvent() = default;
    BaseEvent(const BaseEvent &) = default;
    BaseEvent(BaseEvent &&) = default;
    BaseEvent &operator=(const BaseEvent &) = default;
    BaseEvent &operator=(BaseEvent &&) = default;

    // Both stay empty unless the publisher fills them, for instance through stamp().
    QString eventId;
    QDateTime timestamp;
};

struct MailItemAddedEvent : BaseEvent
{
    MailItem item;
};

struct MailItemRemovedEvent : BaseEvent
{
    QString itemUid;
    int folderId = 0;
};

struct MailItemUpdatedEvent : BaseEvent
{
    MailItem item;
    QList<QString> changedFields;
};

struct FolderAddedEvent : BaseEvent
{
    Folder folder;
};

struct FolderRemovedEvent : BaseEvent
{
    QString folderId;
};

struct FolderUpdatedEvent : BaseEvent
{
    Folder folder;
    QList<QString> changedFields;
};

struct AccountAddedEvent : BaseEvent
{
    Account account;
};

struct AccountRemovedEvent : BaseEvent
{
    int accountId = 0;
};

struct AccountUpdatedEvent : BaseEvent
{
    Account account;
    QList<QString> changedFields;
};

struct AccountConnectedEvent : BaseEvent
{
    int accountId = 0;
    QString provider;
};

struct AccountDisconnectedEvent : BaseEvent
{
    int accountId = 0;
    QString provider;
    QString reason;
};

struct SyncStartedEvent : BaseEvent
{
    int accountId = 0;
    QString folderId;
};

struct SyncFinishedEvent : BaseEvent
{
    int accountId = 0;
    QString folderId;
    // Starts as false, so a publisher must set it to report a successful run.
    bool success = false;
    QString errorMessage;
};

struct ErrorEvent : BaseEvent
{
    QString message;
    QString source;
    bool critical = false;
};

// Fills eventId ("<ms since epoch>_<random>") and timestamp for publishers that stamp their
// events (the synchronisers).
void stamp(BaseEvent &event);

} // namespace OrvaloMail::Events
