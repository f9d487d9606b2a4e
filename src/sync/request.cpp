/*
 * Collects the data of one HTTP call and turns it into a QNetworkRequest; a header refused by
 * setHeader() leaves an error text that RequestProcessor checks before it converts and sends
 * anything.
 */
#include "sync/request.h"

#include <QDebug>

namespace {

bool breaksHeaderLine(const QString &text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return true;
    }
    return false;
}

} // namespace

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
    if (breaksHeaderLine(name) || breaksHeaderLine(value)) {
        // The name only: a value is often a credential.
        qWarning() << "[Request] Refused header with CR, LF or NUL:" << name;
        // QDebug::toString() quotes the name and escapes its control characters. A valid header
        // set later does not clear this text.
        m_errorString = QStringLiteral("Refused header %1: CR, LF or NUL in its name or value")
                            .arg(QDebug::toString(name));
        return;
    }
    m_headers.insert(name, value);
}

// Carries the URL and headers only; the sender passes method and body separately.
QNetworkRequest Request::toNetworkRequest() const
{
    QNetworkRequest request(m_url);
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    return request;
}
