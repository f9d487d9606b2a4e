#include "sync/requestprocessor.h"

#include "sync/replyguard.h"
#include "sync/request.h"

#include <QDebug>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <utility>

RequestProcessor::RequestProcessor(QObject *parent)
    : QObject(parent)
    , maxReplyBytes(ReplyGuard::MaxApiReplyBytes)
    , networkManager(new QNetworkAccessManager(this))
{
    // Requests carry bearer tokens; a redirect to another origin would hand the token to
    // whatever host the reply names.
    networkManager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

RequestProcessor::~RequestProcessor()
{
    // The owner may be half destroyed already: no reply may finish into a signal now. The
    // requests' destructors may call back in; execute() and cancelAll() refuse from here on.
    destroying = true;
    const auto pending = std::exchange(pendingRequests, {});
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        QNetworkReply *reply = it.key();
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        delete reply;
        delete it.value();
    }
    // Reported requests still waiting for their deferred deletion, while this object is whole.
    qDeleteAll(findChildren<Request *>(QString(), Qt::FindDirectChildrenOnly));
    delete networkManager;
}

void RequestProcessor::execute(Request *request)
{
    if (!request) {
        qWarning() << "[RequestProcessor] Null request";
        return;
    }
    if (destroying) {
        delete request;
        return;
    }
    // Owned from here: a parent of the caller's can no longer free it under a reply.
    request->setParent(this);
    if (!request->errorString().isEmpty()) {
        failLater(request, request->errorString());
        return;
    }
    if (!request->url().isValid() || request->url().isEmpty()) {
        failLater(request, QStringLiteral("Invalid request URL"));
        return;
    }

    QNetworkRequest networkRequest = request->toNetworkRequest();
    networkRequest.setTransferTimeout(transferTimeoutMs);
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

    ReplyGuard::attach(reply, maxReplyBytes, transferTimeoutMs);
    pendingRequests.insert(reply, request);
    // Queued: a receiver that deletes this processor must not free the reply while the
    // reply is still emitting (inside abort() or Qt's own finishing).
    const QPointer<QNetworkReply> guarded(reply);
    connect(
        reply, &QNetworkReply::finished, this,
        [this, guarded] {
            if (guarded)
                onReplyFinished(guarded);
        },
        Qt::QueuedConnection);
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
    pendingRequests.erase(it);
    report(reply, request);
}

void RequestProcessor::report(QNetworkReply *reply, Request *request)
{
    const QString accountId = request->accountId();
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString failure = ReplyGuard::failure(reply);
    QJsonDocument document;
    if (failure.isEmpty()) {
        // An empty body (a 204 after a delete) is a success with an empty document; anything
        // else must be the JSON the call expects.
        const QByteArray body = reply->readAll();
        if (!body.isEmpty()) {
            QJsonParseError parseError;
            document = QJsonDocument::fromJson(body, &parseError);
            if (parseError.error != QJsonParseError::NoError)
                failure = parseError.errorString();
        }
    }
    reply->deleteLater();
    request->deleteLater();

    if (!failure.isEmpty()) {
        qWarning() << "[RequestProcessor] Error:" << httpCode << failure;
        emit requestFailed(accountId, httpCode, failure);
    } else {
        emit requestFinished(accountId, document);
    }
}

void RequestProcessor::cancelAll()
{
    if (destroying)
        return;
    // Each reply is aborted with this processor's connection cut and reported here, once
    // abort() has returned. A receiver may cancel again, execute or delete this processor
    // meanwhile; what it executes is not part of this cancellation.
    const QPointer<RequestProcessor> self(this);
    const auto snapshot = pendingRequests;
    for (auto it = snapshot.cbegin(); it != snapshot.cend(); ++it) {
        QNetworkReply *reply = it.key();
        if (pendingRequests.value(reply) != it.value())
            continue; // already reported
        pendingRequests.remove(reply);
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        report(reply, it.value());
        if (!self)
            return;
    }
}
