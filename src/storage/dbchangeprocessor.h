#pragma once

#include "core/events.h"

#include <QList>
#include <QObject>

class QTimer;

// Writes the bus's add, remove and update events for messages, folders and accounts into
// the store. Events are queued as they arrive and written every five seconds, one queue
// after another in a fixed order, so a burst of changes costs one write pass. A batch the
// store cannot take as a whole (locked, disk full) stays queued for the next tick.
class DbChangeProcessor : public QObject
{
    Q_OBJECT

public:
    explicit DbChangeProcessor(QObject *parent = nullptr);
    // Writes whatever is still queued.
    ~DbChangeProcessor() override;

private slots:
    void handleMailItemAdded(const OrvaloMail::Events::MailItemAddedEvent &event);
    void handleMailItemRemoved(const OrvaloMail::Events::MailItemRemovedEvent &event);
    void handleMailItemUpdated(const OrvaloMail::Events::MailItemUpdatedEvent &event);
    void handleFolderAdded(const OrvaloMail::Events::FolderAddedEvent &event);
    void handleFolderRemoved(const OrvaloMail::Events::FolderRemovedEvent &event);
    void handleFolderUpdated(const OrvaloMail::Events::FolderUpdatedEvent &event);
    void handleAccountAdded(const OrvaloMail::Events::AccountAddedEvent &event);
    void handleAccountRemoved(const OrvaloMail::Events::AccountRemovedEvent &event);
    void handleAccountUpdated(const OrvaloMail::Events::AccountUpdatedEvent &event);
    void processBatch();

private:
    qsizetype queuedEvents() const;

    QTimer *batchTimer = nullptr;
    QList<OrvaloMail::Events::MailItemAddedEvent> mailItemAddedQueue;
    QList<OrvaloMail::Events::MailItemRemovedEvent> mailItemRemovedQueue;
    QList<OrvaloMail::Events::MailItemUpdatedEvent> mailItemUpdatedQueue;
    QList<OrvaloMail::Events::FolderAddedEvent> folderAddedQueue;
    QList<OrvaloMail::Events::FolderRemovedEvent> folderRemovedQueue;
    QList<OrvaloMail::Events::FolderUpdatedEvent> folderUpdatedQueue;
    QList<OrvaloMail::Events::AccountAddedEvent> accountAddedQueue;
    QList<OrvaloMail::Events::AccountRemovedEvent> accountRemovedQueue;
    QList<OrvaloMail::Events::AccountUpdatedEvent> accountUpdatedQueue;
};
