#include "storage/mailitemdao.h"

#include "storage/daoquery.h"

#include <QDateTime>
#include <QHash>
#include <QVariant>

#include <climits>

namespace {

const QString SELECT_ITEMS = QStringLiteral(
    "SELECT id, folderId, messageId, subject, sender, recipient, date, read, flagged, "
    "hasAttachment, size, fileId FROM MailCopy");

// Dates are stored as instants: UTC in ISO 8601 with the "Z" suffix, so a change of the
// machine's time zone moves no message and the text sorts in time order. An invalid date
// is bound as it always was.
QVariant storedDate(const QDateTime &date)
{
    if (!date.isValid())
        return date;
    return date.toUTC().toString(Qt::ISODateWithMs);
}

// Dates come back in the machine's local time, which is what the views show. Rows written
// without an offset read as local time, as they always did. Asking the system for the local
// offset of every row would double the cost of a folder read, so one read keeps the offsets
// it has found, per quarter hour (the grain of every offset change): a quarter whose start
// and end share an offset has that offset throughout.
class LocalDates
{
public:
    QDateTime fromRow(const QVariant &column)
    {
        const QDateTime date = column.toDateTime();
        if (!date.isValid() || date.timeSpec() == Qt::LocalTime)
            return date;
        const qint64 msecs = date.toMSecsSinceEpoch();
        const qint64 quarter = msecs >= 0 ? msecs / QUARTER_MS : (msecs + 1) / QUARTER_MS - 1;
        auto it = m_offsets.constFind(quarter);
        if (it == m_offsets.constEnd())
            it = m_offsets.insert(quarter, steadyOffset(quarter));
        if (*it == MIXED)
            return date.toLocalTime();
        return date.toOffsetFromUtc(*it);
    }

private:
    static constexpr qint64 QUARTER_MS = 15 * 60 * 1000;
    static constexpr int MIXED = INT_MIN;

    static int steadyOffset(qint64 quarter)
    {
        const int first = QDateTime::fromMSecsSinceEpoch(quarter * QUARTER_MS).offsetFromUtc();
        const int last =
            QDateTime::fromMSecsSinceEpoch((quarter + 1) * QUARTER_MS - 1).offsetFromUtc();
        return first == last ? first : MIXED;
    }

    QHash<qint64, int> m_offsets;
};

void bindItem(QSqlQuery &query, const MailItem &item, const QVariant &hasAttachment)
{
    query.bindValue(QStringLiteral(":folderId"), item.folderId());
    query.bindValue(QStringLiteral(":messageId"), item.messageId());
    query.bindValue(QStringLiteral(":subject"), item.subject());
    query.bindValue(QStringLiteral(":sender"), item.sender());
    query.bindValue(QStringLiteral(":recipient"), item.recipient());
    query.bindValue(QStringLiteral(":date"), storedDate(item.date()));
    query.bindValue(QStringLiteral(":read"), DaoQuery::flag(item.isRead()));
    query.bindValue(QStringLiteral(":flagged"), DaoQuery::flag(item.isFlagged()));
    query.bindValue(QStringLiteral(":hasAttachment"), hasAttachment);
    query.bindValue(QStringLiteral(":size"), item.size());
    query.bindValue(QStringLiteral(":fileId"), item.fileId());
}

MailItem itemAt(const QSqlQuery &query, LocalDates &dates)
{
    MailItem item;
    item.setId(query.value(0).toLongLong());
    item.setFolderId(query.value(1).toInt());
    item.setMessageId(query.value(2).toString());
    item.setSubject(query.value(3).toString());
    item.setSender(query.value(4).toString());
    item.setRecipient(query.value(5).toString());
    item.setDate(dates.fromRow(query.value(6)));
    item.setRead(query.value(7).toBool());
    item.setFlagged(query.value(8).toBool());
    item.setSize(query.value(10).toLongLong());
    item.setFileId(query.value(11).toString());
    return item;
}

QList<MailItem> allRows(QSqlQuery &query, const char *failure)
{
    QList<MailItem> items;
    LocalDates dates;
    while (DaoQuery::next(query, failure))
        items.append(itemAt(query, dates));
    return items;
}

} // namespace

