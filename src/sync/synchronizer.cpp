#include "sync/synchronizer.h"

Synchronizer::Synchronizer(QObject *parent)
    : QObject(parent)
{
}

// Every implementation overrides these; the bodies only give the empty answers.
QList<MailItem> Synchronizer::fetchMailItems(const QString &, qint64)
{
    return {};
}

bool Synchronizer::appendMailItem(const QString &, const MailItem &)
{
    return false;
}

bool Synchronizer::updateMailItemFlags(const QString &, const QString &, bool, bool)
{
    return false;
}

bool Synchronizer::deleteMailItem(const QString &, const QString &)
{
    return false;
}

MailItem Synchronizer::flaggedItem(const QString &folderId, const QString &itemId, bool read,
                                   bool flagged)
{
    MailItem item;
    item.setId(itemId.toLongLong());
    item.setFolderId(folderId.toInt());
    item.setRead(read);
    item.setFlagged(flagged);
    return item;
}
