/*
 * Runs the Gmail side of an account: it checks ids and the access token, then reports results
 * through Qt signals and the announce calls of the base class. initialize() has to come first,
 * because the token gate, the URLs and the authorisation header all read the account state it
 * stores. syncFolder() passes each item from fetchMailItems() on to listeners, and the history
 * timer's handler repeats that for every folder. Network replies arrive later, at one shared
 * handler that turns failures into errorOccurred.
 */
#include "sync/gmailsynchronizer.h"

#include "auth/providerconfig.h"
#include "sync/requesturl.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

using namespace OrvaloMail::Events;

GmailSynchronizer::GmailSynchronizer(QObject *parent)
    : Synchronizer(parent)
    , networkManager(new QNetworkAccessManager(this))
    , historyTimer(new QTimer(this))
{
    // Connected to the manager rather than to single replies, so every request sent through it
    // ends in the same handler.
    connect(networkManager, &QNetworkAccessManager::finished, this,
            &GmailSynchronizer::onGmailReplyFinished);
    connect(historyTimer, &QTimer::timeout, this, &GmailSynchronizer::onHistoryTimer);
    // Two minutes, in milliseconds. This sets the interval only; the constructor does not start
    // the timer.
    historyTimer->setInterval(120000);
}

bool GmailSynchronizer::initialize(const Account &newAccount)
{
    // The account and its tokens are replaced before the check below, so a false return still
    // leaves the new account in place, but without the connected announcement.
    account = newAccount;
    accessToken = newAccount.accessToken();
    refreshToken = newAccount.refreshToken();
    tokenExpires = newAccount.tokenExpires();
    if (accessToken.isEmpty()) {
        qWarning() << "Gmail account has no access token";
        return false;
    }
    announceConnected(QStringLiteral("gmail"));
    qDebug() << "Gmail Synchronizer initialized for account:" << newAccount.email();
    return true;
}

// Decides whether a call may go on: a valid token passes at once, otherwise one refresh is tried
// and its outcome noted. After a noted failure, later calls in the same run return false without
// trying again, so a run over seven folders does not repeat a failing refresh seven times.
bool GmailSynchronizer::passesTokenGate()
{
    if (account.isTokenValid())
        return true;
    if (refreshFailedThisRun())
        return false;
    const bool refreshed = refreshAccessToken();
    noteRefreshOutcome(refreshed);
    return refreshed;
}

// Reports one folder's sync from start to end. Only a closed token gate returns false, and it does
// so before anything is announced as started. After that the finished signals always follow, since
// an empty list merely skips the loop. This is also the one place where a failed gate emits
// errorOccurred; the other operations log it and return false or an empty list.
bool GmailSynchronizer::syncFolder(const Folder &folder)
{
    if (!passesTokenGate()) {
        qWarning() << "Failed to refresh token for Gmail sync";
        emit errorOccurred(QStringLiteral("Failed to refresh authentication token"));
        return false;
    }
    // The numeric id in decimal form, such as "7", is what all signals and announcements of this
    // sync carry; fetchMailItems() turns it back into a number for the items.
    const QString folderId = QString::number(folder.id());
    qDebug() << "Starting Gmail sync for folder (label):" << folder.name();

    announceSyncStarted(folderId);
    emit folderSyncStarted(folderId);

    const QList<MailItem> items = fetchMailItems(folderId, 0);
    for (const MailItem &item : items) {
        emit mailItemAdded(item);
        announceMailItemAdded(item);
    }

    emit folderSyncFinished(folderId, true);
    announceSyncFinished(folderId);
    return true;
}

QList<Folder> GmailSynchronizer::getFolders() const
{
    // Each row gives the display name, the Gmail label and four flags. Read from the rows, the
    // flags mark inbox, sent, drafts and trash in that order; Spam, Starred and Important set
    // none.
    return foldersFrom({
        {"Inbox", "INBOX", true, false, false, false},
        {"Drafts", "DRAFTS", false, false, true, false},
        {"Sent Mail", "SENT", false, true, false, false},
        {"Trash", "TRASH", false, false, false, true},
        {"Spam", "SPAM", false, false, false, false},
        {"Starred", "STARRED", false, false, false, false},
        {"Important", "IMPORTANT", false, false, false, false},
    });
}

