#pragma once

#include "sync/synchronizer.h"

// The IMAP synchroniser. It opens no connection yet: each operation answers with fixed
// sample data where it must and announces what the interface asks of it.
class ImapSynchronizer : public Synchronizer
{
    Q_OBJECT

public:
    explicit ImapSynchronizer(QObject *parent = nullptr);

    bool initialize(const Account &account) override;
    bool syncFolder(const Folder &folder) override;
    QList<Folder> getFolders() const override;
    QList<MailItem> fetchMailItems(const QString &folderId, qint64 since) override;
    bool appendMailItem(const QString &folderId, const MailItem &item) override;
    bool updateMailItemFlags(const QString &folderId, const QString &itemId, bool read,
                             bool flagged) override;
    bool deleteMailItem(const QString &folderId, const QString &itemId) override;

private:
    bool connected = false;
    // The server settings the protocol will use; nothing sets them yet.
    QString imapHost;
    quint16 imapPort = 993;
    QString imapUser;
    QString imapPassword;
    bool useTls = true;
};
