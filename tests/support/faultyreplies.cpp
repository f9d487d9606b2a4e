/*
 * Scripts HTTP replies that go wrong in timing, size or headers, and checks how a caller reports
 * them. addRows pairs each script with an HTTP code and an anchored pattern for the failure text;
 * that pattern feeds expectApiCallFails, or can be held against the text a GuardReason kept. The
 * patterns quote the bounds given to addRows, so these must be the ones the caller really applies.
 */
#include "support/faultyreplies.h"

#include "sync/replyguard.h"
#include "sync/synchronizer.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace FaultyReplies {

FakeHttpServer::Reply raw(const QByteArray &bytes, const QByteArray &trickle, int intervalMs)
{
    FakeHttpServer::Reply reply;
    reply.raw = bytes;
    reply.trickle = trickle;
    reply.trickleIntervalMs = intervalMs;
    return reply;
}

void addRows(int timeoutMs, qint64 maxBytes)
{
    QTest::addColumn<FakeHttpServer::Reply>("script");
    QTest::addColumn<int>("httpCode");
    QTest::addColumn<QString>("error");

    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const QString ms = QString::number(timeoutMs);

    FakeHttpServer::Reply silent;
    silent.silent = true;
    QTest::newRow("never answers")
        << silent << 0
        << QStringLiteral("^No (complete reply within|data received for) %1 ms$").arg(ms);
    // With a timeout of 300 ms a blank comes every 30 ms, so the 1000 announced bytes would need
    // about 30 s. qMax keeps the interval at 1 ms when the timeout is below 10 ms.
    QTest::newRow("one byte at a time")
        << raw(head + "Content-Length: 1000\r\n\r\n{", " ", qMax(1, timeoutMs / 10)) << 200
        << QStringLiteral("^No complete reply within %1 ms$").arg(ms);
    QTest::newRow("announced too large")
        << raw(head + "Content-Length: 3000000000\r\n\r\n{") << 200
        << QStringLiteral("^Reply too large: 3000000000 bytes announced, at most %1 accepted$")
               .arg(maxBytes);
    // 8192 bytes, written in the chunk header as hexadecimal 2000. No zero-size chunk is scripted,
    // so the body never ends by itself.
    const int chunk = 8 * 1024;
    QTest::newRow("chunked stream too large")
        << raw(head + "Transfer-Encoding: chunked\r\n\r\n",
               QByteArray::number(chunk, 16) + "\r\n" + QByteArray(chunk, ' ') + "\r\n", 1)
        << 200 << QStringLiteral("^Reply too large: more than %1 bytes$").arg(maxBytes);
    QByteArray manyLines = head;
    for (int i = 0; i < 150; ++i)
        manyLines += "X-Line-" + QByteArray::number(i) + ": v\r\n";
    QTest::newRow("too many header lines")
        << raw(manyLines + "Content-Length: 2\r\n\r\n{}") << 200
        << QStringLiteral("^Reply headers could not be read$");
}

QString reasonPattern(const QString &error)
{
    // Drops the first and last character unchecked: "^abc$" gives "abc", so both anchors must be
    // there.
    return error.mid(1, error.size() - 2);
}

void expectApiCallFails(Synchronizer &sync, const QString &api, const QString &error)
{
    QSignalSpy errors(&sync, SIGNAL(errorOccurred(QString)));
    QVERIFY(errors.isValid());
    // Must be registered before the call that causes the warning; QTest also fails the test if the
    // warning never comes.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^" + api + " error: \"" + reasonPattern(error) + "\"$"));
    // The call answers at once with its sample messages; the reply is judged afterwards.
    QCOMPARE(sync.fetchMailItems(QStringLiteral("1"), 0).size(), 2);

    // Only a watchdog: the text says which bound ended the reply.
    QVERIFY(errors.wait(60000));
    QCOMPARE(errors.size(), 1);
    const QString text = errors.first().first().toString();
    QVERIFY2(QRegularExpression(error).match(text).hasMatch(), qPrintable(text));
}

GuardReason::GuardReason(QObject *owner)
{
    QList<QNetworkReply *> inFlight = owner->findChildren<QNetworkReply *>();
    // Replies that have finished may still be children of the owner until they are deleted, and
    // must not count as in flight.
    inFlight.removeIf([](const QNetworkReply *reply) { return reply->isFinished(); });
    m_watching = inFlight.size() == 1;
    if (!m_watching)
        return;
    // m_context is the receiver, so the connection ends with this object and the lambda cannot
    // write through a dangling this.
    QNetworkReply *reply = inFlight.first();
    // Runs after the owner's handler, which was connected first and frees the reply later.
    QObject::connect(reply, &QNetworkReply::finished, &m_context,
                     [this, reply] { m_text = ReplyGuard::failure(reply); });
}

} // namespace FaultyReplies
