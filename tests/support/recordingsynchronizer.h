#pragma once

#include "sync/synchronizer.h"

#include <QStringList>

// A synchroniser whose folders and messages a test chooses; it records each call it gets
// ("fetchMailItems 3 0") and publishes nothing.
class RecordingSynchronizer : public Synchronizer
{
public:
    explicit RecordingSynchronizer(QObject *parent = nullptr);

    bool initialize(const Account &account) override;
    bool syncFolder(const Folder &folder) override;
    QList<Folder> getFolders() const override;
    QList<MailItem> fetchMailItems(const QString &folderId, qint64 since) override;
    bool appendMailItem(const QString &folderId, const MailItem &item) override;
    bool updateMailItemFlags(const QString &folderId, const QString &itemId, bool read,
                             bool flagged) override;
    bool deleteMailItem(const QString &folderId, const QString &itemId) override;

    QList<Folder> folders;
    QList<MailItem> items;
    mutable QStringList calls;
};
