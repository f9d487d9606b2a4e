/*
 * Lets the operations that fetch or change mail through only with a usable token, then reports
 * changes twice, as a Qt signal and as an announcement from the base class. initialize has to run
 * first, because it supplies the account and tokens the other methods read. tokenGate may enter
 * refreshAccessToken, whose waiting loop can see this object deleted, so callers return on
 * Gate::Destroyed without touching a member. Replies to Graph requests end in
 * onGraphReplyFinished, apart from the call that caused them, and only their errors are passed on.
 */
#include "sync/outlooksynchronizer.h"

#include "auth/providerconfig.h"
#include "auth/tokenlifetime.h"
#include "sync/formencoder.h"
#include "sync/requesturl.h"

#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

using namespace OrvaloMail::Events;

namespace {

// Marks the token request so the Graph reply handler leaves its reply alone.
const int TOKEN_REFRESH_MARK = 1;

} // namespace

OutlookSynchronizer::OutlookSynchronizer(QObject *parent)
    : Synchronizer(parent)
    , networkManager(new QNetworkAccessManager(this))
    , deltaLinkTimer(new QTimer(this))
{
    // One manager carries both Graph calls and token requests, so this handler is called for both
    // and has to tell them apart by the mark on the request.
    connect(networkManager, &QNetworkAccessManager::finished, this,
            &OutlookSynchronizer::onGraphReplyFinished);
    connect(deltaLinkTimer, &QTimer::timeout, this, &OutlookSynchronizer::onDeltaLinkTimer);
    // 300000 ms, so five minutes between ticks while the timer runs.
    deltaLinkTimer->setInterval(300000);
}

bool OutlookSynchronizer::initialize(const Account &newAccount)
{
    account = newAccount;
    accessToken = newAccount.accessToken();
    refreshToken = newAccount.refreshToken();
    tokenExpires = newAccount.tokenExpires();
    // Only a missing token is refused here; an expired one passes and is left to tokenGate. The
    // fields above are already replaced when this returns false, but no connection is announced.
    if (accessToken.isEmpty()) {
        qWarning() << "Outlook account has no access token";
        return false;
    }
    announceConnected(QStringLiteral("outlook"));
    qDebug() << "Outlook Synchronizer initialized for account:" << newAccount.email();
    return true;
}

// A valid token opens the gate without network traffic, and a refresh failure already noted for
// the current run closes it without another request. Otherwise the result depends on a refresh
// that blocks the caller while events keep running.
OutlookSynchronizer::Gate OutlookSynchronizer::tokenGate()
{
    if (account.isTokenValid())
        return Gate::Open;
    if (refreshFailedThisRun())
        return Gate::Closed;
    // Taken before the refresh because this object may be gone when that call returns. The result
    // sits in a local, so it can be received even then, but noting the outcome needs a living
    // object and must follow the check.
    QPointer<OutlookSynchronizer> self(this);
    const bool refreshed = refreshAccessToken();
    if (!self)
        return Gate::Destroyed;
    noteRefreshOutcome(refreshed);
    return refreshed ? Gate::Open : Gate::Closed;
}

bool OutlookSynchronizer::syncFolder(const Folder &folder)
{
    const Gate gate = tokenGate();
    // Destroyed is handled before Closed, since emitting errorOccurred would already use the
    // deleted object.
    if (gate == Gate::Destroyed)
        return false;
    if (gate == Gate::Closed) {
        qWarning() << "Failed to refresh token for Outlook sync";
        emit errorOccurred(QStringLiteral("Failed to refresh authentication token"));
        return false;
    }
    const QString folderId = QString::number(folder.id());
    qDebug() << "Starting Outlook sync for folder:" << folder.name();

    announceSyncStarted(folderId);
    emit folderSyncStarted(folderId);

    // fetchMailItems passes the gate again, and a token that expired in between starts another
    // wait. Its empty list cannot tell deletion from a folder without messages, so the pointer is
    // checked before anything is emitted.
    QPointer<OutlookSynchronizer> self(this);
    const QList<MailItem> items = fetchMailItems(folderId, 0);
    if (!self)
        return false;
    for (const MailItem &item : items) {
        emit mailItemAdded(item);
        announceMailItemAdded(item);
    }

    emit folderSyncFinished(folderId, true);
    announceSyncFinished(folderId);
    return true;
}

QList<Folder> OutlookSynchronizer::getFolders() const
{
    // The four flags stand for inbox, sent, drafts and trash, in that order: Drafts sets the
    // third, Sent Items the second.
    return foldersFrom({
        {"Inbox", "Inbox", true, false, false, false},
        {"Drafts", "Drafts", false, false, true, false},
        {"Sent Items", "SentMail", false, true, false, false},
        {"Trash", "DeletedItems", false, false, false, true},
    });
}

