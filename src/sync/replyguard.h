#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

class QNetworkReply;

// Bounds one network reply: how large its body may grow and how long the whole call may
// take. Without it a reply is held in memory however large it grows, and a server that
// sends a byte now and then keeps the call alive for ever, since Qt's transfer timeout only
// measures silence. When a bound is crossed the guard aborts the reply and keeps the
// reason, which the reply's owner reports through failure().
class ReplyGuard : public QObject
{
    Q_OBJECT

public:
    // The largest reply body taken from a mail API call and from a token endpoint.
    static constexpr qint64 MaxApiReplyBytes = 32 * 1024 * 1024;
    static constexpr qint64 MaxTokenReplyBytes = 1024 * 1024;

    // Guards a reply that was just sent; the deadline runs from now. The guard lives as the
    // reply's child. Set the request's transfer timeout before sending as well.
    static void attach(QNetworkReply *reply, qint64 maxBodyBytes, int deadlineMs);

    // Why a finished reply failed: the guard's reason when a bound ended it, otherwise Qt's
    // error text; empty when the reply succeeded within its bounds.
    static QString failure(const QNetworkReply *reply);

private:
    ReplyGuard(QNetworkReply *reply, qint64 maxBodyBytes, int deadlineMs);

    void onMetaDataChanged();
    void onDownloadProgress(qint64 received);
    void noteProgress(qint64 bytes, qint64 &last);
    void end(const QString &reason);
    QString reasonFor(const QNetworkReply *reply) const;

    QNetworkReply *m_reply;
    const qint64 m_maxBodyBytes;
    const int m_deadlineMs;
    QElapsedTimer m_sinceActivity;
    qint64 m_silenceAtFinishMs = -1;
    qint64 m_received = 0;
    qint64 m_sent = 0;
    QString m_reason;
};
