/*
 * Maps Folder objects to rows of the Folder table and back, with DaoQuery preparing, running and
 * stepping the statements. Writes go through bindFolder, which fills the named placeholders, and
 * reads go through folderAt, which picks columns by position. A new column therefore has to be
 * added to the SELECT, the binder, the row reader and the three write statements together.
 * Failures surface only as false, an empty optional or a short or empty list.
 */
#include "storage/folderdao.h"

#include "storage/daoquery.h"

#include <QVariant>

namespace {

// The column order is a contract with folderAt, which reads by index: id is 0, unreadCount 8,
// lastSynced 9. Inserting a column in the middle shifts every later index. The text ends without a
// space, so an appended WHERE clause must start with one.
const QString SELECT_FOLDERS = QStringLiteral(
    "SELECT id, accountId, name, parentFolderId, isInbox, isSent, isDrafts, isTrash, "
    "unreadCount, lastSynced FROM Folder");

// Binds the nine columns but not :id, which callers with a WHERE id clause bind themselves.
void bindFolder(QSqlQuery &query, const Folder &folder)
{
    query.bindValue(QStringLiteral(":accountId"), folder.accountId());
    query.bindValue(QStringLiteral(":name"), folder.name());
    query.bindValue(QStringLiteral(":parentFolderId"), folder.parentFolderId());
    query.bindValue(QStringLiteral(":isInbox"), DaoQuery::flag(folder.isInbox()));
    query.bindValue(QStringLiteral(":isSent"), DaoQuery::flag(folder.isSent()));
    query.bindValue(QStringLiteral(":isDrafts"), DaoQuery::flag(folder.isDrafts()));
    query.bindValue(QStringLiteral(":isTrash"), DaoQuery::flag(folder.isTrash()));
    query.bindValue(QStringLiteral(":unreadCount"), folder.unreadCount());
    query.bindValue(QStringLiteral(":lastSynced"), folder.lastSynced());
}

// The query must already stand on a row. A NULL column reads as its type's empty value: 0, false,
// an empty string or an invalid date.
Folder folderAt(const QSqlQuery &query)
{
    Folder folder;
    folder.setId(query.value(0).toInt());
    folder.setAccountId(query.value(1).toInt());
    folder.setName(query.value(2).toString());
    folder.setParentFolderId(query.value(3).toString());
    folder.setInbox(query.value(4).toBool());
    folder.setSent(query.value(5).toBool());
    folder.setDrafts(query.value(6).toBool());
    folder.setTrash(query.value(7).toBool());
    folder.setUnreadCount(query.value(8).toInt());
    folder.setLastSynced(query.value(9).toDateTime());
    return folder;
}

// Expects an executed query that has not been stepped yet. The loop stops at the first false from
// next, and the rows gathered until then are returned.
QList<Folder> allRows(QSqlQuery &query, const char *failure)
{
    QList<Folder> folders;
    while (DaoQuery::next(query, failure))
        folders.append(folderAt(query));
    return folders;
}

} // namespace

// The id is not among the columns, so the value in `folder` is ignored and the caller does not
// learn the new row's id.
bool FolderDao::insert(const Folder &folder)
{
    QSqlQuery query = DaoQuery::prepared(QStringLiteral(
        "INSERT INTO Folder (accountId, name, parentFolderId, isInbox, isSent, isDrafts, isTrash, "
        "unreadCount, lastSynced) VALUES (:accountId, :name, :parentFolderId, :isInbox, :isSent, "
        ":isDrafts, :isTrash, :unreadCount, :lastSynced)"));
    bindFolder(query, folder);
    return DaoQuery::exec(query, "Failed to insert folder:");
}

// Overwrites all nine columns, so `folder` must be complete; a field left at its default replaces
// the stored value.
bool FolderDao::update(const Folder &folder)
{
    QSqlQuery query = DaoQuery::prepared(QStringLiteral(
        "UPDATE Folder SET accountId = :accountId, name = :name, parentFolderId = :parentFolderId, "
        "isInbox = :isInbox, isSent = :isSent, isDrafts = :isDrafts, isTrash = :isTrash, "
        "unreadCount = :unreadCount, lastSynced = :lastSynced WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), folder.id());
    bindFolder(query, folder);
    return DaoQuery::exec(query, "Failed to update folder:");
}

bool FolderDao::updateFields(const Folder &folder, const QList<QString> &fields)
{
    // This list decides which names may reach the SQL text. Each entry needs a matching
    // placeholder in bindFolder. With `fields` holding "unreadCount", just that column is written,
    // whatever else differs in `folder`.
    const QString sql = DaoQuery::updateOf(
        "Folder",
        {QStringLiteral("accountId"), QStringLiteral("name"), QStringLiteral("parentFolderId"),
         QStringLiteral("isInbox"), QStringLiteral("isSent"), QStringLiteral("isDrafts"),
         QStringLiteral("isTrash"), QStringLiteral("unreadCount"), QStringLiteral("lastSynced")},
        fields);
    if (sql.isEmpty())
        return true; // nothing named is stored
    QSqlQuery query = DaoQuery::prepared(sql);
    query.bindValue(QStringLiteral(":id"), folder.id());
    bindFolder(query, folder); // placeholders the statement lacks are ignored
    return DaoQuery::exec(query, "Failed to update folder:");
}

bool FolderDao::remove(int id)
{
    // Foreign keys are not enforced, so the folder's messages are removed with it.
    return DaoQuery::execTogether({QStringLiteral("DELETE FROM MailCopy WHERE folderId = :id"),
                                   QStringLiteral("DELETE FROM Folder WHERE id = :id")},
                                  id, "Failed to delete folder:");
}

// A failed query and an id without a row both give nullopt, so the result alone does not tell them
// apart.
std::optional<Folder> FolderDao::findById(int id)
{
    const char *failure = "Failed to find folder by id:";
    QSqlQuery query = DaoQuery::prepared(SELECT_FOLDERS + QStringLiteral(" WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!DaoQuery::exec(query, failure) || !DaoQuery::next(query, failure))
        return std::nullopt;
    return folderAt(query);
}

QList<Folder> FolderDao::findAll()
{
    const char *failure = "Failed to fetch all folders:";
    QSqlQuery query = DaoQuery::onStore();
    // The statement has no placeholders, so it runs without a prepare step. An empty list means
    // either no folders or a failed query.
    if (!DaoQuery::execDirect(query, SELECT_FOLDERS, failure))
        return {};
    return allRows(query, failure);
}

QList<Folder> FolderDao::findByAccountId(int accountId)
{
    const char *failure = "Failed to fetch folders by account id:";
    QSqlQuery query = DaoQuery::prepared(
        SELECT_FOLDERS + QStringLiteral(" WHERE accountId = :accountId"), true);
    query.bindValue(QStringLiteral(":accountId"), accountId);
    if (!DaoQuery::exec(query, failure))
        return {};
    return allRows(query, failure);
}
