#include "sync/request.h"

Request::Request(QObject *parent)
    : QObject(parent)
{
}

Request::Request(Request::Method method, const QUrl &url, const QByteArray &body)
    : QObject(nullptr)
    , m_method(method)
    , m_url(url)
    , m_body(body)
{
}

void Request::setHeader(const QString &name, const QString &value)
{
    m_headers.insert(name, value);
}

QNetworkRequest Request::toNetworkRequest() const
{
    QNetworkRequest request(m_url);
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    return request;
}
