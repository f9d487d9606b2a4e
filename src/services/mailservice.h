#pragma once

#include "core/mailitem.h"

#include <QList>
#include <QObject>
#include <QString>

class EmailComposerBridge;

// Everyday mail operations on the store and the account's synchroniser. Ids travel as
// decimal text; every operation completes, signals included, before it returns.
class MailService : public QObject
{
    Q_OBJECT

public:
    explicit MailService(QObject *parent);

    QList<MailItem> getMails(const QString &folderId);
    void sendMail(const MailItem &item, const QString &accountId);
    void fetchMails(const QString &accountId, const QString &folderId);
    void moveMail(const QString &mailItemId, const QString &folderId);
    void deleteMail(const QString &mailItemId);
    void markAsRead(const QString &mailItemId, bool read);

signals:
    void mailSent(const QString &mailItemId);
    void mailSendFailed(const QString &mailItemId, const QString &error);
    void mailFetched(const QString &accountId, const QString &folderId,
                     const QList<MailItem> &items);
    void mailMoved(const QString &mailItemId);
    void mailDeleted(const QString &mailItemId);
    void mailReadStateChanged(const QString &mailItemId, bool read);

private:
    EmailComposerBridge *composerBridge;
};
