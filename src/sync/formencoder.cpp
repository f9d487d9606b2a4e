/*
 * Joins the encoded pairs in list order; even an empty pair adds "=", so "&" is never missed.
 */
#include "sync/formencoder.h"

#include <QUrl>

QByteArray FormEncoder::encode(const QList<QPair<QString, QString>> &fields)
{
    QByteArray body;
    for (const auto &field : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(field.first) + '=' + QUrl::toPercentEncoding(field.second);
    }
    return body;
}
