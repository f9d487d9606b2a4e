/*
 * Serves a very small HTTP endpoint that waits for one OAuth redirect. Two listeners feed the same
 * slots, and each connection gets an entry in the client list with its own buffer and idle timer.
 * Once a header block is complete, judgeRequest() picks the answer page and then emits either the
 * code or an error. Receivers may call stop() from inside those signals, so sockets are released
 * with deleteLater() and no client entry is used after an emit.
 */
#include "auth/oauthcallbackserver.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

const QString LOOPBACK_HOST = QStringLiteral("localhost");

QString pageStyle()
{
    return QStringLiteral(
        "body { font-family: -apple-system, 'Segoe UI', sans-serif; display: flex;"
        " justify-content: center; align-items: center; height: 100vh; margin: 0;"
        " background: #f5f5f7; color: #333; }\n"
        ".card { background: white; padding: 40px; border-radius: 12px;"
        " box-shadow: 0 2px 10px rgba(0,0,0,0.1); text-align: center; }\n"
        "h1 { font-size: 20px; margin: 10px 0; }\n");
}

QString valueOf(const QUrlQuery &query, const QString &key)
{
    // Fully decoded: a code such as "4%2F0A" must reach the token endpoint as "4/0A".
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

// The request line as it may be logged: every query left out, so no code or state shows.
QString loggableRequestLine(const QString &line)
{
    // "GET /callback?code=abc HTTP/1.1" becomes "GET /callback HTTP/1.1". Each field is cut, not
    // just the second, so a malformed line with extra blanks hides its queries too; the length
    // limit keeps a huge line out of the log.
    QStringList fields = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    for (QString &field : fields) {
        const qsizetype question = field.indexOf(QLatin1Char('?'));
        if (question >= 0)
            field.truncate(question);
    }
    return fields.join(QLatin1Char(' ')).left(200);
}

} // namespace

OAuthCallbackServer::OAuthCallbackServer(quint16 port, QObject *parent)
    : QObject(parent)
    , server(new QTcpServer(this))
    , server6(new QTcpServer(this))
    , port(port)
{
    // Both listeners share one slot, which finds out through sender() which of them has the
    // connection.
    connect(server, &QTcpServer::newConnection, this, &OAuthCallbackServer::onNewConnection);
    connect(server6, &QTcpServer::newConnection, this, &OAuthCallbackServer::onNewConnection);
}

OAuthCallbackServer::~OAuthCallbackServer()
{
    stop();
}

QString OAuthCallbackServer::stateMismatchMessage()
{
    // Shared with the authenticators, so a mismatch reads the same whichever side notices it.
    return QStringLiteral("State does not match this sign-in attempt");
}

bool OAuthCallbackServer::isListening() const
{
    // The IPv4 listener alone decides, because the IPv6 one may be missing on a machine without
    // that loopback.
    return server->isListening();
}

QString OAuthCallbackServer::redirectUri() const
{
    const quint16 inUse = server->isListening() ? server->serverPort() : port;
    return QStringLiteral("http://") + LOOPBACK_HOST + QLatin1Char(':') + QString::number(inUse)
        + QStringLiteral("/callback");
}

bool OAuthCallbackServer::start()
{
    // A second start keeps the listener and its port, so a redirect URI already handed out stays
    // valid.
    if (server->isListening()) {
        qDebug() << "[OAuthCallbackServer] Already listening on port" << server->serverPort();
        return true;
    }
    QString error;
    if (!listenOnLoopback(&error)) {
        const QString message = QStringLiteral("Failed to listen on port %1: %2").arg(port).arg(error);
        qWarning() << "[OAuthCallbackServer]" << message;
        emit errorOccurred(message);
        return false;
    }
    qDebug() << "[OAuthCallbackServer] Listening on" << redirectUri();
    return true;
}

// Both addresses or neither: a port held by another program on either one fails the start.
bool OAuthCallbackServer::listenOnLoopback(QString *error)
{
    // Port 0 lets the IPv4 side pick; another program may hold that port on [::1] already.
    const int attempts = port == 0 ? 5 : 1;
    // With port 0, IPv4 may get 50123 while [::1]:50123 is taken; the IPv4 side is then closed and
    // the next round picks again, up to five times. A fixed port has one round, as trying again
    // would meet the same conflict. An IPv4 failure ends the loop at once.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!server->listen(QHostAddress::LocalHost, port)) {
            *error = server->errorString();
            return false;
        }
        if (server6->listen(QHostAddress::LocalHostIPv6, server->serverPort()))
            return true;
        const QAbstractSocket::SocketError failure = server6->serverError();
        // These errors say that the machine has no usable [::1], so IPv4 alone is enough. Other
        // errors, such as a port in use, fall through and give the IPv4 port back.
        if (failure == QAbstractSocket::SocketAddressNotAvailableError
            || failure == QAbstractSocket::UnsupportedSocketOperationError) {
            qDebug() << "[OAuthCallbackServer] No IPv6 loopback, listening on 127.0.0.1 only";
            return true;
        }
        *error = server6->errorString();
        server->close();
    }
    return false;
}

