#pragma once

#include "core/account.h"
#include "core/folder.h"
#include "core/mailitem.h"

#include <QObject>
#include <QString>
#include <QVariant>

// The numbers travel with changeProcessed; 3, 5 and 8 are not used.
enum class ChangeType : int {
    MailItemAdded = 0,
    MailItemUpdated = 1,
    MailItemDeleted = 2,
    FolderAdded = 4,
    FolderDeleted = 6,
    AccountAdded = 7,
    AccountRemoved = 9,
};

// Announces a local change: message changes go out as bus events, and every change as a
// signal. Stateless; writes nothing to the store. The message operations publish, so they
// must not be called from inside a bus handler.
class ChangeProcessor : public QObject
{
    Q_OBJECT

public:
    explicit ChangeProcessor(QObject *parent = nullptr);

    void processMailItemAdded(const QString &accountId, const MailItem &item);
    void processMailItemUpdated(const QString &accountId, const MailItem &item);
    void processMailItemDeleted(const QString &accountId, const QString &itemUid);
    void processFolderAdded(const QString &accountId, const Folder &folder);
    void processFolderDeleted(const QString &accountId, const QString &folderId);
    void processAccountAdded(const Account &account);
    void processAccountRemoved(const QString &accountId);

signals:
    void changeProcessed(ChangeType type, const QString &accountId, const QVariant &data);
    void mailItemsChanged(const QString &accountId, const QString &folderId);
};

Q_DECLARE_METATYPE(ChangeType)
