#include "storage/dbchangeprocessor.h"

#include "core/eventbus.h"
#include "storage/accountdao.h"
#include "storage/daoquery.h"
#include "storage/databasemanager.h"
#include "storage/folderdao.h"
#include "storage/mailitemdao.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QTimer>

using namespace OrvaloMail::Events;

namespace {

const int BATCH_INTERVAL_MS = 5000;

QString now()
{
    return QDateTime::currentDateTime().toString(Qt::TextDate);
}

// The account service and the set-up launcher store an account before they announce it,
// so an announced account that is already there must not get a second row.
bool accountAlreadyStored(const Account &account)
{
    QSqlQuery query = DaoQuery::prepared(
        QStringLiteral("SELECT 1 FROM Account WHERE email = :email AND type = :type LIMIT 1"),
        true);
    query.bindValue(QStringLiteral(":email"), account.email());
    query.bindValue(QStringLiteral(":type"), static_cast<int>(account.type()));
    return DaoQuery::exec(query, "DbChangeProcessor: Failed to look up account:") && query.next();
}

// Runs `action` on each queued event, oldest first, and empties the queue. An empty queue
// leaves no line.
template<typename Event, typename Action>
void drain(QList<Event> &queue, const char *label, Action action)
{
    if (queue.isEmpty())
        return;
    qDebug() << "DbChangeProcessor: Processing" << queue.size() << label;
    for (const Event &event : std::as_const(queue))
        action(event);
    queue.clear();
}

} // namespace

DbChangeProcessor::DbChangeProcessor(QObject *parent)
    : QObject(parent)
    , batchTimer(new QTimer(this))
{
    batchTimer->setInterval(BATCH_INTERVAL_MS);
    connect(batchTimer, &QTimer::timeout, this, &DbChangeProcessor::processBatch);
    batchTimer->start();

    // Tied to this object, so the bus skips the handlers once the processor is gone.
    EventBus *bus = EventBus::instance();
    bus->subscribe<MailItemAddedEvent>(
        this, [this](const MailItemAddedEvent &event) { handleMailItemAdded(event); });
    bus->subscribe<MailItemRemovedEvent>(
        this, [this](const MailItemRemovedEvent &event) { handleMailItemRemoved(event); });
    bus->subscribe<MailItemUpdatedEvent>(
        this, [this](const MailItemUpdatedEvent &event) { handleMailItemUpdated(event); });
    bus->subscribe<FolderAddedEvent>(
        this, [this](const FolderAddedEvent &event) { handleFolderAdded(event); });
    bus->subscribe<FolderRemovedEvent>(
        this, [this](const FolderRemovedEvent &event) { handleFolderRemoved(event); });
    bus->subscribe<FolderUpdatedEvent>(
        this, [this](const FolderUpdatedEvent &event) { handleFolderUpdated(event); });
    bus->subscribe<AccountAddedEvent>(
        this, [this](const AccountAddedEvent &event) { handleAccountAdded(event); });
    bus->subscribe<AccountRemovedEvent>(
        this, [this](const AccountRemovedEvent &event) { handleAccountRemoved(event); });
    bus->subscribe<AccountUpdatedEvent>(
        this, [this](const AccountUpdatedEvent &event) { handleAccountUpdated(event); });
}

DbChangeProcessor::~DbChangeProcessor()
{
    if (batchTimer->isActive())
        batchTimer->stop();
    processBatch();
}

void DbChangeProcessor::handleMailItemAdded(const MailItemAddedEvent &event)
{
    qDebug() << "DbChangeProcessor: Queuing MailItemAddedEvent for ID:" << event.item.id();
    mailItemAddedQueue.append(event);
}

void DbChangeProcessor::handleMailItemRemoved(const MailItemRemovedEvent &event)
{
    qDebug() << "DbChangeProcessor: Queuing MailItemRemovedEvent for UID:" << event.itemUid;
    mailItemRemovedQueue.append(event);
}

void DbChangeProcessor::handleMailItemUpdated(const MailItemUpdatedEvent &event)
{
    qDebug() << "DbChangeProcessor: Queuing MailItemUpdatedEvent for ID:" << event.item.id();
    mailItemUpdatedQueue.append(event);
}

void DbChangeProcessor::handleFolderAdded(const FolderAddedEvent &event)
{
    qDebug() << "DbChangeProcessor: Queuing FolderAddedEvent for folder:" << event.folder.name();
    folderAddedQueue.append(event);
}

