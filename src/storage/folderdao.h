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
    static bool remove(int id);
    static std::optional<Folder> findById(int id);
    static QList<Folder> findAll();
    static QList<Folder> findByAccountId(int accountId);
};
