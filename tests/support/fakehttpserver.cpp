/*
 * Plays a scripted HTTP server on the local machine for client tests. Replies are queued in
 * advance; each connection's bytes gather in a buffer of its own until a whole request is there,
 * which is then recorded, announced and matched with the next reply. The queue is shared by all
 * connections, so replies go out in the order in which requests are completed. The last reply
 * stays in the queue and serves every further request.
 */
#include "support/fakehttpserver.h"

#include <QTcpSocket>
#include <QTimer>

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
{
    // Port 0 lets the system pick a free port, which url() then puts into its addresses.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

// The connections die with m_server, after the members their handlers use are gone.
FakeHttpServer::~FakeHttpServer()
{
    // Accepted sockets are children of the server, which is how they are found here.
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
        socket->disconnect(this);
}

QUrl FakeHttpServer::url(const QString &path) const
{
    QUrl u;
    u.setScheme(QStringLiteral("http"));
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(port());
    u.setPath(path);
    return u;
}

void FakeHttpServer::reply(int status, const QByteArray &body, const QByteArray &contentType)
{
    Reply r;
    r.status = status;
    r.body = body;
    r.contentType = contentType;
    m_replies.append(r);
}

void FakeHttpServer::reply(const Reply &reply)
{
    m_replies.append(reply);
}

void FakeHttpServer::replySilently()
{
    Reply r;
    r.silent = true;
    m_replies.append(r);
}

void FakeHttpServer::replyByClosing()
{
    Reply r;
    r.closeWithoutAnswer = true;
    m_replies.append(r);
}

void FakeHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Counts everything written to the sockets, headers included.
        connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) { m_bytesSent += bytes; });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read may hold several requests or only part of one, so the loop runs until the buffer
    // has no complete request left.
    for (;;) {
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        const int length = request.headers.value("content-length").toInt();
        // With the header end at 60 and a length of 5, it takes 69 bytes; until then nothing is
        // removed or recorded. A missing length counts as 0.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, headerEnd + 4 + length);

        Reply scripted;
        if (m_replies.isEmpty()) {
            scripted.status = 404;
            scripted.body = "{}";
        } else {
            scripted = m_replies.first();
        }
        // With A and B queued, three requests get A, B and B.
        if (m_replies.size() > 1)
            m_replies.removeFirst();
        m_requests.append(request);
        // The reply is already chosen here, so one queued by a connected slot serves later
        // requests.
        emit requestReceived();
        if (scripted.silent)
            continue;
        if (scripted.closeWithoutAnswer) {
            socket->disconnectFromHost();
            // Closing can emit disconnected at once, which removes the buffer this loop refers to,
            // so it must end here.
            return;
        }
        if (scripted.delayMs > 0) {
            // With the socket as context, the answer is dropped if the socket is deleted first.
            QTimer::singleShot(scripted.delayMs, socket, [this, socket, scripted] { answer(socket, scripted); });
        } else {
            answer(socket, scripted);
        }
    }
}

void FakeHttpServer::answer(QTcpSocket *socket, const Reply &reply)
{
    // A raw reply replaces the status line, headers and body, but closing and trickling still
    // apply.
    if (!reply.raw.isEmpty()) {
        socket->write(reply.raw);
    } else {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        for (const auto &header : reply.headers)
            out += header.first + ": " + header.second + "\r\n";
        out += "Connection: keep-alive\r\n\r\n";
        out += reply.body;
        socket->write(out);
    }
    if (reply.closeAfterAnswer) {
        // Pending bytes are still sent before the connection closes.
        socket->disconnectFromHost();
        return;
    }
    if (reply.trickle.isEmpty())
        return;
    // The socket owns the timer, so trickling ends with it.
    auto *timer = new QTimer(socket);
    timer->setInterval(reply.trickleIntervalMs);
    connect(timer, &QTimer::timeout, socket, [socket, bytes = reply.trickle] {
        // Only as fast as the peer reads, so what was sent is what it took in.
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < bytes.size())
            socket->write(bytes);
    });
    timer->start();
}

QString FakeHttpServer::Request::path() const
{
    // The made-up host turns the bare target into a full URL that QUrl can split.
    return QUrl::fromEncoded("http://x" + target).path();
}

QUrlQuery FakeHttpServer::Request::query() const
{
    return QUrlQuery(QUrl::fromEncoded("http://x" + target));
}

QMap<QString, QString> FakeHttpServer::Request::form() const
{
    QMap<QString, QString> fields;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const int eq = pair.indexOf('=');
        QByteArray key = eq < 0 ? pair : pair.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Plus signs must become spaces before percent decoding, so "a%2Bb+c" gives "a+b c".
        key.replace('+', ' ');
        value.replace('+', ' ');
        // A repeated key keeps its last value, and a key without "=" gets an empty one.
        fields.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return fields;
}