QList<MailItem> OutlookSynchronizer::fetchMailItems(const QString &folderId, qint64)
{
    // Ids are checked ahead of the gate, so a refused id never costs a token refresh.
    if (!acceptIds("fetchMailItems", {folderId}))
        return {};
    const Gate gate = tokenGate();
    if (gate == Gate::Destroyed)
        return {};
    if (gate == Gate::Closed) {
        qWarning() << "Failed to refresh token for fetching mail items";
        return {};
    }
    qDebug() << "Fetching mail items for folder:" << folderId;

    // buildGraphUrl expects an encoded path, so the id goes through RequestUrl::segment first.
    // Folder "7" gives /v1.0/me/mailFolders/7/messages; the outer build adds the query for at most
    // 50 messages, newest first.
    const QUrl url = RequestUrl::build(
        buildGraphUrl(QStringLiteral("/me/mailFolders/%1/messages").arg(RequestUrl::segment(folderId))),
        QString(),
        {{QStringLiteral("$top"), QStringLiteral("50")},
         {QStringLiteral("$orderby"), QStringLiteral("receivedDateTime DESC")}});
    sendApiGet(networkManager, createAuthRequest(url));

    // toInt gives 0 for text that is not a number, so such an id files the messages below under
    // folder 0.
    const int folder = folderId.toInt();
    return {
        MailItem(1, folder, QStringLiteral("Reunión de proyecto"),
                 QStringLiteral("carlos.ruiz@empresa-norte.example"), account.email(),
                 QDateTime::currentDateTime().addSecs(-3600), false, false, {}, QString(), 0,
                 QString()),
        MailItem(2, folder, QStringLiteral("Entrega de documentación"),
                 QStringLiteral("marta.gil@cliente-sur.example"), account.email(),
                 QDateTime::currentDateTime().addSecs(-7200), true, false, {}, QString(), 0,
                 QString()),
    };
}

bool OutlookSynchronizer::appendMailItem(const QString &folderId, const MailItem &item)
{
    if (!acceptIds("appendMailItem", {folderId}))
        return false;
    const Gate gate = tokenGate();
    if (gate == Gate::Destroyed)
        return false;
    if (gate == Gate::Closed) {
        qWarning() << "Failed to refresh token for appending mail item";
        return false;
    }
    qDebug() << "Appending mail item to folder:" << folderId;
    // The item goes out exactly as the caller gave it; folderId is checked and logged but not
    // written into it.
    emit mailItemAdded(item);
    announceMailItemAdded(item);
    return true;
}

bool OutlookSynchronizer::updateMailItemFlags(const QString &folderId, const QString &itemId,
                                              bool read, bool flagged)
{
    if (!acceptIds("updateMailItemFlags", {folderId, itemId}))
        return false;
    const Gate gate = tokenGate();
    if (gate == Gate::Destroyed)
        return false;
    if (gate == Gate::Closed) {
        qWarning() << "Failed to refresh token for updating mail item flags";
        return false;
    }
    qDebug() << "Updating mail item flags:" << itemId << "read:" << read << "flagged:" << flagged;
    // Built once and handed to both channels, so signal and event describe the same item and
    // flags.
    const MailItem item = flaggedItem(folderId, itemId, read, flagged);
    emit mailItemUpdated(item);
    announceFlagsChanged(item);
    return true;
}

bool OutlookSynchronizer::deleteMailItem(const QString &folderId, const QString &itemId)
{
    if (!acceptIds("deleteMailItem", {folderId, itemId}))
        return false;
    const Gate gate = tokenGate();
    if (gate == Gate::Destroyed)
        return false;
    if (gate == Gate::Closed) {
        qWarning() << "Failed to refresh token for deleting mail item";
        return false;
    }
    qDebug() << "Deleting mail item:" << itemId << "from folder:" << folderId;
    emit mailItemRemoved(itemId);
    // The signal carries the item id alone; listeners that need the folder as well get it from
    // this announcement.
    announceMailItemRemoved(folderId, itemId);
    return true;
}

QUrl OutlookSynchronizer::buildGraphUrl(const QString &encodedPath) const
{
    // The version prefix is added here, so callers pass a path that begins with a slash and has no
    // version: "/me" becomes "/v1.0/me".
    return RequestUrl::build(ProviderConfig::instance().url(ProviderConfig::Key::GraphApiBaseUrl),
                             QStringLiteral("/v1.0") + encodedPath);
}

QNetworkRequest OutlookSynchronizer::createAuthRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    // The token is copied into the header now, so a request has to be built after the gate has had
    // its chance to renew it.
    request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(accessToken).toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The token goes to the Graph host only, never to a host a redirect names.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

