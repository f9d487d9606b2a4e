#include "storage/mailitemdao.h"

#include "storage/daoquery.h"

#include <QVariant>

namespace {

const QString SELECT_ITEMS = QStringLiteral(
    "SELECT id, folderId, messageId, subject, sender, recipient, date, read, flagged, "
    "hasAttachment, size, fileId FROM MailCopy");

void bindItem(QSqlQuery &query, const MailItem &item, const QVariant &hasAttachment)
{
    query.bindValue(QStringLiteral(":folderId"), item.folderId());
    query.bindValue(QStringLiteral(":messageId"), item.messageId());
    query.bindValue(QStringLiteral(":subject"), item.subject());
    query.bindValue(QStringLiteral(":sender"), item.sender());
    query.bindValue(QStringLiteral(":recipient"), item.recipient());
    query.bindValue(QStringLiteral(":date"), item.date());
    query.bindValue(QStringLiteral(":read"), DaoQuery::flag(item.isRead()));
    query.bindValue(QStringLiteral(":flagged"), DaoQuery::flag(item.isFlagged()));
    query.bindValue(QStringLiteral(":hasAttachment"), hasAttachment);
    query.bindValue(QStringLiteral(":size"), item.size());
    query.bindValue(QStringLiteral(":fileId"), item.fileId());
}

MailItem itemAt(const QSqlQuery &query)
{
    MailItem item;
    item.setId(query.value(0).toLongLong());
    item.setFolderId(query.value(1).toInt());
    item.setMessageId(query.value(2).toString());
    item.setSubject(query.value(3).toString());
    item.setSender(query.value(4).toString());
    item.setRecipient(query.value(5).toString());
    item.setDate(query.value(6).toDateTime());
    item.setRead(query.value(7).toBool());
    item.setFlagged(query.value(8).toBool());
    item.setSize(query.value(10).toLongLong());
    item.setFileId(query.value(11).toString());
    return item;
}

QList<MailItem> allRows(QSqlQuery &query, const char *failure)
{
    QList<MailItem> items;
    while (DaoQuery::next(query, failure))
        items.append(itemAt(query));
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
    QSqlQuery query = DaoQuery::prepared(QStringLiteral(
        "UPDATE MailCopy SET folderId = :folderId, messageId = :messageId, subject = :subject, "
        "sender = :sender, recipient = :recipient, date = :date, read = :read, flagged = "
        ":flagged, hasAttachment = COALESCE(:hasAttachment, hasAttachment), size = :size, "
        "fileId = :fileId WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), item.id());
    bindItem(query, item,
             item.attachments().isEmpty() ? QVariant(QMetaType::fromType<int>()) : QVariant(1));
    return DaoQuery::exec(query, "Failed to update mail item:");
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
    return itemAt(query);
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
