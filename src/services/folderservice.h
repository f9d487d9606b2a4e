#pragma once

#include "core/folder.h"

#include <QList>
#include <QObject>
#include <QString>

// Lists, refreshes and looks up folders. Ids travel as decimal text.
class FolderService : public QObject
{
    Q_OBJECT

public:
    explicit FolderService(QObject *parent);

    QList<Folder> getFoldersForAccount(const QString &accountId);
    void refreshFolders(const QString &accountId);
    Folder getFolderById(const QString &folderId);

signals:
    void foldersChanged(const QString &accountId);
};
