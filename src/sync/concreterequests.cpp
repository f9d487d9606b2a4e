/*
 * Builds Gmail and Microsoft Graph message calls as request objects. Each constructor sets the
 * account, the type and GET, then ends with either a finished URL or a refusal. Ids are checked
 * before they go into a path, and a Graph next link, once its host and port match the
 * configuration, is used whole instead of a built URL. A constructor cannot return a failure, so a
 * refused request has an empty URL and an error string for the caller to look at before sending.
 */
#include "sync/concreterequests.h"

#include "auth/providerconfig.h"
#include "sync/requesturl.h"

#include <QUrlQuery>

namespace {

const QString GMAIL_MESSAGES_PATH = QStringLiteral("/gmail/v1/users/me/messages");
// Filled by a single arg() call. A second call on the result would take an encoded "%20" from the
// id for a place marker.
const QString GRAPH_FOLDER_MESSAGES_PATH = QStringLiteral("/v1.0/me/mailFolders/%1/messages");
const QString GRAPH_MESSAGE_PATH = QStringLiteral("/v1.0/me/messages/%1");

QString queryValue(const QString &value, const QByteArray &keepAsIs = QByteArray())
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value, keepAsIs));
}

// `encodedPath` is already percent-encoded; a path in the configured base URL comes first.
QUrl apiUrl(ProviderConfig::Key baseKey, const QString &encodedPath)
{
    QUrl url = ProviderConfig::instance().url(baseKey);
    QString basePath = url.path(QUrl::FullyEncoded);
    // The appended path brings its own leading slash: a base path "/proxy/" is cut to "/proxy",
    // and a bare "/" to nothing.
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    // StrictMode keeps the percent escapes as given; the default mode would encode their "%" again
    // and turn "%2F" into "%252F".
    url.setPath(basePath + encodedPath, QUrl::StrictMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

int effectivePort(const QUrl &url)
{
    // Makes an implied port comparable with a written one: https without a port and https with
    // ":443" both give 443.
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

bool isOnGraphHost(const QUrl &link)
{
    const QUrl graph = ProviderConfig::instance().url(ProviderConfig::Key::GraphApiBaseUrl);
    return ProviderConfig::isAcceptableEndpoint(link)
        && link.host().compare(graph.host(), Qt::CaseInsensitive) == 0
        && effectivePort(link) == effectivePort(graph);
}

void refuse(Request *request, const QString &error)
{
    request->setUrl(QUrl());
    request->setErrorString(error);
}

} // namespace

GmailListMessagesRequest::GmailListMessagesRequest(const QString &accountId, const QString &label,
                                                   const QString &pageToken)
    : Request(nullptr)
{
    setAccountId(accountId);
    setType(RequestType::Gmail);
    setMethod(Request::Get);
    QUrl url = apiUrl(ProviderConfig::Key::GmailApiBaseUrl, GMAIL_MESSAGES_PATH);
    // A label "A+B" becomes "in:a%2Bb": lowered, with the colon kept as is.
    QUrlQuery query;
    // QUrlQuery leaves "+" and "%" as they are; encoding first keeps them literal.
    query.addQueryItem(QStringLiteral("q"),
                       queryValue(QStringLiteral("in:") + label.toLower(), ":"));
    if (!pageToken.isEmpty())
        query.addQueryItem(QStringLiteral("pageToken"), queryValue(pageToken));
    url.setQuery(query);
    setUrl(url);
}

GmailGetMessageRequest::GmailGetMessageRequest(const QString &accountId, const QString &messageId)
    : Request(nullptr)
{
    setAccountId(accountId);
    setType(RequestType::Gmail);
    setMethod(Request::Get);
    if (!RequestUrl::isSafeSegment(messageId)) {
        refuse(this, QStringLiteral("Invalid message id"));
        return;
    }
    setUrl(apiUrl(ProviderConfig::Key::GmailApiBaseUrl,
                  GMAIL_MESSAGES_PATH + QLatin1Char('/') + RequestUrl::segment(messageId)));
}

GraphListMessagesRequest::GraphListMessagesRequest(const QString &accountId,
                                                   const QString &folderId,
                                                   const QString &nextLink)
    : Request(nullptr)
{
    setAccountId(accountId);
    setType(RequestType::Graph);
    setMethod(Request::Get);
    if (!nextLink.isEmpty()) {
        // The link already names the folder and the position in the list, so folderId is neither
        // checked nor used on this path.
        const QUrl link(nextLink, QUrl::TolerantMode);
        if (!isOnGraphHost(link)) {
            refuse(this, QStringLiteral("Refused next link: not on the configured Graph host"));
            return;
        }
        setUrl(link);
        return;
    }
    if (!RequestUrl::isSafeSegment(folderId)) {
        refuse(this, QStringLiteral("Invalid folder id"));
        return;
    }
    setUrl(apiUrl(ProviderConfig::Key::GraphApiBaseUrl,
                  GRAPH_FOLDER_MESSAGES_PATH.arg(RequestUrl::segment(folderId))));
}

GraphGetMessageRequest::GraphGetMessageRequest(const QString &accountId, const QString &messageId)
    : Request(nullptr)
{
    setAccountId(accountId);
    setType(RequestType::Graph);
    setMethod(Request::Get);
    if (!RequestUrl::isSafeSegment(messageId)) {
        refuse(this, QStringLiteral("Invalid message id"));
        return;
    }
    setUrl(apiUrl(ProviderConfig::Key::GraphApiBaseUrl,
                  GRAPH_MESSAGE_PATH.arg(RequestUrl::segment(messageId))));
}
