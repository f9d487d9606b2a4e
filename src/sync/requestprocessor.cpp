#include "sync/requestprocessor.h"

#include "sync/request.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

RequestProcessor::RequestProcessor(QObject *parent)
    : QObject(parent)
    , networkManager(new QNetworkAccessManager(this))
{
    // Requests carry bearer tokens; a redirect to another origin would hand the token to
    // whatever host the reply names.
    networkManager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

RequestProcessor::~RequestProcessor()
{
    // The owner may be half destroyed already: no reply may finish into a signal now.
    const auto pending = pendingRequests;
    pendingRequests.clear();
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        QNetworkReply *reply = it.key();
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        delete reply;
        delete it.value();
    }
}

void RequestProcessor::execute(Request *request)
{
    if (!request) {
        qWarning() << "[RequestProcessor] Null request";
        return;
    }
    if (!request->errorString().isEmpty()) {
        failLater(request, request->errorString());
        return;
    }
    if (!request->url().isValid() || request->url().isEmpty()) {
        failLater(request, QStringLiteral("Invalid request URL"));
        return;
    }

    const QNetworkRequest networkRequest = request->toNetworkRequest();
    QNetworkReply *reply = nullptr;
    switch (request->method()) {
    case Request::Get:
        reply = networkManager->get(networkRequest);
        break;
    case Request::Post:
        reply = networkManager->post(networkRequest, request->body());
        break;
    case Request::Put:
        reply = networkManager->put(networkRequest, request->body());
        break;
    case Request::Delete:
        reply = networkManager->deleteResource(networkRequest);
        break;
    case Request::Patch:
        reply = networkManager->sendCustomRequest(networkRequest, "PATCH", request->body());
        break;
    }
    if (!reply) {
        failLater(request, QStringLiteral("Unsupported request method %1")
                               .arg(static_cast<int>(request->method())));
        return;
    }

    pendingRequests.insert(reply, request);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
}

// A request that cannot be sent fails like one whose reply failed: after execute() has
// returned, through requestFailed, and the processor frees it.
void RequestProcessor::failLater(Request *request, const QString &errorMessage)
{
    const QString accountId = request->accountId();
    delete request;
    QTimer::singleShot(0, this, [this, accountId, errorMessage] {
        qWarning() << "[RequestProcessor] Error:" << 0 << errorMessage;
        emit requestFailed(accountId, 0, errorMessage);
    });
}

void RequestProcessor::onReplyFinished(QNetworkReply *reply)
{
    if (!reply)
        return;
    const auto it = pendingRequests.find(reply);
    if (it == pendingRequests.end()) {
        reply->deleteLater();
        return;
    }
    Request *request = it.value();
    const QString accountId = request->accountId();
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    // Out of the table before any signal: a receiver may cancel, or delete this processor.
    pendingRequests.erase(it);
    reply->deleteLater();
    request->deleteLater();

    if (reply->error() != QNetworkReply::NoError) {
        const QString errorText = reply->errorString();
        qWarning() << "[RequestProcessor] Error:" << httpCode << errorText;
        emit requestFailed(accountId, httpCode, errorText);
    } else {
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        emit requestFinished(accountId, document);
    }
}

void RequestProcessor::cancelAll()
{
    // abort() finishes the reply at once and onReplyFinished shrinks the table meanwhile.
    const QList<QNetworkReply *> replies = pendingRequests.keys();
    for (QNetworkReply *reply : replies) {
        reply->abort();
        reply->deleteLater();
    }
    pendingRequests.clear();
}
