#pragma once

#include <QJsonDocument>
#include <QMap>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class Request;

// Sends requests through its own network access manager and reports each result as one
// signal carrying the request's account id. Owns every request handed to execute().
//
// Receivers may do anything from these signals, this processor's deletion included: each
// request ends exactly once, with one signal or silently with the processor's destruction,
// and is freed exactly once.
class RequestProcessor : public QObject
{
    Q_OBJECT

public:
    // The longest a call may stay silent, and the longest it may take as a whole.
    static constexpr int TransferTimeoutMs = 60 * 1000;

    explicit RequestProcessor(QObject *parent);
    ~RequestProcessor() override;

    void execute(Request *request);
    void cancelAll();

signals:
    void requestFinished(const QString &accountId, const QJsonDocument &response);
    void requestFailed(const QString &accountId, int httpCode, const QString &errorMessage);

protected:
    // The bounds of each call: its time-out and the largest reply body it takes.
    int transferTimeoutMs = TransferTimeoutMs;
    qint64 maxReplyBytes;

private slots:
    void onReplyFinished(QNetworkReply *reply);

private:
    void failLater(Request *request, const QString &errorMessage);
    // Emits the one signal of a reply already taken out of the table; the receivers may
    // delete this processor, so nothing here touches it after the signal.
    void report(QNetworkReply *reply, Request *request);

    QNetworkAccessManager *networkManager;
    QMap<QNetworkReply *, Request *> pendingRequests;
    bool destroying = false;
};
