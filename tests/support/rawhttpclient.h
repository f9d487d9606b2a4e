#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpSocket>

// A plain TCP client for talking to a listener byte by byte: what a browser or any local
// process could send, and everything that comes back until the other side closes.
class RawHttpClient : public QObject
{
    Q_OBJECT

public:
    explicit RawHttpClient(QObject *parent = nullptr);

    bool connectTo(quint16 port, int timeoutMs = 5000);
    bool connectTo(const QHostAddress &host, quint16 port, int timeoutMs = 5000);
    void send(const QByteArray &bytes);
    // Runs the event loop until the peer closes the connection.
    bool waitClosed(int timeoutMs = 5000);
    // Runs the event loop for up to timeoutMs; true when anything arrived or the peer closed.
    bool waitAnything(int timeoutMs);

    bool isClosed() const { return m_closed; }
    const QByteArray &received() const { return m_received; }
    QByteArray statusLine() const;
    QByteArray header(const QByteArray &name) const;
    QByteArray body() const;

    // A port that was free a moment ago on both loopback addresses, for code that needs a
    // fixed port number.
    static quint16 freePort();
    // Whether this machine has the IPv6 loopback address.
    static bool hasIpv6Loopback();

    // Connects, sends the chunks one after another and waits for the close.
    static QByteArray exchange(quint16 port, const QByteArray &request, int timeoutMs = 5000);

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_closed = false;
};
