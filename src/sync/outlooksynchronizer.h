#pragma once

#include "sync/synchronizer.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QNetworkRequest>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The synchroniser of an Outlook account, over Microsoft Graph. Folders are a fixed table;
// a fetch asks Graph for the folder's messages but answers with sample messages at once.
// An expired token is renewed with a refresh-token grant that waits for its reply in a
// nested event loop, so other work can run inside any gated operation.
class OutlookSynchronizer : public Synchronizer
{
    Q_OBJECT

public:
    explicit OutlookSynchronizer(QObject *parent = nullptr);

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
    // The longest the refresh waits for the token endpoint before it gives up, and the
    // largest token reply it takes.
    int refreshTimeoutMs = 30000;
    qint64 maxTokenReplyBytes = ReplyGuard::MaxTokenReplyBytes;

private slots:
    void onGraphReplyFinished(QNetworkReply *reply);
    void onDeltaLinkTimer();

private:
    enum class Gate { Open, Closed, Destroyed };

    // Destroyed: the object was deleted while the refresh waited; touch nothing.
    Gate tokenGate();
    QUrl buildGraphUrl(const QString &encodedPath) const;
    QNetworkRequest createAuthRequest(const QUrl &url) const;
    bool refreshAccessToken();
    QString getDeltaLink(const QString &folderId) const;
    void setDeltaLink(const QString &folderId, const QString &deltaLink);
    MailItem parseMailItemFromGraph(const QJsonObject &message) const;
    Folder parseFolderFromGraph(const QJsonObject &folder) const;

    QNetworkAccessManager *networkManager;
    QString accessToken;
    QString refreshToken;
    QDateTime tokenExpires;
    QMap<QString, QString> deltaLinks;
    QTimer *deltaLinkTimer;
};
