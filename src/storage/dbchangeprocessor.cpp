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

#include <optional>
#include <utility>

using namespace OrvaloMail::Events;

namespace {

const int BATCH_INTERVAL_MS = 5000;

QString now()
{
    return QDateTime::currentDateTime().toString(Qt::TextDate);
}

// The account service and the set-up launcher store an account before they announce it,
// so an announced account that is already there must not get a second row. Empty when the
// lookup failed.
std::optional<bool> accountAlreadyStored(const Account &account)
{
    const char *failure = "DbChangeProcessor: Failed to look up account:";
    QSqlQuery query = DaoQuery::prepared(
        QStringLiteral("SELECT 1 FROM Account WHERE email = :email AND type = :type LIMIT 1"),
        true);
    query.bindValue(QStringLiteral(":email"), account.email());
    query.bindValue(QStringLiteral(":type"), static_cast<int>(account.type()));
    if (!DaoQuery::exec(query, failure))
        return std::nullopt;
    if (DaoQuery::next(query, failure))
        return true;
    if (query.lastError().isValid())
        return std::nullopt;
    return false;
}

// How one batch goes: whether it has a transaction of its own, and whether the store
// refused it as a whole (locked, full, the transaction lost).
struct BatchState
{
    bool inTransaction = false;
    bool failed = false;
};

// Runs `action` on each event, oldest first. In the batch's transaction, a write that the
// store refused as a whole ends the batch at once: once SQLite has dropped the transaction,
// every further statement would commit on its own.
template<typename Event, typename Action>
void drain(BatchState &batch, const QList<Event> &events, const char *label, Action action)
{
    if (batch.failed || events.isEmpty())
        return;
    qDebug() << "DbChangeProcessor: Processing" << events.size() << label;
    for (const Event &event : events) {
        DaoQuery::clearLastFailure();
        const bool written = action(event);
        if (!batch.inTransaction)
            continue;
        if (!DaoQuery::inTransaction()
            || (!written && DaoQuery::isTransient(DaoQuery::lastFailure()))) {
            batch.failed = true;
            return;
        }
    }
}

// The failed batch's events go before those that arrived meanwhile, in their order.
template<typename Event>
void keepBack(QList<Event> &queue, QList<Event> &taken)
{
    taken.append(std::move(queue));
    queue = std::move(taken);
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
    if (const qsizetype left = queuedEvents())
        qWarning() << "DbChangeProcessor: Discarding" << left << "events that could not be written";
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

qsizetype DbChangeProcessor::queuedEvents() const
{
    return mailItemAddedQueue.size() + mailItemRemovedQueue.size() + mailItemUpdatedQueue.size()
        + folderAddedQueue.size() + folderRemovedQueue.size() + folderUpdatedQueue.size()
        + accountAddedQueue.size() + accountRemovedQueue.size() + accountUpdatedQueue.size();
}

void DbChangeProcessor::processBatch()
{
    qDebug() << "DbChangeProcessor: Starting batch processing at" << now();

    // Every queue is taken out before anything runs: whatever a write reaches may publish,
    // and those events belong to the next batch, not to a list being walked.
    const qsizetype total = queuedEvents();
    auto mailAdded = std::exchange(mailItemAddedQueue, {});
    auto mailRemoved = std::exchange(mailItemRemovedQueue, {});
    auto mailUpdated = std::exchange(mailItemUpdatedQueue, {});
    auto foldersAdded = std::exchange(folderAddedQueue, {});
    auto foldersRemoved = std::exchange(folderRemovedQueue, {});
    auto foldersUpdated = std::exchange(folderUpdatedQueue, {});
    auto accountsAdded = std::exchange(accountAddedQueue, {});
    auto accountsRemoved = std::exchange(accountRemovedQueue, {});
    auto accountsUpdated = std::exchange(accountUpdatedQueue, {});

    // One transaction for the whole batch: a journal sync per statement would make a large
    // batch block the window for seconds. A statement that fails inside it on its own (a
    // constraint) is undone alone and every other write stays; a locked or full store
    // fails the batch as a whole, which then waits for the next tick.
    BatchState batch;
    if (total > 0 && DatabaseManager::instance()->database().isOpen()) {
        DaoQuery::clearLastFailure();
        batch.inTransaction = DaoQuery::beginWrite("DbChangeProcessor: Failed to start batch:");
        // Without a transaction of its own for another reason (one already open) each
        // statement simply stands alone.
        batch.failed = !batch.inTransaction && DaoQuery::isTransient(DaoQuery::lastFailure());
    }

    drain(batch, mailAdded, "MailItemAdded events",
          [](const MailItemAddedEvent &event) { return MailItemDao::insert(event.item); });
    drain(batch, mailRemoved, "MailItemRemoved events", [](const MailItemRemovedEvent &event) {
        qWarning() << "DbChangeProcessor: MailItemRemoved event processed but removeByUid not "
                      "implemented in MailItemDao. Skipping removal for UID:"
                   << event.itemUid;
        return true;
    });
    // An update that names its changed fields writes only those: the carried object may be
    // partial or older than what the store has since.
    drain(batch, mailUpdated, "MailItemUpdated events", [](const MailItemUpdatedEvent &event) {
        return event.changedFields.isEmpty()
            ? MailItemDao::update(event.item)
            : MailItemDao::updateFields(event.item, event.changedFields);
    });
    drain(batch, foldersAdded, "FolderAdded events",
          [](const FolderAddedEvent &event) { return FolderDao::insert(event.folder); });
    drain(batch, foldersRemoved, "FolderRemoved events", [](const FolderRemovedEvent &event) {
        qWarning() << "DbChangeProcessor: FolderRemoved event processed but we lack the folder "
                      "id to remove. Skipping removal for folder ID:"
                   << event.folderId;
        return true;
    });
    drain(batch, foldersUpdated, "FolderUpdated events", [](const FolderUpdatedEvent &event) {
        return event.changedFields.isEmpty()
            ? FolderDao::update(event.folder)
            : FolderDao::updateFields(event.folder, event.changedFields);
    });
    drain(batch, accountsAdded, "AccountAdded events", [](const AccountAddedEvent &event) {
        const std::optional<bool> stored = accountAlreadyStored(event.account);
        if (!stored)
            return false;
        if (*stored) {
            qDebug() << "DbChangeProcessor: Account already stored, not inserting again:"
                     << event.account.email();
            return true;
        }
        return AccountDao::insert(event.account);
    });
    drain(batch, accountsRemoved, "AccountRemoved events",
          [](const AccountRemovedEvent &event) { return AccountDao::remove(event.accountId); });
    drain(batch, accountsUpdated, "AccountUpdated events", [](const AccountUpdatedEvent &event) {
        return event.changedFields.isEmpty()
            ? AccountDao::update(event.account)
            : AccountDao::updateFields(event.account, event.changedFields);
    });

    if (batch.inTransaction && !batch.failed)
        batch.failed = !DaoQuery::commit("DbChangeProcessor: Failed to commit batch:");

    if (batch.failed) {
        DaoQuery::rollback();
        keepBack(mailItemAddedQueue, mailAdded);
        keepBack(mailItemRemovedQueue, mailRemoved);
        keepBack(mailItemUpdatedQueue, mailUpdated);
        keepBack(folderAddedQueue, foldersAdded);
        keepBack(folderRemovedQueue, foldersRemoved);
        keepBack(folderUpdatedQueue, foldersUpdated);
        keepBack(accountAddedQueue, accountsAdded);
        keepBack(accountRemovedQueue, accountsRemoved);
        keepBack(accountUpdatedQueue, accountsUpdated);
        qWarning() << "DbChangeProcessor: Batch not written, kept back" << total
                   << "events for the next batch";
    }

    qDebug() << "DbChangeProcessor: Batch processing completed at" << now();
}
