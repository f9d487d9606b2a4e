/*
 * Each override appends its name and arguments to one shared list, in call order, then reports
 * success or hands back the lists the test filled. No account, folder or message is looked up or
 * changed.
 */
#include "support/recordingsynchronizer.h"

RecordingSynchronizer::RecordingSynchronizer(QObject *parent)
    : Synchronizer(parent)
{
}

bool RecordingSynchronizer::initialize(const Account &account)
{
    calls.append(QStringLiteral("initialize %1").arg(account.id()));
    return true;
}

bool RecordingSynchronizer::syncFolder(const Folder &folder)
{
    calls.append(QStringLiteral("syncFolder %1").arg(folder.id()));
    return true;
}

QList<Folder> RecordingSynchronizer::getFolders() const
{
    // The method is const, which is why the list is mutable.
    calls.append(QStringLiteral("getFolders"));
    return folders;
}

QList<MailItem> RecordingSynchronizer::fetchMailItems(const QString &folderId, qint64 since)
{
    calls.append(QStringLiteral("fetchMailItems %1 %2").arg(folderId).arg(since));
    // The same items come back for every folder and time; neither argument filters them.
    return items;
}

bool RecordingSynchronizer::appendMailItem(const QString &folderId, const MailItem &item)
{
    calls.append(QStringLiteral("appendMailItem %1 %2").arg(folderId, item.messageId()));
    return true;
}

bool RecordingSynchronizer::updateMailItemFlags(const QString &folderId, const QString &itemId,
                                           bool read, bool flagged)
{
    // The flags are written as 1 or 0: folder 3, item 9, read but not flagged gives
    // "updateMailItemFlags 3 9 1 0".
    calls.append(QStringLiteral("updateMailItemFlags %1 %2 %3 %4")
                     .arg(folderId, itemId)
                     .arg(read)
                     .arg(flagged));
    return true;
}

bool RecordingSynchronizer::deleteMailItem(const QString &folderId, const QString &itemId)
{
    calls.append(QStringLiteral("deleteMailItem %1 %2").arg(folderId, itemId));
    return true;
}
