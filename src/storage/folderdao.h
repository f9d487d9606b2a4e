#pragma once

#include "core/folder.h"

#include <QList>

#include <optional>

// Reads and writes the Folder table. Stateless: every call runs one statement.
class FolderDao
{
public:
    FolderDao() = delete;

    static bool insert(const Folder &folder);
    static bool update(const Folder &folder);
    // Writes only the columns that `fields` names (column names, such as "unreadCount");
    // names of no stored column are passed over.
    static bool updateFields(const Folder &folder, const QList<QString> &fields);
    // Removes the folder's messages with it.
    static bool remove(int id);
    static std::optional<Folder> findById(int id);
    static QList<Folder> findAll();
    static QList<Folder> findByAccountId(int accountId);
};