void DbChangeProcessor::handleFolderRemoved(const FolderRemovedEvent &event)
{
    qDebug() << "DbChangeProcessor: Queuing FolderRemovedEvent for folder ID:" << event.folderId;
    folderRemovedQueue.append(event);
}

void DbChangeProcessor::handleFolderUpdated(const FolderUpdatedEvent &event)
{
    qDebug() << "DbChangeProcessor: Queuing FolderUpdatedEvent for folder ID:" << event.folder.id();
    folderUpdatedQueue.append(event);
}

void DbChangeProcessor::handleAccountAdded(const AccountAddedEvent &event)
{
    qDebug() << "DbChangeProcessor: Queuing AccountAddedEvent for account:"
             << event.account.email();
    accountAddedQueue.append(event);
}

void DbChangeProcessor::handleAccountRemoved(const AccountRemovedEvent &event)
{
    qDebug() << "DbChangeProcessor: Queuing AccountRemovedEvent for account ID:"
             << event.accountId;
    accountRemovedQueue.append(event);
}

void DbChangeProcessor::handleAccountUpdated(const AccountUpdatedEvent &event)
{
    qDebug() << "DbChangeProcessor: Queuing AccountUpdatedEvent for account ID:"
             << event.account.id();
    accountUpdatedQueue.append(event);
}

void DbChangeProcessor::processBatch()
{
    qDebug() << "DbChangeProcessor: Starting batch processing at" << now();

    // One transaction for the whole batch: a journal sync per statement would make a large
    // batch block the window for seconds. A statement that fails inside it is undone alone
    // (SQLite rolls back only that statement), so every other write of the batch stays.
    const bool anyQueued = !mailItemAddedQueue.isEmpty() || !mailItemRemovedQueue.isEmpty()
        || !mailItemUpdatedQueue.isEmpty() || !folderAddedQueue.isEmpty()
        || !folderRemovedQueue.isEmpty() || !folderUpdatedQueue.isEmpty()
        || !accountAddedQueue.isEmpty() || !accountRemovedQueue.isEmpty()
        || !accountUpdatedQueue.isEmpty();
    QSqlDatabase &db = DatabaseManager::instance()->database();
    // Without a transaction of its own (store closed, or one already open) each statement
    // simply stands alone.
    const bool inTransaction = anyQueued && db.isOpen() && db.transaction();

    drain(mailItemAddedQueue, "MailItemAdded events",
          [](const MailItemAddedEvent &event) { MailItemDao::insert(event.item); });
    drain(mailItemRemovedQueue, "MailItemRemoved events", [](const MailItemRemovedEvent &event) {
        qWarning() << "DbChangeProcessor: MailItemRemoved event processed but removeByUid not "
                      "implemented in MailItemDao. Skipping removal for UID:"
                   << event.itemUid;
    });
    drain(mailItemUpdatedQueue, "MailItemUpdated events",
          [](const MailItemUpdatedEvent &event) { MailItemDao::update(event.item); });
    drain(folderAddedQueue, "FolderAdded events",
          [](const FolderAddedEvent &event) { FolderDao::insert(event.folder); });
    drain(folderRemovedQueue, "FolderRemoved events", [](const FolderRemovedEvent &event) {
        qWarning() << "DbChangeProcessor: FolderRemoved event processed but we lack the folder "
                      "id to remove. Skipping removal for folder ID:"
                   << event.folderId;
    });
    drain(folderUpdatedQueue, "FolderUpdated events",
          [](const FolderUpdatedEvent &event) { FolderDao::update(event.folder); });
    drain(accountAddedQueue, "AccountAdded events", [](const AccountAddedEvent &event) {
        if (accountAlreadyStored(event.account)) {
            qDebug() << "DbChangeProcessor: Account already stored, not inserting again:"
                     << event.account.email();
            return;
        }
        AccountDao::insert(event.account);
    });
    drain(accountRemovedQueue, "AccountRemoved events",
          [](const AccountRemovedEvent &event) { AccountDao::remove(event.accountId); });
    drain(accountUpdatedQueue, "AccountUpdated events",
          [](const AccountUpdatedEvent &event) { AccountDao::update(event.account); });

    if (inTransaction && !db.commit()) {
        qWarning() << "DbChangeProcessor: Failed to commit batch:" << db.lastError().text();
        db.rollback();
    }

    qDebug() << "DbChangeProcessor: Batch processing completed at" << now();
}
