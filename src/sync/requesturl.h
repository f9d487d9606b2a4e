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

    // Whether an id may stand as one path segment at all. Empty text, "." and ".." collapse
    // into a neighbouring path once the URL is normalised, and "/", "?" or "#" change the
    // resource on servers that decode before routing; callers refuse such ids outright.
    static bool isSafeSegment(const QString &text);

    // `base` with `encodedPath` (already built from segment()) appended to its own path,
    // and the query items in order, each value fully encoded.
    static QUrl build(const QUrl &base, const QString &encodedPath, const Query &query = {});
};