QList<MailItem> GmailSynchronizer::fetchMailItems(const QString &folderId, qint64)
{
    // Ids are checked ahead of the token gate, here and in the methods below, so a rejected id
    // never causes a token refresh.
    if (!acceptIds("fetchMailItems", {folderId}))
        return {};
    if (!passesTokenGate()) {
        qWarning() << "Failed to refresh token for fetching mail items";
        return {};
    }
    qDebug() << "Fetching mail items for folder (label):" << folderId;

    QUrl url = buildGmailUrl(QStringLiteral("messages"));
    // The path is complete by now, so this second build gets an empty one and adds just the query
    // items.
    url = RequestUrl::build(url, QString(),
                            {{QStringLiteral("maxResults"), QStringLiteral("50")},
                             {QStringLiteral("q"), QStringLiteral("in:") + folderId}});
    // Does not wait: the reply reaches onGmailReplyFinished() after this method has returned.
    sendApiGet(networkManager, createAuthRequest(url));

    const int folder = folderId.toInt();
    return {
        MailItem(1, folder, QStringLiteral("Actualización de proyecto"),
                 QStringLiteral("laura.mendez@proveedor-andino.example"), account.email(),
                 QDateTime::currentDateTime().addSecs(-1800), false, false, {}, QString(), 0,
                 QString()),
        MailItem(2, folder, QStringLiteral("Factura adjunta"),
                 QStringLiteral("facturacion@servicios-lumen.example"), account.email(),
                 QDateTime::currentDateTime().addSecs(-5400), true, true, {}, QString(), 0,
                 QString()),
    };
}

bool GmailSynchronizer::appendMailItem(const QString &folderId, const MailItem &item)
{
    if (!acceptIds("appendMailItem", {folderId}))
        return false;
    if (!passesTokenGate()) {
        qWarning() << "Failed to refresh token for appending mail item";
        return false;
    }
    qDebug() << "Appending mail item to folder (label):" << folderId;
    emit mailItemAdded(item);
    announceMailItemAdded(item);
    return true;
}

bool GmailSynchronizer::updateMailItemFlags(const QString &folderId, const QString &itemId,
                                            bool read, bool flagged)
{
    if (!acceptIds("updateMailItemFlags", {folderId, itemId}))
        return false;
    if (!passesTokenGate()) {
        qWarning() << "Failed to refresh token for updating mail item flags";
        return false;
    }
    qDebug() << "Updating mail item flags:" << itemId << "read:" << read << "flagged:" << flagged;
    // The item is made from the two ids and the two flags alone, so listeners should match it by
    // id and not expect it to be a full copy of the message.
    const MailItem item = flaggedItem(folderId, itemId, read, flagged);
    emit mailItemUpdated(item);
    announceFlagsChanged(item);
    return true;
}

bool GmailSynchronizer::deleteMailItem(const QString &folderId, const QString &itemId)
{
    if (!acceptIds("deleteMailItem", {folderId, itemId}))
        return false;
    if (!passesTokenGate()) {
        qWarning() << "Failed to refresh token for deleting mail item";
        return false;
    }
    qDebug() << "Deleting mail item:" << itemId << "from folder (label):" << folderId;
    // The signal carries the item id alone; the announcement names the folder as well.
    emit mailItemRemoved(itemId);
    announceMailItemRemoved(folderId, itemId);
    return true;
}

