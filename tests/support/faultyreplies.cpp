/*
 * Builds table rows of HTTP replies that each break one bound of a call, and checks the failure a
 * synchroniser then reports. A row's reply has to be scripted before expectApiCallFails starts the
 * call. The error patterns carry both anchors, so they match a whole message; reasonPattern strips
 * them where the text sits inside a longer one.
 */
#include "support/faultyreplies.h"

#include "sync/synchronizer.h"

#include <QElapsedTimer>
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
    QTest::addColumn<bool>("byClock");

    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const QString ms = QString::number(timeoutMs);

    FakeHttpServer::Reply silent;
    silent.silent = true;
    QTest::newRow("never answers")
        << silent << 0
        << QStringLiteral("^No (complete reply within|data received for) %1 ms$").arg(ms) << true;
    // With a timeout of 1000 ms a blank goes out every 100 ms, so the 999 bytes still owed would
    // take about 100 s. qMax keeps the interval at 1 for timeouts below 10 ms.
    QTest::newRow("one byte at a time")
        << raw(head + "Content-Length: 1000\r\n\r\n{", " ", qMax(1, timeoutMs / 10)) << 200
        << QStringLiteral("^No complete reply within %1 ms$").arg(ms) << true;
    QTest::newRow("announced too large")
        << raw(head + "Content-Length: 3000000000\r\n\r\n{") << 200
        << QStringLiteral("^Reply too large: 3000000000 bytes announced, at most %1 accepted$")
               .arg(maxBytes)
        << false;
    // One chunk is "2000" (8192 in hex), a line break, 8192 blanks and a line break. No length is
    // announced and no empty chunk ends the stream, so only a running count can find it too large.
    const int chunk = 8 * 1024;
    QTest::newRow("chunked stream too large")
        << raw(head + "Transfer-Encoding: chunked\r\n\r\n",
               QByteArray::number(chunk, 16) + "\r\n" + QByteArray(chunk, ' ') + "\r\n", 1)
        << 200 << QStringLiteral("^Reply too large: more than %1 bytes$").arg(maxBytes) << false;
    QByteArray manyLines = head;
    for (int i = 0; i < 150; ++i)
        manyLines += "X-Line-" + QByteArray::number(i) + ": v\r\n";
    QTest::newRow("too many header lines")
        << raw(manyLines + "Content-Length: 2\r\n\r\n{}") << 200
        << QStringLiteral("^Reply headers could not be read$") << false;
}

// Drops the first and last character without looking at them, so `error` must have both anchors.
QString reasonPattern(const QString &error)
{
    return error.mid(1, error.size() - 2);
}

void expectApiCallFails(Synchronizer &sync, const QString &api, const QString &error)
{
    QSignalSpy errors(&sync, SIGNAL(errorOccurred(QString)));
    QVERIFY(errors.isValid());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^" + api + " error: \"" + reasonPattern(error) + "\"$"));
    QElapsedTimer clock;
    clock.start();
    // The call answers at once with its sample messages; the reply is judged afterwards.
    QCOMPARE(sync.fetchMailItems(QStringLiteral("1"), 0).size(), 2);

    // Waits longer than the bound checked next, so a late failure is told apart from one that
    // never comes.
    QVERIFY(errors.wait(10000));
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(errors.size(), 1);
    const QString text = errors.first().first().toString();
    QVERIFY2(QRegularExpression(error).match(text).hasMatch(), qPrintable(text));
}

} // namespace FaultyReplies
