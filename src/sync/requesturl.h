#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// Builds request URLs from a configured base. Text that comes from an account or a server
// enters only as an encoded path segment or query value, so characters like "/", "?", "#",
// "&" or "+" in it cannot change which resource is asked for.
class RequestUrl
{
public:
    RequestUrl() = delete;

    using Query = QList<QPair<QString, QString>>;

    // One path segment with every reserved character percent-encoded.
    static QString segment(const QString &text);

    // `base` with `encodedPath` (already built from segment()) appended to its own path,
    // and the query items in order, each value fully encoded.
    static QUrl build(const QUrl &base, const QString &encodedPath, const Query &query = {});
};
