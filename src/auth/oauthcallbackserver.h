#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QTimer;

// Receives the browser's redirect at the end of an OAuth sign-in on the loopback addresses
// (IPv4, and IPv6 where the machine has it). Browsers open spare connections beside the
// real one, so every connection is served on its own and gets exactly one answer (or is
// closed when it stays silent).
class OAuthCallbackServer : public QObject
{
    Q_OBJECT

public:
    // More than one request header block is never needed for a redirect.
    static constexpr int MaxRequestBytes = 16 * 1024;
    static constexpr int IdleTimeoutMs = 10 * 1000;
    static constexpr int MaxConnections = 16;

    // Port 0 picks a free port when listening; redirectUri() then names the port in use.
    OAuthCallbackServer(quint16 port, QObject *parent = nullptr);
    ~OAuthCallbackServer() override;

    bool start();
    void stop();
    bool isListening() const;
    QString redirectUri() const;

    // When set, a redirect whose state differs gets the error page instead of the success
    // page and is reported as errorOccurred(stateMismatchMessage()). Empty: no check.
    void setExpectedState(const QString &state) { expectedState = state; }
    static QString stateMismatchMessage();

signals:
    void codeReceived(const QString &code, const QString &state);
    void errorOccurred(const QString &errorMessage);

private slots:
    void onNewConnection();
    void onReadyRead();
    void onClientDisconnected();

private:
    struct Client
    {
        QTcpSocket *socket = nullptr;
        QTimer *idleTimer = nullptr;
        QByteArray buffer;
        bool answered = false;
    };

    void judgeRequest(QTcpSocket *socket, const QByteArray &headerBlock);
    void sendSuccessResponse(QTcpSocket *socket);
    void sendErrorResponse(QTcpSocket *socket, const QString &title, const QString &message);
    void sendResponse(QTcpSocket *socket, const QByteArray &statusLine, const QString &page);
    bool listenOnLoopback(QString *error);
    Client *clientFor(QTcpSocket *socket);
    void dropClient(QTcpSocket *socket);
    void dropAllClients();

    QTcpServer *server;
    // The same port on [::1]: browsers resolve "localhost" there first, so a program that
    // held it alone would receive the authorization code.
    QTcpServer *server6;
    QList<Client> clients;
    quint16 port;
    QString expectedState;
};
