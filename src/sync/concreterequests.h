#pragma once

#include "sync/request.h"

// The Gmail and Microsoft Graph message calls. Each request goes to the API base URL of
// the provider configuration; ids, labels and tokens are always percent-encoded, so no
// value can change the path or add query items. They set no header: callers add the
// authorisation themselves.

class GmailListMessagesRequest : public Request
{
public:
    GmailListMessagesRequest(const QString &accountId, const QString &label,
                             const QString &pageToken);
};

class GmailGetMessageRequest : public Request
{
public:
    GmailGetMessageRequest(const QString &accountId, const QString &messageId);
};

// A next link names a URL chosen by the server; it is followed only on the configured Graph
// host, so the caller's token never goes anywhere else.
class GraphListMessagesRequest : public Request
{
public:
    GraphListMessagesRequest(const QString &accountId, const QString &folderId,
                             const QString &nextLink);
};

class GraphGetMessageRequest : public Request
{
public:
    GraphGetMessageRequest(const QString &accountId, const QString &messageId);
};
