/*
 * Sends bytes unchanged and gathers the answer in one buffer through socket signals. The buffer
 * fills as events are handled, so a wait belongs between send() and reading the answer. The
 * accessors parse the buffer afresh on each call and also work on a partial answer.
 */
#include "support/rawhttpclient.h"

#include <QHostAddress>
#include <QTest>
#include <QTcpServer>

RawHttpClient::RawHttpClient(QObject *parent)
    : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_received += m_socket.readAll(); });
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] {
        // Takes the bytes that came with the close, unless the device is already shut.
        if (m_socket.isOpen())
            m_received += m_socket.readAll();
        m_closed = true;
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // A refused connection reports an error but no disconnect, and would otherwise leave
        // waitClosed() waiting for its full time.
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            m_closed = true;
    });
}

bool RawHttpClient::connectTo(quint16 port, int timeoutMs)
{
    return connectTo(QHostAddress(QHostAddress::LocalHost), port, timeoutMs);
}

bool RawHttpClient::connectTo(const QHostAddress &host, quint16 port, int timeoutMs)
{
    m_socket.connectToHost(host, port);
    return m_socket.waitForConnected(timeoutMs);
}

void RawHttpClient::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

bool RawHttpClient::waitClosed(int timeoutMs)
{
    return QTest::qWaitFor([this] { return m_closed; }, timeoutMs);
}

bool RawHttpClient::waitAnything(int timeoutMs)
{
    const qsizetype before = m_received.size();
    return QTest::qWaitFor([this, before] { return m_closed || m_received.size() != before; },
                           timeoutMs);
}

QByteArray RawHttpClient::statusLine() const
{
    const qsizetype end = m_received.indexOf("\r\n");
    return end < 0 ? m_received : m_received.left(end);
}

QByteArray RawHttpClient::header(const QByteArray &name) const
{
    const qsizetype headerEnd = m_received.indexOf("\r\n\r\n");
    // Before the blank line has arrived this yields one empty line, so no header is found.
    // Splitting at the line feed leaves a carriage return, which trimmed() removes.
    const QList<QByteArray> lines = m_received.left(qMax<qsizetype>(headerEnd, 0)).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().toLower() == name.toLower())
            return lines[i].mid(colon + 1).trimmed();
    }
    return QByteArray();
}

QByteArray RawHttpClient::body() const
{
    const qsizetype headerEnd = m_received.indexOf("\r\n\r\n");
    return headerEnd < 0 ? QByteArray() : m_received.mid(headerEnd + 4);
}

quint16 RawHttpClient::freePort()
{
    // The system picks an IPv4 port and the same number is then tried on IPv6. Both probes are
    // released on return, so another process can still take the port.
    const bool both = hasIpv6Loopback();
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        QTcpServer probe6;
        if (!both || probe6.listen(QHostAddress::LocalHostIPv6, probe.serverPort()))
            return probe.serverPort();
    }
    return 0;
}

bool RawHttpClient::hasIpv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

QByteArray RawHttpClient::exchange(quint16 port, const QByteArray &request, int timeoutMs)
{
    RawHttpClient client;
    if (!client.connectTo(port, timeoutMs))
        return QByteArray();
    client.send(request);
    // A peer that keeps the connection open costs the whole timeout, but what it sent is still
    // returned.
    client.waitClosed(timeoutMs);
    return client.received();
}