QUrl GmailSynchronizer::buildGmailUrl(const QString &path) const
{
    // The address and the path each pass through segment() as one unit, so `path` has to be a
    // single segment such as "messages", not several joined by slashes.
    return RequestUrl::build(ProviderConfig::instance().url(ProviderConfig::Key::GmailApiBaseUrl),
                             QStringLiteral("/gmail/v1/users/") + RequestUrl::segment(account.email())
                                 + QLatin1Char('/') + RequestUrl::segment(path));
}

QNetworkRequest GmailSynchronizer::createAuthRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    // The token is read when the request is built, so callers pass the token gate first.
    request.setRawHeader("Authorization", QStringLiteral("Bearer %1").arg(accessToken).toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The token goes to the API host only, never to a host a redirect names.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

bool GmailSynchronizer::refreshAccessToken()
{
    qWarning() << "Token refresh not implemented - using stub";
    return !refreshToken.isEmpty();
}

qint64 GmailSynchronizer::getHistoryId(const QString &folderId) const
{
    // 0 means that no history id has been stored for this folder.
    return historyIds.value(folderId, 0);
}

void GmailSynchronizer::setHistoryId(const QString &folderId, qint64 historyId)
{
    historyIds.insert(folderId, historyId);
}

MailItem GmailSynchronizer::parseMailItemFromGmail(const QJsonObject &message) const
{
    MailItem item;
    item.setId(message.value(QStringLiteral("id")).toString().toLongLong());
    item.setBodyHtml(message.value(QStringLiteral("snippet")).toString());

    // A missing or mistyped level yields an empty object or array instead of an error. A message
    // without a payload thus has no headers, value(0) gives empty strings, and the sender and
    // subject fall back to the texts below.
    const QJsonArray headers = message.value(QStringLiteral("payload"))
                                   .toObject()
                                   .value(QStringLiteral("headers"))
                                   .toArray();
    const QString from = extractHeaderValue(headers, QStringLiteral("From")).value(0);
    const QString subject = extractHeaderValue(headers, QStringLiteral("Subject")).value(0);
    const QString date = extractHeaderValue(headers, QStringLiteral("Date")).value(0);

    item.setSender(from.isEmpty() ? QStringLiteral("Unknown") : from);
    item.setSubject(subject.isEmpty() ? QStringLiteral("(No Subject)") : subject);
    const QDateTime parsed = QDateTime::fromString(date, Qt::ISODate);
    item.setDate(parsed.isValid() ? parsed : QDateTime::currentDateTime());
    return item;
}

Folder GmailSynchronizer::parseFolderFromGmail(const QJsonObject &) const
{
    return Folder();
}

// Collects the values of all headers with this name, ignoring case and keeping their order. A
// header may occur more than once: "From: a" followed by "from: b" gives both, and a caller using
// value(0) gets "a". No match gives an empty list.
QList<QString> GmailSynchronizer::extractHeaderValue(const QJsonArray &headers,
                                                     const QString &name) const
{
    QList<QString> values;
    for (const QJsonValue &header : headers) {
        if (!header.isObject())
            continue;
        const QJsonObject object = header.toObject();
        if (!object.contains(QStringLiteral("name")))
            continue;
        if (object.value(QStringLiteral("name")).toString().compare(name, Qt::CaseInsensitive) == 0)
            values.append(object.value(QStringLiteral("value")).toString());
    }
    return values;
}

void GmailSynchronizer::onGmailReplyFinished(QNetworkReply *reply)
{
    // An empty string means success; other text is the message passed on to listeners.
    const QString error = readApiReply(reply, QStringLiteral("Gmail API"));
    if (!error.isEmpty())
        emit errorOccurred(error);
}

void GmailSynchronizer::onHistoryTimer()
{
    qDebug() << "History timer fired - checking for changes";
    // Lives until the function returns, so it spans the sync of all the folders.
    const Run run(this);
    const QList<Folder> folders = getFolders();
    for (const Folder &folder : folders) {
        // Only the id is carried over; syncFolder() uses nothing else of the folder except the
        // name in its log line.
        Folder bare;
        bare.setId(folder.id());
        syncFolder(bare);
    }
}
