#pragma once

#include <QByteArray>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

// API family of a request.
enum class RequestType {
    Gmail = 0,
    Graph = 1,
    Unspecified = 3,
};

// One HTTP call: method, URL, headers, body, API family and the account it belongs to.
class Request : public QObject
{
    Q_OBJECT

public:
    // A fixed underlying type keeps a value outside the five well defined (it fails when sent).
    enum Method : int {
        Get = 0,
        Post = 1,
        Put = 2,
        Delete = 3,
        Patch = 4,
    };

    explicit Request(QObject *parent);
    Request(Request::Method method, const QUrl &url, const QByteArray &body);

    Request::Method method() const { return m_method; }
    void setMethod(Request::Method method) { m_method = method; }
    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url) { m_url = url; }
    QByteArray body() const { return m_body; }
    void setBody(const QByteArray &body) { m_body = body; }
    RequestType type() const { return m_type; }
    void setType(RequestType type) { m_type = type; }
    QString accountId() const { return m_accountId; }
    void setAccountId(const QString &accountId) { m_accountId = accountId; }

    // A name or value holding CR, LF or NUL could end the header early and add headers or a
    // body of its own: it is not stored, and the request fails instead of being sent.
    void setHeader(const QString &name, const QString &value);
    QMap<QString, QString> headers() const { return m_headers; }

    // Set when the request could not be built safely (an id or a link it must not use);
    // such a request is failed with this text instead of being sent.
    QString errorString() const { return m_errorString; }
    void setErrorString(const QString &errorString) { m_errorString = errorString; }

    QNetworkRequest toNetworkRequest() const;

private:
    Request::Method m_method = Request::Get;
    QUrl m_url;
    QMap<QString, QString> m_headers;
    QByteArray m_body;
    RequestType m_type = RequestType::Unspecified;
    QString m_accountId;
    QString m_errorString;
};
