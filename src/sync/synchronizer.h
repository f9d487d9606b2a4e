#pragma once

#include "core/account.h"
#include "core/eventbus.h"
#include "core/events.h"
#include "core/folder.h"
#include "core/mailitem.h"
#include "sync/replyguard.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <initializer_list>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The synchroniser of one mail account. Callers drive it only through these operations
// and never need to know the provider; every change it announces is published on the
// event bus inside the operation. Ids cross this interface as decimal text.
class Synchronizer : public QObject
{
public:
    explicit Synchronizer(QObject *parent = nullptr);
    ~Synchronizer() override = default;

    virtual bool initialize(const Account &account) = 0;
    virtual bool syncFolder(const Folder &folder) = 0;
    virtual QList<Folder> getFolders() const = 0;
    // The second argument is reserved; every caller passes 0.
    virtual QList<MailItem> fetchMailItems(const QString &folderId, qint64 since) = 0;
    virtual bool appendMailItem(const QString &folderId, const MailItem &item) = 0;
    virtual bool updateMailItemFlags(const QString &folderId, const QString &itemId, bool read,
                                     bool flagged) = 0;
    virtual bool deleteMailItem(const QString &folderId, const QString &itemId) = 0;

    // Holds one synchronisation run open while it lives (a pass over the folders). A token
    // refresh that fails inside a run is not tried again before the run ends, so a token
    // endpoint that hangs costs one wait per run rather than one per gated call. Safe when
    // the synchroniser is deleted first; runs may nest.
    class Run
    {
    public:
        explicit Run(Synchronizer *synchronizer);
        ~Run();
        Run(const Run &) = delete;
        Run &operator=(const Run &) = delete;

    private:
        QPointer<Synchronizer> synchronizer;
    };

protected:
    // Stamps a fresh id and time on the event and publishes it.
    template<typename T>
    static void publishStamped(T event)
    {
        OrvaloMail::Events::stamp(event);
        EventBus::instance()->publish(event);
    }

    // The item a flag change announces: only id, folder and the two flags are set.
    static MailItem flaggedItem(const QString &folderId, const QString &itemId, bool read,
                                bool flagged);

    // Sends a GET of the provider's API through `manager`, bounded by the two members below;
    // the reply reaches the manager's finished signal as any other.
    QNetworkReply *sendApiGet(QNetworkAccessManager *manager, QNetworkRequest request) const;

    // The longest an API call may stay silent, and the longest it may take as a whole; the
    // largest reply body it takes.
    static constexpr int ApiTimeoutMs = 60 * 1000;
    int apiTimeoutMs = ApiTimeoutMs;
    qint64 maxApiReplyBytes = ReplyGuard::MaxApiReplyBytes;

    // Judges a finished REST reply and logs the outcome under the API's name ("Gmail API",
    // "Graph API"). Returns the text for the error signal, or an empty string on success.
    // Schedules the reply's deletion.
    static QString readApiReply(QNetworkReply *reply, const QString &api);

    // False, with a warning naming the operation, when any id cannot stand as one path
    // segment (see RequestUrl::isSafeSegment); checked before anything is built from them.
    static bool acceptIds(const char *operation, std::initializer_list<QString> ids);

    // The token gates ask these: whether a refresh already failed in the running run, and
    // the outcome of one they made. Outside a run nothing is remembered.
    bool refreshFailedThisRun() const { return runDepth > 0 && refreshFailedInRun; }
    void noteRefreshOutcome(bool refreshed);

    // One entry of a provider's fixed folder list.
    struct FolderSpec
    {
        const char *name;
        const char *remoteId;
        bool inbox, sent, drafts, trash;
    };
    // The folders in list order, numbered from 1, for this account, synchronised now.
    QList<Folder> foldersFrom(std::initializer_list<FolderSpec> specs) const;

    // The events every implementation announces, built alike (account id from `account`).
    void announceConnected(const QString &provider);
    void announceSyncStarted(const QString &folderId);
    void announceMailItemAdded(const MailItem &item);
    void announceSyncFinished(const QString &folderId);
    void announceFlagsChanged(const MailItem &item);
    void announceMailItemRemoved(const QString &folderId, const QString &itemId);

    Account account;

private:
    int runDepth = 0;
    bool refreshFailedInRun = false;
};