// Posts the refresh token, waits for the reply and replaces the stored tokens only after the reply
// has passed every check, so a false result leaves the old ones in place. The caller needs its own
// QPointer, because this object may no longer exist on return.
bool OutlookSynchronizer::refreshAccessToken()
{
    if (refreshToken.isEmpty()) {
        qWarning() << "No refresh token available for Outlook";
        return false;
    }
    const ProviderConfig &config = ProviderConfig::instance();
    QNetworkRequest request(config.url(ProviderConfig::Key::OutlookTokenUrl));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    // The body holds the refresh token and client secret, so a redirect is not followed. A 302
    // comes back as the final status and fails the range check below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // onGraphReplyFinished sees this reply too, while the loop below is still waiting; without the
    // mark it would process a reply whose body is needed here.
    request.setAttribute(QNetworkRequest::User, TOKEN_REFRESH_MARK);
    request.setTransferTimeout(refreshTimeoutMs);

    const QByteArray body = FormEncoder::encode({
        {QStringLiteral("client_id"), config.value(ProviderConfig::Key::OutlookSyncClientId)},
        {QStringLiteral("scope"), QStringLiteral("Mail.Read Mail.ReadWrite Mail.Send offline_access")},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("client_secret"), config.value(ProviderConfig::Key::OutlookSyncClientSecret)},
    });

    // Both pointers turn null if their object is deleted during the wait; after the loop they must
    // be tested before any member or the reply is used.
    QPointer<OutlookSynchronizer> self(this);
    QPointer<QNetworkReply> reply = networkManager->post(request, body);
    // The transfer timeout alone would let a trickling endpoint hold this loop open.
    ReplyGuard::attach(reply, maxTokenReplyBytes, refreshTimeoutMs);
    {
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Deleting this synchroniser meanwhile takes its manager and the reply with it.
        connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
        // A reply that has already finished will not emit finished again, and the loop would then
        // have nothing to end it.
        if (!reply->isFinished())
            loop.exec();
    }
    if (!self || !reply) {
        qWarning() << "Outlook token refresh failed:"
                   << QStringLiteral("synchronizer removed while waiting");
        return false;
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Asked before the status is judged, so a timeout that struck before any headers came is
    // logged with its own reason and not as HTTP status 0.
    const QString failure = ReplyGuard::failure(reply);
    if (!failure.isEmpty()) {
        qWarning() << "Outlook token refresh failed:" << failure;
        reply->deleteLater();
        return false;
    }
    if (status < 200 || status > 299) {
        qWarning() << "Outlook token refresh failed:" << QStringLiteral("HTTP status %1").arg(status);
        reply->deleteLater();
        return false;
    }
    const QByteArray replyBody = reply->readAll();
    // The body has been copied out, so the reply can be released here once for all the parsing
    // exits that follow.
    reply->deleteLater();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(replyBody, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qWarning() << "Failed to parse Outlook token response:" << parseError.errorString();
        return false;
    }
    // JSON that is valid but not an object, such as an array, gives an empty object here and so
    // fails the access_token check.
    const QJsonObject object = document.object();
    const QJsonValue newAccess = object.value(QStringLiteral("access_token"));
    if (!newAccess.isString() || newAccess.toString().isEmpty()) {
        qWarning() << "No access_token in Outlook token response";
        return false;
    }

    // The lifetime is counted from now in UTC: 3600 seconds at 10:00 set the expiry to 11:00.
    const int seconds = TokenLifetime::seconds(object.value(QStringLiteral("expires_in")));
    accessToken = newAccess.toString();
    tokenExpires = QDateTime::currentDateTimeUtc().addSecs(seconds);
    // A server may leave out a new refresh token when the old one stays in use, so an absent or
    // empty value keeps the current one.
    const QJsonValue newRefresh = object.value(QStringLiteral("refresh_token"));
    if (newRefresh.isString() && !newRefresh.toString().isEmpty())
        refreshToken = newRefresh.toString();

    // The gate reads the account copy; keeping it current saves a refresh on every call.
    account.setAccessToken(accessToken);
    account.setRefreshToken(refreshToken);
    account.setTokenExpires(tokenExpires);

    qDebug() << "Outlook access token refreshed successfully, expires in" << seconds << "seconds";
    return true;
}

QString OutlookSynchronizer::getDeltaLink(const QString &folderId) const
{
    // A folder with no stored link gives an empty string, and the lookup adds no entry.
    return deltaLinks.value(folderId);
}

void OutlookSynchronizer::setDeltaLink(const QString &folderId, const QString &deltaLink)
{
    deltaLinks.insert(folderId, deltaLink);
}

MailItem OutlookSynchronizer::parseMailItemFromGraph(const QJsonObject &) const
{
    return MailItem();
}

Folder OutlookSynchronizer::parseFolderFromGraph(const QJsonObject &) const
{
    return Folder();
}

void OutlookSynchronizer::onGraphReplyFinished(QNetworkReply *reply)
{
    // refreshAccessToken reads and releases its own reply. Requests without the attribute read as
    // 0, which differs from the mark of 1.
    if (reply->request().attribute(QNetworkRequest::User).toInt() == TOKEN_REFRESH_MARK)
        return;
    const QString error = readApiReply(reply, QStringLiteral("Graph API"));
    if (!error.isEmpty())
        emit errorOccurred(error);
}

void OutlookSynchronizer::onDeltaLinkTimer()
{
    qDebug() << "Delta link timer fired - checking for changes";
    // Spans the whole loop, so a refresh failure noted for one folder closes the gate for those
    // after it instead of costing a new attempt for each.
    const Run run(this);
    const QList<Folder> folders = getFolders();
    for (const Folder &folder : folders)
        syncFolder(folder);
}
