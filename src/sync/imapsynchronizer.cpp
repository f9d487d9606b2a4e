#include "sync/imapsynchronizer.h"

#include <QDebug>

#include <cstdlib>

using namespace OrvaloMail::Events;

ImapSynchronizer::ImapSynchronizer(QObject *parent)
    : Synchronizer(parent)
{
}

QString ImapSynchronizer::generateEventId() const
{
    const int random = std::rand();
    return QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_')
        + QString::number(random);
}

bool ImapSynchronizer::initialize(const Account &newAccount)
{
    qDebug() << "IMAP Synchronizer initialize (stub)";
    account = newAccount;
    connected = true;
    AccountConnectedEvent event;
    event.accountId = newAccount.id();
    event.provider = QStringLiteral("imap");
    publish(event);
    return true;
}

bool ImapSynchronizer::syncFolder(const Folder &folder)
{
    qDebug() << "IMAP Synchronizer syncFolder (stub)";
    const QString folderId = QString::number(folder.id());
    SyncStartedEvent started;
    started.accountId = account.id();
    started.folderId = folderId;
    publish(started);

    const QList<MailItem> items = fetchMailItems(folderId, 0);
    for (const MailItem &item : items) {
        MailItemAddedEvent added;
        added.item = item;
        publish(added);
    }

    SyncFinishedEvent finished;
    finished.accountId = account.id();
    finished.folderId = folderId;
    finished.success = true;
    finished.errorMessage = QString();
    publish(finished);
    return true;
}

QList<Folder> ImapSynchronizer::getFolders() const
{
    qDebug() << "IMAP Synchronizer getFolders (stub)";
    return {Folder(1, account.id(), QStringLiteral("Inbox"), QString(), true, false, false, false, 0,
                   QDateTime::currentDateTime())};
}

QList<MailItem> ImapSynchronizer::fetchMailItems(const QString &, qint64)
{
    qDebug() << "IMAP Synchronizer fetchMailItems (stub)";
    return {MailItem(1, 1, QStringLiteral("Test Subject"), QStringLiteral("sender@example.org"),
                     QStringLiteral("recipient@example.org"), QDateTime::currentDateTime(), false,
                     false, {}, QString(), 0, QString())};
}

bool ImapSynchronizer::appendMailItem(const QString &, const MailItem &item)
{
    qDebug() << "IMAP Synchronizer appendMailItem (stub)";
    MailItemAddedEvent event;
    event.item = item;
    publish(event);
    return true;
}

bool ImapSynchronizer::updateMailItemFlags(const QString &folderId, const QString &itemId,
                                           bool read, bool flagged)
{
    qDebug() << "IMAP Synchronizer updateMailItemFlags (stub)";
    MailItemUpdatedEvent event;
    event.item = flaggedItem(folderId, itemId, read, flagged);
    event.changedFields = {QStringLiteral("read"), QStringLiteral("flagged")};
    publish(event);
    return true;
}

bool ImapSynchronizer::deleteMailItem(const QString &folderId, const QString &itemId)
{
    qDebug() << "IMAP Synchronizer deleteMailItem (stub)";
    MailItemRemovedEvent event;
    event.itemUid = itemId;
    event.folderId = folderId.toInt();
    publish(event);
    return true;
}
