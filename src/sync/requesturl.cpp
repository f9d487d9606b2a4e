/*
 * Joins a configured base URL, an already encoded path and query items into one URL, with helpers
 * that encode an id as a path segment and tell which ids are unfit to be one.
 */
#include "sync/requesturl.h"

#include <QUrlQuery>

// "a/b+c" becomes "a%2Fb%2Bc", but "." and ".." come out unchanged, so encoding does not replace
// isSafeSegment().
QString RequestUrl::segment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

bool RequestUrl::isSafeSegment(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return false;
    for (const QChar c : text) {
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#'))
            return false;
    }
    return true;
}

QUrl RequestUrl::build(const QUrl &base, const QString &encodedPath, const Query &query)
{
    QUrl url = base;
    QString path = base.path(QUrl::FullyEncoded);
    // A base path of "/v1/" is cut to "/v1", so encodedPath must bring its own leading slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // TolerantMode keeps the escapes already present; DecodedMode would turn "%2F" into "%252F".
    url.setPath(path + encodedPath, QUrl::TolerantMode);
    url.setFragment(QString());
    if (query.isEmpty()) {
        // A null query also removes one that came with the base.
        url.setQuery(QString());
        return url;
    }
    // QUrlQuery leaves "+" and "%" as they are; encoding the value first keeps both literal.
    QUrlQuery items;
    for (const auto &item : query)
        items.addQueryItem(item.first, QString::fromLatin1(QUrl::toPercentEncoding(item.second)));
    url.setQuery(items);
    return url;
}
