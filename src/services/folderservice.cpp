#include "services/folderservice.h"

#include "storage/folderdao.h"
#include "sync/synchronizer.h"
#include "sync/synchronizerprovider.h"

namespace {

// The store has no uniqueness on a folder, so a folder already kept for the account (same
// name and remote id) is not stored again by a second refresh.
bool isStored(const Folder &folder, const QList<Folder> &stored)
{
    for (const Folder &existing : stored) {
        if (existing.name() == folder.name()
            && existing.parentFolderId() == folder.parentFolderId())
            return true;
    }
    return false;
}

} // namespace

FolderService::FolderService(QObject *parent)
    : QObject(parent)
{
}

QList<Folder> FolderService::getFoldersForAccount(const QString &accountId)
{
    return FolderDao::findByAccountId(accountId.toInt());
}

void FolderService::refreshFolders(const QString &accountId)
{
    if (Synchronizer *synchronizer = SynchronizerProvider::instance()->getSynchronizer(accountId)) {
        for (const Folder &folder : synchronizer->getFolders()) {
            if (!isStored(folder, FolderDao::findByAccountId(folder.accountId())))
                FolderDao::insert(folder);
        }
    }
    emit foldersChanged(accountId);
}

Folder FolderService::getFolderById(const QString &folderId)
{
    return FolderDao::findById(folderId.toInt()).value_or(Folder());
}
