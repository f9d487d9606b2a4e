#pragma once

#include "sync/synchronizer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QNetworkRequest>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The synchroniser of a Gmail account. Folders are the fixed system labels; a fetch asks
// the Gmail API for the label's message list but answers with sample messages at once, and
// the reply is only checked. Every change leaves both as a signal and as an event.
class GmailSynchronizer : public Synchronizer
{
    Q_OBJECT

public:
    explicit GmailSynchronizer(QObject *parent = nullptr);

    bool initialize(const Account &account) override;
    bool syncFolder(const Folder &folder) override;
    QList<Folder> getFolders() const override;
    QList<MailItem> fetchMailItems(const QString &folderId, qint64 since) override;
    bool appendMailItem(const QString &folderId, const MailItem &item) override;
    bool updateMailItemFlags(const QString &folderId, const QString &itemId, bool read,
                             bool flagged) override;
    bool deleteMailItem(const QString &folderId, const QString &itemId) override;

signals:
    void folderSyncStarted(const QString &folderId);
    void folderSyncFinished(const QString &folderId, bool success);
    void mailItemAdded(const MailItem &item);
    void mailItemRemoved(const QString &itemUid);
    void mailItemUpdated(const MailItem &item);
    void errorOccurred(const QString &errorMessage);

protected:
    // Readers of the API's message format, kept for the full synchronisation.
    MailItem parseMailItemFromGmail(const QJsonObject &message) const;
    Folder parseFolderFromGmail(const QJsonObject &folder) const;
    QList<QString> extractHeaderValue(const QJsonArray &headers, const QString &name) const;

private slots:
    void onGmailReplyFinished(QNetworkReply *reply);
    void onHistoryTimer();

private:
    QUrl buildGmailUrl(const QString &path) const;
    QNetworkRequest createAuthRequest(const QUrl &url) const;
    bool refreshAccessToken();
    bool passesTokenGate();
    qint64 getHistoryId(const QString &folderId) const;
    void setHistoryId(const QString &folderId, qint64 historyId);

    QNetworkAccessManager *networkManager;
    QString accessToken;
    QString refreshToken;
    QDateTime tokenExpires;
    QMap<QString, qint64> historyIds;
    QTimer *historyTimer;
};
