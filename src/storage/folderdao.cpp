#include "storage/folderdao.h"

#include "storage/daoquery.h"

#include <QVariant>

namespace {

const QString SELECT_FOLDERS = QStringLiteral(
    "SELECT id, accountId, name, parentFolderId, isInbox, isSent, isDrafts, isTrash, "
    "unreadCount, lastSynced FROM Folder");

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

QList<Folder> allRows(QSqlQuery &query)
{
    QList<Folder> folders;
    while (query.next())
        folders.append(folderAt(query));
    return folders;
}

} // namespace

bool FolderDao::insert(const Folder &folder)
{
    QSqlQuery query = DaoQuery::prepared(QStringLiteral(
        "INSERT INTO Folder (accountId, name, parentFolderId, isInbox, isSent, isDrafts, isTrash, "
        "unreadCount, lastSynced) VALUES (:accountId, :name, :parentFolderId, :isInbox, :isSent, "
        ":isDrafts, :isTrash, :unreadCount, :lastSynced)"));
    bindFolder(query, folder);
    return DaoQuery::exec(query, "Failed to insert folder:");
}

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

bool FolderDao::remove(int id)
{
    QSqlQuery query = DaoQuery::prepared(QStringLiteral("DELETE FROM Folder WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    return DaoQuery::exec(query, "Failed to delete folder:");
}

std::optional<Folder> FolderDao::findById(int id)
{
    QSqlQuery query = DaoQuery::prepared(SELECT_FOLDERS + QStringLiteral(" WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!DaoQuery::exec(query, "Failed to find folder by id:") || !query.next())
        return std::nullopt;
    return folderAt(query);
}

QList<Folder> FolderDao::findAll()
{
    QSqlQuery query = DaoQuery::onStore();
    if (!DaoQuery::execDirect(query, SELECT_FOLDERS, "Failed to fetch all folders:"))
        return {};
    return allRows(query);
}

QList<Folder> FolderDao::findByAccountId(int accountId)
{
    QSqlQuery query = DaoQuery::prepared(
        SELECT_FOLDERS + QStringLiteral(" WHERE accountId = :accountId"), true);
    query.bindValue(QStringLiteral(":accountId"), accountId);
    if (!DaoQuery::exec(query, "Failed to fetch folders by account id:"))
        return {};
    return allRows(query);
}
