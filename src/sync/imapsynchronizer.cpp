/*
 * Serves each mail operation from fixed sample data and passes the outcome on through the
 * announcements inherited from Synchronizer. syncFolder drives the rest: it takes the list from
 * fetchMailItems and announces the items between a start and a finish notice. Flag changes and
 * deletions first check their ids with acceptIds, and a refusal returns false before anything is
 * announced.
 */
#include "sync/imapsynchronizer.h"

#include <QDebug>

using namespace OrvaloMail::Events;

ImapSynchronizer::ImapSynchronizer(QObject *parent)
    : Synchronizer(parent)
{
}

bool ImapSynchronizer::initialize(const Account &newAccount)
{
    qDebug() << "IMAP Synchronizer initialize (stub)";
    account = newAccount;
    connected = true;
    announceConnected(QStringLiteral("imap"));
    return true;
}

bool ImapSynchronizer::syncFolder(const Folder &folder)
{
    qDebug() << "IMAP Synchronizer syncFolder (stub)";
    // The numeric id travels as text from here on: folder 7 is fetched and announced as "7".
    const QString folderId = QString::number(folder.id());
    announceSyncStarted(folderId);

    const QList<MailItem> items = fetchMailItems(folderId, 0);
    for (const MailItem &item : items) {
        announceMailItemAdded(item);
    }

    announceSyncFinished(folderId);
    return true;
}

QList<Folder> ImapSynchronizer::getFolders() const
{
    qDebug() << "IMAP Synchronizer getFolders (stub)";
    return foldersFrom({{"Inbox", "", true, false, false, false}});
}

QList<MailItem> ImapSynchronizer::fetchMailItems(const QString &, qint64)
{
    qDebug() << "IMAP Synchronizer fetchMailItems (stub)";
    // Both parameters are ignored, so each call yields the same single message, filed under folder
    // 1 and stamped with the time of the call.
    return {MailItem(1, 1, QStringLiteral("Test Subject"), QStringLiteral("sender@example.org"),
                     QStringLiteral("recipient@example.org"), QDateTime::currentDateTime(), false,
                     false, {}, QString(), 0, QString())};
}

bool ImapSynchronizer::appendMailItem(const QString &, const MailItem &item)
{
    qDebug() << "IMAP Synchronizer appendMailItem (stub)";
    announceMailItemAdded(item);
    return true;
}

bool ImapSynchronizer::updateMailItemFlags(const QString &folderId, const QString &itemId,
                                           bool read, bool flagged)
{
    qDebug() << "IMAP Synchronizer updateMailItemFlags (stub)";
    if (!acceptIds("updateMailItemFlags", {folderId, itemId}))
        return false;
    announceFlagsChanged(flaggedItem(folderId, itemId, read, flagged));
    return true;
}

bool ImapSynchronizer::deleteMailItem(const QString &folderId, const QString &itemId)
{
    qDebug() << "IMAP Synchronizer deleteMailItem (stub)";
    if (!acceptIds("deleteMailItem", {folderId, itemId}))
        return false;
    announceMailItemRemoved(folderId, itemId);
    return true;
}
