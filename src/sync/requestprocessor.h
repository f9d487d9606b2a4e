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
class RequestProcessor : public QObject
{
    Q_OBJECT

public:
    explicit RequestProcessor(QObject *parent);
    ~RequestProcessor() override;

    void execute(Request *request);
    void cancelAll();

signals:
    void requestFinished(const QString &accountId, const QJsonDocument &response);
    void requestFailed(const QString &accountId, int httpCode, const QString &errorMessage);

private slots:
    void onReplyFinished(QNetworkReply *reply);

private:
    void failLater(Request *request, const QString &errorMessage);

    QNetworkAccessManager *networkManager;
    QMap<QNetworkReply *, Request *> pendingRequests;
};