bool MailItemDao::insert(const MailItem &item)
{
    static const QString sql = QStringLiteral(
        "INSERT INTO MailCopy (folderId, messageId, subject, sender, recipient, date, read, "
        "flagged, hasAttachment, size, fileId) VALUES (:folderId, :messageId, :subject, :sender, "
        ":recipient, :date, :read, :flagged, :hasAttachment, :size, :fileId)");
    QSqlQuery *query = DaoQuery::cached(sql);
    bindItem(*query, item, DaoQuery::flag(!item.attachments().isEmpty()));
    return DaoQuery::execCached(query, sql, "Failed to insert mail item:");
}

bool MailItemDao::update(const MailItem &item)
{
    // A NULL :hasAttachment keeps the column as it is.
    static const QString sql = QStringLiteral(
        "UPDATE MailCopy SET folderId = :folderId, messageId = :messageId, subject = :subject, "
        "sender = :sender, recipient = :recipient, date = :date, read = :read, flagged = "
        ":flagged, hasAttachment = COALESCE(:hasAttachment, hasAttachment), size = :size, "
        "fileId = :fileId WHERE id = :id");
    QSqlQuery *query = DaoQuery::cached(sql);
    query->bindValue(QStringLiteral(":id"), item.id());
    bindItem(*query, item,
             item.attachments().isEmpty() ? QVariant(QMetaType::fromType<int>()) : QVariant(1));
    return DaoQuery::execCached(query, sql, "Failed to update mail item:");
}

bool MailItemDao::updateFields(const MailItem &item, const QList<QString> &fields)
{
    QList<QString> columns = fields;
    if (fields.contains(QStringLiteral("attachments")))
        columns << QStringLiteral("hasAttachment"); // the value's name for what the column keeps
    const QString sql = DaoQuery::updateOf(
        "MailCopy",
        {QStringLiteral("folderId"), QStringLiteral("messageId"), QStringLiteral("subject"),
         QStringLiteral("sender"), QStringLiteral("recipient"), QStringLiteral("date"),
         QStringLiteral("read"), QStringLiteral("flagged"), QStringLiteral("hasAttachment"),
         QStringLiteral("size"), QStringLiteral("fileId")},
        columns);
    if (sql.isEmpty())
        return true; // nothing named is stored
    QSqlQuery query = DaoQuery::prepared(sql);
    query.bindValue(QStringLiteral(":id"), item.id());
    // Named, the attachment flag is written as the item has it. Placeholders the statement
    // lacks are ignored.
    bindItem(query, item, DaoQuery::flag(!item.attachments().isEmpty()));
    return DaoQuery::exec(query, "Failed to update mail item:");
}

bool MailItemDao::remove(qint64 id)
{
    QSqlQuery query = DaoQuery::prepared(QStringLiteral("DELETE FROM MailCopy WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    return DaoQuery::exec(query, "Failed to delete mail item:");
}

std::optional<MailItem> MailItemDao::findById(qint64 id)
{
    QSqlQuery query = DaoQuery::prepared(SELECT_ITEMS + QStringLiteral(" WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    const char *failure = "Failed to find mail item by id:";
    if (!DaoQuery::exec(query, failure) || !DaoQuery::next(query, failure))
        return std::nullopt;
    LocalDates dates;
    return itemAt(query, dates);
}

QList<MailItem> MailItemDao::findAll()
{
    const char *failure = "Failed to fetch all mail items:";
    QSqlQuery query = DaoQuery::onStore();
    if (!DaoQuery::execDirect(query, SELECT_ITEMS, failure))
        return {};
    return allRows(query, failure);
}

QList<MailItem> MailItemDao::findByFolderId(int folderId)
{
    QSqlQuery query =
        DaoQuery::prepared(SELECT_ITEMS + QStringLiteral(" WHERE folderId = :folderId"), true);
    query.bindValue(QStringLiteral(":folderId"), folderId);
    const char *failure = "Failed to fetch mail items by folder id:";
    if (!DaoQuery::exec(query, failure))
        return {};
    return allRows(query, failure);
}

QList<MailItem> MailItemDao::findByFolderIdSinceUid(int folderId, qint64 sinceUid)
{
    QSqlQuery query = DaoQuery::prepared(
        SELECT_ITEMS + QStringLiteral(" WHERE folderId = :folderId AND id > :sinceUid"), true);
    query.bindValue(QStringLiteral(":folderId"), folderId);
    query.bindValue(QStringLiteral(":sinceUid"), sinceUid);
    const char *failure = "Failed to fetch mail items by folder id since uid:";
    if (!DaoQuery::exec(query, failure))
        return {};
    return allRows(query, failure);
}
