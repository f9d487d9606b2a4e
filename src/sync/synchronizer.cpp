/*
 * Gives the provider implementations their common ground: events built alike, bounded API calls,
 * and a memory of failed token refreshes. An implementation sends with sendApiGet(), passes the
 * finished reply to readApiReply(), and publishes what changed through the announce helpers.
 * Several of those read the account id from the shared account member, so it has to be set before
 * they are called. Run objects count their nesting in runDepth, and a refresh failure is
 * remembered only while that count is above zero.
 */
#include "sync/synchronizer.h"

#include "sync/requesturl.h"

#include <QDebug>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace OrvaloMail::Events;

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

// Both ids must be decimal text: "42" becomes 42, while text that is not a number becomes 0
// without an error.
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

void Synchronizer::announceConnected(const QString &provider)
{
    AccountConnectedEvent event;
    event.accountId = account.id();
    event.provider = provider;
    publishStamped(event);
}

void Synchronizer::announceSyncStarted(const QString &folderId)
{
    SyncStartedEvent event;
    event.accountId = account.id();
    event.folderId = folderId;
    publishStamped(event);
}

void Synchronizer::announceMailItemAdded(const MailItem &item)
{
    MailItemAddedEvent event;
    event.item = item;
    publishStamped(event);
}

// Always reports success with an empty message, so it suits only a folder whose synchronisation
// went well.
void Synchronizer::announceSyncFinished(const QString &folderId)
{
    SyncFinishedEvent event;
    event.accountId = account.id();
    event.folderId = folderId;
    event.success = true;
    event.errorMessage = QString();
    publishStamped(event);
}

void Synchronizer::announceFlagsChanged(const MailItem &item)
{
    MailItemUpdatedEvent event;
    event.item = item;
    // Both fields are named even when just one flag changed, since the item carries the new value
    // of each.
    event.changedFields = {QStringLiteral("read"), QStringLiteral("flagged")};
    publishStamped(event);
}

void Synchronizer::announceMailItemRemoved(const QString &folderId, const QString &itemId)
{
    MailItemRemovedEvent event;
    event.itemUid = itemId;
    event.folderId = folderId.toInt();
    publishStamped(event);
}

// Ids follow list position: the first spec gets 1, the second 2. Reordering or inserting a spec
// therefore renumbers the folders after it.
QList<Folder> Synchronizer::foldersFrom(std::initializer_list<FolderSpec> specs) const
{
    QList<Folder> folders;
    int id = 1;
    for (const FolderSpec &spec : specs) {
        // Reads the first character, so remoteId may be "" but not a null pointer; "" gives a null
        // QString rather than an empty one.
        const QString remoteId = *spec.remoteId ? QString::fromLatin1(spec.remoteId) : QString();
        folders.append(Folder(id++, account.id(), QString::fromLatin1(spec.name), remoteId,
                              spec.inbox, spec.sent,
                              spec.drafts, spec.trash, 0, QDateTime::currentDateTime()));
    }
    return folders;
}

QNetworkReply *Synchronizer::sendApiGet(QNetworkAccessManager *manager, QNetworkRequest request) const
{
    // Has to be set before get() to apply to this call. The request is a by-value copy, so the
    // caller's own keeps its settings.
    request.setTransferTimeout(apiTimeoutMs);
    QNetworkReply *reply = manager->get(request);
    ReplyGuard::attach(reply, maxApiReplyBytes, apiTimeoutMs);
    return reply;
}

// Checks in order: transport or guard failure, JSON syntax, then that the top level is an object.
// The body is consumed here and only the verdict is returned.
QString Synchronizer::readApiReply(QNetworkReply *reply, const QString &api)
{
    // Deletion waits for the event loop, so the reply can still be read below, and every return
    // path is covered.
    reply->deleteLater();
    const QString error = ReplyGuard::failure(reply);
    if (!error.isEmpty()) {
        QDebug warning = qWarning();
        warning.noquote() << api + QStringLiteral(" error:");
        warning.quote() << error;
        return error;
    }
    QJsonParseError parseError;
    // An empty body is a parse error here, unlike in RequestProcessor, which accepts it as
    // success.
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        QDebug warning = qWarning();
        warning.noquote() << QStringLiteral("Failed to parse %1 response:").arg(api);
        warning.quote() << parseError.errorString();
        return QStringLiteral("Failed to parse server response");
    }
    if (!document.isObject()) {
        qWarning().noquote() << api + QStringLiteral(" response is not an object");
        return QStringLiteral("Invalid server response");
    }
    qDebug().noquote() << api + QStringLiteral(" response received successfully");
    return QString();
}

// Stops at the first unfit id, so the warning names that one only; an empty list passes.
bool Synchronizer::acceptIds(const char *operation, std::initializer_list<QString> ids)
{
    for (const QString &id : ids) {
        if (!RequestUrl::isSafeSegment(id)) {
            QDebug warning = qWarning();
            warning.noquote() << QString::fromLatin1(operation) + QStringLiteral(": refused id");
            warning.quote() << id;
            return false;
        }
    }
    return true;
}

// Only a failure is recorded. A later success in the same run does not clear it; the run's end
// does.
void Synchronizer::noteRefreshOutcome(bool refreshed)
{
    if (!refreshed && runDepth > 0)
        refreshFailedInRun = true;
}

Synchronizer::Run::Run(Synchronizer *synchronizer)
    : synchronizer(synchronizer)
{
    // Only the outermost run resets the flag. If a refresh fails at depth 1, a nested run going 1
    // to 2 and back to 1 keeps the failure, and the outer one clears it on reaching 0.
    if (synchronizer && synchronizer->runDepth++ == 0)
        synchronizer->refreshFailedInRun = false;
}

Synchronizer::Run::~Run()
{
    // The QPointer is null when the synchroniser was deleted during the run, and then there is no
    // count left to lower.
    if (synchronizer && --synchronizer->runDepth == 0)
        synchronizer->refreshFailedInRun = false;
}
