/*
 * Plays scripted HTTP replies to a guarded QNetworkReply and checks which bound ended it, or that
 * none did. Each row pairs a server script with a byte limit, a deadline and a transfer timeout.
 * The test attaches the guard as soon as the GET is issued, waits for finished and matches the
 * guard's reason against the row's pattern. The reason, not the elapsed time, tells which bound
 * fired.
 */
#include "support/fakehttpserver.h"
#include "sync/replyguard.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

FakeHttpServer::Reply raw(const QByteArray &bytes, const QByteArray &trickle = QByteArray(),
                          int intervalMs = 0)
{
    FakeHttpServer::Reply reply;
    reply.raw = bytes;
    reply.trickle = trickle;
    reply.trickleIntervalMs = intervalMs;
    return reply;
}

FakeHttpServer::Reply silent()
{
    FakeHttpServer::Reply reply;
    reply.silent = true;
    return reply;
}

// The count comes on top of Content-Type and Content-Length, so 150 gives 152 header lines. The
// two-byte body matches its Content-Length, which leaves the number of lines as the only thing out
// of the ordinary.
QByteArray manyHeaderLines(int count)
{
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    for (int i = 0; i < count; ++i)
        head += "X-Line-" + QByteArray::number(i) + ": v\r\n";
    return head + "Content-Length: 2\r\n\r\n{}";
}

// Frames data for chunked coding: the size in hex, CRLF, the data, CRLF. For 16 * 1024 the size
// line is "4000". A chunk of size zero would end the body, so an endless stream must not contain
// one.
QByteArray chunk(int size)
{
    return QByteArray::number(size, 16) + "\r\n" + QByteArray(size, 'a') + "\r\n";
}

} // namespace

class TestReplyGuard : public QObject
{
    Q_OBJECT

private slots:
    void boundsEndTheReply_data();
    void boundsEndTheReply();
};

void TestReplyGuard::boundsEndTheReply_data()
{
    QTest::addColumn<FakeHttpServer::Reply>("script");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("deadlineMs");
    QTest::addColumn<int>("transferTimeoutMs");
    QTest::addColumn<QString>("failure"); // a pattern; empty: the reply succeeds

    FakeHttpServer::Reply ok;
    ok.body = R"({"id":"m1"})";
    QTest::newRow("within bounds") << ok << qint64(1024) << 5000 << 5000 << QString();

    // Only one body byte is sent, so the failure has to come from the announced length and not
    // from counting what arrived.
    QTest::newRow("announced too large")
        << raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 200000000\r\n\r\n{")
        << qint64(1024) << 20000 << 20000
        << "^Reply too large: 200000000 bytes announced, at most 1024 accepted$";
    // No length is announced, so the bytes must be counted. Sixteen chunks of 16384 bytes make
    // exactly 262144; the next one passes the bound.
    QTest::newRow("chunked stream without end")
        << raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk(16 * 1024), 1)
        << qint64(256 * 1024) << 20000 << 20000 << "^Reply too large: more than 262144 bytes$";
    // With neither a length nor chunked coding, an HTTP/1.1 body lasts until the connection
    // closes.
    QTest::newRow("body until close, never closed")
        << raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n", QByteArray(16 * 1024, 'b'), 1)
        << qint64(256 * 1024) << 20000 << 20000 << "^Reply too large: more than 262144 bytes$";

    // A transfer timeout of 0 switches Qt's own timeout off, which leaves the deadline alone to
    // end the call.
    QTest::newRow("silent, deadline only") << silent() << qint64(1024) << 400 << 0
                                           << "^No complete reply within 400 ms$";
    QTest::newRow("silent, transfer timeout first") << silent() << qint64(1024) << 20000 << 300
                                                    << "^No data received for 300 ms$";
    // Both timers run out at 400 ms and either may be handled first, so the pattern accepts both
    // reasons.
    QTest::newRow("silent, both at once") << silent() << qint64(1024) << 400 << 400
                                          << "^No (complete reply within|data received for) 400 ms$";
    // A byte every 50 ms keeps restarting the 300 ms transfer timeout. About 14 of the 100000
    // bytes arrive within 700 ms, so just the deadline can end this one.
    QTest::newRow("one byte at a time")
        << raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n",
               "x", 50)
        << qint64(1024 * 1024) << 700 << 300 << "^No complete reply within 700 ms$";

    QTest::newRow("too many header lines") << raw(manyHeaderLines(150)) << qint64(1024) << 20000
                                           << 20000 << "^Reply headers could not be read$";
    QTest::newRow("header line too long")
        << raw("HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(300000, 'h') + "\r\nContent-Length: 2\r\n\r\n{}")
        << qint64(1024) << 20000 << 20000 << "^Reply headers could not be read$";
}

void TestReplyGuard::boundsEndTheReply()
{
    QFETCH(FakeHttpServer::Reply, script);
    QFETCH(qint64, maxBytes);
    QFETCH(int, deadlineMs);
    QFETCH(int, transferTimeoutMs);
    QFETCH(QString, failure);

    FakeHttpServer server;
    server.reply(script);
    QNetworkAccessManager manager;
    QNetworkRequest request(server.url("/call"));
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply *reply = manager.get(request);
    // Attached before control returns to the event loop, so the guard is in place before the reply
    // delivers any signal.
    ReplyGuard::attach(reply, maxBytes, deadlineMs);
    // The deadline is one timer over the whole call, started with it.
    const auto *guard = reply->findChild<ReplyGuard *>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(guard);
    const QList<QTimer *> timers = guard->findChildren<QTimer *>();
    QCOMPARE(timers.size(), 1);
    QVERIFY(timers.first()->isActive());
    QVERIFY(timers.first()->isSingleShot());
    QCOMPARE(timers.first()->interval(), deadlineMs);
    qint64 mostReceived = 0;
    connect(reply, &QNetworkReply::downloadProgress, this,
            [&mostReceived](qint64 received, qint64) { mostReceived = qMax(mostReceived, received); });
    QSignalSpy finished(reply, &QNetworkReply::finished);

    // Only a watchdog: which bound ended the reply shows in its reason. A size or header
    // bound that failed would leave the reply to the far deadline, and a deadline that
    // failed would leave the trickle running for minutes.
    QVERIFY2(finished.wait(60000), qPrintable(QString::number(mostReceived)));
    const QString reason = ReplyGuard::failure(reply);
    if (failure.isEmpty()) {
        QCOMPARE(reason, QString());
        QCOMPARE(reply->readAll(), script.body);
    } else {
        QVERIFY2(QRegularExpression(failure).match(reason).hasMatch(), qPrintable(reason));
        QVERIFY(reply->error() != QNetworkReply::NoError);
        // Ended once the bound was crossed (the streams have no end): Qt hands data over in
        // batches, so what was held can pass the bound by one batch at most.
        QVERIFY2(mostReceived <= maxBytes + 4 * 1024 * 1024, qPrintable(QString::number(mostReceived)));
    }
    // The guard is a child of the reply and goes with it, so the reason has to be read before
    // this.
    delete reply;
}

QTEST_GUILESS_MAIN(TestReplyGuard)
#include "tst_replyguard.moc"
