#include "sync/replyguard.h"

#include <QNetworkReply>
#include <QTimer>

void ReplyGuard::attach(QNetworkReply *reply, qint64 maxBodyBytes, int deadlineMs)
{
    if (reply && !reply->isFinished())
        new ReplyGuard(reply, maxBodyBytes, deadlineMs);
}

ReplyGuard::ReplyGuard(QNetworkReply *reply, qint64 maxBodyBytes, int deadlineMs)
    : QObject(reply)
    , m_reply(reply)
    , m_maxBodyBytes(maxBodyBytes)
    , m_deadlineMs(deadlineMs)
{
    m_sinceActivity.start();
    auto *deadline = new QTimer(this);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    connect(deadline, &QTimer::timeout, this,
            [this] { end(QStringLiteral("No complete reply within %1 ms").arg(m_deadlineMs)); });
    connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
    connect(reply, &QNetworkReply::finished, this,
            [this] { m_silenceAtFinishMs = m_sinceActivity.elapsed(); });
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyGuard::onMetaDataChanged);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64) { onDownloadProgress(received); });
    connect(reply, &QNetworkReply::uploadProgress, this,
            [this](qint64 sent, qint64) { noteProgress(sent, m_sent); });
    deadline->start(deadlineMs);
}

void ReplyGuard::onMetaDataChanged()
{
    m_sinceActivity.start();
    // Past its limits on header lines Qt drops every header without reporting an error, and
    // the reply would then wait for a body end it can no longer find.
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
        && m_reply->rawHeaderPairs().isEmpty()) {
        end(QStringLiteral("Reply headers could not be read"));
        return;
    }
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() > m_maxBodyBytes)
        end(QStringLiteral("Reply too large: %1 bytes announced, at most %2 accepted")
                .arg(announced.toLongLong())
                .arg(m_maxBodyBytes));
}

void ReplyGuard::noteProgress(qint64 bytes, qint64 &last)
{
    // Qt also reports progress when nothing moved (at the start, on an abort).
    if (bytes > last) {
        last = bytes;
        m_sinceActivity.start();
    }
}

void ReplyGuard::onDownloadProgress(qint64 received)
{
    noteProgress(received, m_received);
    if (received > m_maxBodyBytes)
        end(QStringLiteral("Reply too large: more than %1 bytes").arg(m_maxBodyBytes));
}

// abort() finishes the reply at once, so its owner may free it (and this guard) in there.
void ReplyGuard::end(const QString &reason)
{
    if (!m_reason.isEmpty() || m_reply->isFinished())
        return;
    m_reason = reason;
    m_reply->abort();
}

QString ReplyGuard::reasonFor(const QNetworkReply *reply) const
{
    if (!m_reason.isEmpty())
        return m_reason;
    if (reply->error() == QNetworkReply::NoError) {
        if (reply->bytesAvailable() > m_maxBodyBytes)
            return QStringLiteral("Reply too large: more than %1 bytes").arg(m_maxBodyBytes);
        return QString();
    }
    // Qt's own transfer timeout ends a silent reply as if it had been cancelled.
    const int silenceMs = reply->request().transferTimeout();
    const qint64 silentFor =
        m_silenceAtFinishMs >= 0 ? m_silenceAtFinishMs : m_sinceActivity.elapsed();
    if (reply->error() == QNetworkReply::OperationCanceledError && silenceMs > 0
        && silentFor >= silenceMs - silenceMs / 10)
        return QStringLiteral("No data received for %1 ms").arg(silenceMs);
    return reply->errorString();
}

QString ReplyGuard::failure(const QNetworkReply *reply)
{
    if (!reply)
        return QString();
    if (const auto *guard = reply->findChild<ReplyGuard *>(QString(), Qt::FindDirectChildrenOnly))
        return guard->reasonFor(reply);
    return reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
}
