#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

class QTcpSocket;

// An HTTP/1.1 server on 127.0.0.1 inside the test process. It records every request and
// answers from a queue of scripted replies (the last one repeats), or not at all.
class FakeHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target;                  // path and query, as sent
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QString path() const;
        QUrlQuery query() const;
        // The body read as an application/x-www-form-urlencoded form ("+" is a blank).
        QMap<QString, QString> form() const;
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };

    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMs = 0;
        bool silent = false; // never answer
        bool closeWithoutAnswer = false; // hang up once the request is read
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray raw; // when set, sent as it stands in place of the built response
        // When set, sent again every trickleIntervalMs after the response, until the peer leaves.
        QByteArray trickle;
        int trickleIntervalMs = 0;
        bool closeAfterAnswer = false; // hang up once the reply is written
    };

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    quint16 port() const { return m_server.serverPort(); }
    QUrl url(const QString &path = QString()) const;

    void reply(int status, const QByteArray &body, const QByteArray &contentType = "application/json");
    void reply(const Reply &reply);
    void replySilently();
    void replyByClosing();
    void clearReplies() { m_replies.clear(); }

    const QList<Request> &requests() const { return m_requests; }
    // Bytes of replies the sockets have written so far.
    qint64 bytesSent() const { return m_bytesSent; }

signals:
    void requestReceived();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Reply &reply);

    QTcpServer m_server;
    QList<Reply> m_replies;
    QList<Request> m_requests;
    QMap<QTcpSocket *, QByteArray> m_buffers;
    qint64 m_bytesSent = 0;
};

Q_DECLARE_METATYPE(FakeHttpServer::Reply)