void OAuthCallbackServer::stop()
{
    // May run while onReadyRead() is still working on one of these sockets, since a receiver of
    // codeReceived can stop the server. dropClient() therefore only schedules the deletion.
    dropAllClients();
    server6->close();
    if (server->isListening()) {
        server->close();
        qDebug() << "[OAuthCallbackServer] Stopped";
    }
}

OAuthCallbackServer::Client *OAuthCallbackServer::clientFor(QTcpSocket *socket)
{
    // The result points into the list and holds only until an entry is added or removed. A socket
    // that was already dropped gives null.
    for (Client &client : clients) {
        if (client.socket == socket)
            return &client;
    }
    return nullptr;
}

// Forgets the connection first, so a dropped socket never reaches our slots again, even
// when it reports its disconnection at once.
void OAuthCallbackServer::dropClient(QTcpSocket *socket)
{
    for (qsizetype i = 0; i < clients.size(); ++i) {
        if (clients[i].socket != socket)
            continue;
        const Client client = clients.takeAt(i);
        client.idleTimer->stop();
        disconnect(socket, nullptr, this, nullptr);
        socket->disconnectFromHost();
        socket->deleteLater();
        return;
    }
}

void OAuthCallbackServer::dropAllClients()
{
    // Each round removes the first entry, so the loop ends; an index would skip entries as the
    // list shrinks.
    while (!clients.isEmpty())
        dropClient(clients.first().socket);
}

void OAuthCallbackServer::onNewConnection()
{
    auto *listener = qobject_cast<QTcpServer *>(sender());
    if (!listener)
        return;
    // Takes everything that is waiting, as several connections may have queued up by the time the
    // slot runs.
    while (listener->hasPendingConnections()) {
        QTcpSocket *socket = listener->nextPendingConnection();
        if (!socket)
            return;
        // The oldest connection has had the longest to send its request; a browser sends
        // the real one at once.
        if (clients.size() >= MaxConnections)
            dropClient(clients.first().socket);

        Client client;
        client.socket = socket;
        // The timer is a child of the socket and is freed with it, so removing a client only has
        // to stop it.
        client.idleTimer = new QTimer(socket);
        client.idleTimer->setSingleShot(true);
        client.idleTimer->setInterval(IdleTimeoutMs);
        connect(client.idleTimer, &QTimer::timeout, this, [this, socket] { dropClient(socket); });
        socket->setReadBufferSize(MaxRequestBytes);
        // Listed before its signals are connected, because the slots ignore a socket they can't
        // find in the list.
        clients.append(client);

        connect(socket, &QTcpSocket::readyRead, this, &OAuthCallbackServer::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &OAuthCallbackServer::onClientDisconnected);
        client.idleTimer->start();
        qDebug() << "[OAuthCallbackServer] New connection from" << socket->peerAddress().toString();
    }
}

void OAuthCallbackServer::onClientDisconnected()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    for (qsizetype i = 0; i < clients.size(); ++i) {
        if (clients[i].socket == socket) {
            // The timer must stop here: the socket lives on until the event loop deletes it, and a
            // timeout has no more work to do.
            clients.takeAt(i).idleTimer->stop();
            socket->deleteLater();
            return;
        }
    }
}

void OAuthCallbackServer::onReadyRead()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    Client *client = clientFor(socket);
    if (!client)
        return;
    if (client->answered) {
        socket->readAll(); // one answer per connection; the rest is not looked at
        return;
    }
    client->buffer += socket->readAll();
    // Each piece of data restarts the wait, so the limit is on silence and not on the whole
    // request. The timer keeps running after the answer and closes a connection that the browser
    // leaves open.
    client->idleTimer->start();

    const qsizetype headerEnd = client->buffer.indexOf("\r\n\r\n");
    // The 4 counts the blank line itself, so with a limit of 16384 the headers may end at offset
    // 16380 at the latest.
    if (headerEnd >= 0 && headerEnd + 4 <= MaxRequestBytes) {
        // Copied out before judging, since a receiver of the signals may stop the server and
        // remove the entry that client points to.
        const QByteArray headerBlock = client->buffer.left(headerEnd);
        client->buffer.clear();
        judgeRequest(socket, headerBlock);
        return;
    }
    // Also catches an end that was found too late: 10000 bytes kept from before plus a full read
    // of 16384 can put it past the limit.
    if (headerEnd >= 0 || client->buffer.size() >= MaxRequestBytes) {
        client->buffer.clear();
        qWarning() << "[OAuthCallbackServer] Request too large";
        sendErrorResponse(socket, QStringLiteral("Bad Request"), QStringLiteral("Request too large"));
    }
}

void OAuthCallbackServer::judgeRequest(QTcpSocket *socket, const QByteArray &headerBlock)
{
    const QString text = QString::fromUtf8(headerBlock);
    const QString requestLine = text.section(QStringLiteral("\r\n"), 0, 0);
    qDebug() << "[OAuthCallbackServer] Received request:" << loggableRequestLine(requestLine);

    const QStringList fields = requestLine.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    // A malformed request gets a page but no signal, so stray traffic of this kind does not end
    // the sign-in.
    if (fields.size() < 2) {
        sendErrorResponse(socket, QStringLiteral("Bad Request"), QStringLiteral("Invalid request line"));
        return;
    }

    // The request holds just a path and query, such as "/callback?code=abc", so a scheme and host
    // go in front to make it a full URL.
    const QUrl url(QStringLiteral("http://") + LOOPBACK_HOST + fields.at(1), QUrl::TolerantMode);
    const QUrlQuery query(url);

    const QString error = valueOf(query, QStringLiteral("error"));
    if (!error.isEmpty()) {
        const QString description = valueOf(query, QStringLiteral("error_description"));
        qWarning() << "[OAuthCallbackServer] OAuth error:" << error << description;
        // The texts come from the request and are escaped before they enter the page. Passing both
        // to one arg() call keeps a "%2" inside the first from being replaced by the second.
        sendErrorResponse(socket, QStringLiteral("Authorization Failed"),
                          QStringLiteral("Error: %1<br>%2")
                              .arg(error.toHtmlEscaped(), description.toHtmlEscaped()));
        emit errorOccurred(error + QStringLiteral(": ") + description);
        return;
    }

    const QString code = valueOf(query, QStringLiteral("code"));
    if (code.isEmpty()) {
        sendErrorResponse(socket, QStringLiteral("Bad Request"),
                          QStringLiteral("No authorization code received"));
        emit errorOccurred(QStringLiteral("No authorization code in callback"));
        return;
    }

    const QString state = valueOf(query, QStringLiteral("state"));
    if (!expectedState.isEmpty() && state != expectedState) {
        qWarning() << "[OAuthCallbackServer] Callback state does not match the sign-in attempt";
        sendErrorResponse(socket, QStringLiteral("Authorization Failed"),
                          QStringLiteral("This response does not belong to the current sign-in."));
        emit errorOccurred(stateMismatchMessage());
        return;
    }

    qDebug() << "[OAuthCallbackServer] Authorization code received (length:" << code.length() << ")";
    // The page goes out before the signal, because the receiver may stop the server and with it
    // this connection.
    sendSuccessResponse(socket);
    emit codeReceived(code, state);
}

void OAuthCallbackServer::sendSuccessResponse(QTcpSocket *socket)
{
    const QString page = QStringLiteral(
        "<!DOCTYPE html>\n<html>\n<head>\n<title>Authentication Complete</title>\n<style>\n")
        + pageStyle()
        + QStringLiteral(
            ".check { font-size: 48px; color: #34c759; }\n"
            "p { color: #666; font-size: 14px; }\n"
            "</style>\n</head>\n<body>\n<div class=\"card\">\n"
            "<div class=\"check\">&#10003;</div>\n"
            "<h1>Authentication Complete</h1>\n"
            "<p>You have been successfully authenticated.<br>You can close this window now.</p>\n"
            "</div>\n<script>window.close();</script>\n</body>\n</html>\n");
    sendResponse(socket, "HTTP/1.1 200 OK", page);
}

void OAuthCallbackServer::sendErrorResponse(QTcpSocket *socket, const QString &title,
                                            const QString &message)
{
    // Title and message go into the HTML as they are, so callers have to escape whatever came from
    // the request.
    const QString page = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<title>") + title
        + QStringLiteral("</title>\n<style>\n") + pageStyle()
        + QStringLiteral(".err { font-size: 48px; color: #ff3b30; }\n"
                         "p { color: #888; font-size: 13px; }\n"
                         "</style>\n</head>\n<body>\n<div class=\"card\">\n"
                         "<div class=\"err\">&#10007;</div>\n<h1>")
        + title + QStringLiteral("</h1>\n<p>") + message
        + QStringLiteral("</p>\n</div>\n</body>\n</html>\n");
    sendResponse(socket, "HTTP/1.1 400 Bad Request", page);
}

void OAuthCallbackServer::sendResponse(QTcpSocket *socket, const QByteArray &statusLine,
                                       const QString &page)
{
    // Marked before writing, so further data on this connection is read and thrown away. The
    // pointer is not kept, as closing the socket below may remove the entry.
    if (Client *client = clientFor(socket))
        client->answered = true;
    const QByteArray body = page.toUtf8();
    QByteArray response = statusLine + "\r\n";
    response += "Content-Type: text/html; charset=utf-8\r\n";
    // Counts the UTF-8 bytes, not the characters of the page; the two differ as soon as a message
    // holds a non-ASCII letter.
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += body;
    socket->write(response);
    socket->flush();
    // Closes only after the bytes still waiting have been written, so the page isn't cut off.
    socket->disconnectFromHost();
}
