/*
 * Drives the OAuth callback listener over real loopback sockets and compares the raw HTTP replies,
 * the signals and the log lines with what is expected. The usual path is to start the listener on
 * port 0, read the port the system chose from redirectUri(), attach signal spies, then talk to it
 * through RawHttpClient. The listener lives in the test's own thread, so it answers while a
 * client's wait or a QTRY macro runs the event loop. A listener is built per test or per data row,
 * so no connection, expected state or spy count carries over.
 */
#include "auth/oauthcallbackserver.h"
#include "support/logrecorder.h"
#include "support/rawhttpclient.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

class TestOAuthCallbackServer : public QObject
{
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
    void redirectUriNamesPortAndPath();
    void startTwiceAndStopIdle();
    void busyPortFails_data();
    void busyPortFails();
    void ipv6ClientReachesTheListener();
    void spareConnectionDoesNotBlockTheRedirect();
    void manyIdleConnectionsThenGoodRequest();
    void silentConnectionIsClosedAfterIdleTimeout();
    void stopFromSlotAndRestart();
    void logsNeverCarryCodeOrState();
};

namespace {

// The blank line at the end closes the header block, which the listener waits for before it
// answers. The target goes in as given, so callers percent-encode it themselves, as in %2F for a
// slash.
QByteArray get(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\nAccept: text/html\r\n\r\n";
}

} // namespace

// A row gives the bytes to send, the state the listener expects, and the reply and signal that
// must follow. An empty expectedState turns the state check off: "code and state" sends state=xyz
// and is accepted.
void TestOAuthCallbackServer::requests_data()
{
    // One entry per write to the socket. requests() pauses between entries, so a row can place a
    // packet boundary at a chosen byte.
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QString>("expectedState");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("pageText");
    QTest::addColumn<QString>("pageMustNotHold");
    QTest::addColumn<QString>("signal"); // "code", "error" or "none"
    QTest::addColumn<QStringList>("arguments");

    const QByteArray ok = "HTTP/1.1 200 OK";
    const QByteArray bad = "HTTP/1.1 400 Bad Request";
    const QString success = QStringLiteral("Authentication Complete");
    const QString noCode = QStringLiteral("No authorization code received");
    // A request line that can be split but holds no code raises this error signal. A line that
    // cannot be split gets a 400 page and no signal.
    const QStringList noCodeSignal = {QStringLiteral("No authorization code in callback")};

    QTest::newRow("code and state") << QByteArrayList{get("/callback?code=abc123&state=xyz")}
                                    << QString() << ok << success << QString() << "code"
                                    << QStringList{"abc123", "xyz"};
    QTest::newRow("no state") << QByteArrayList{get("/callback?code=abc123")} << QString() << ok
                              << success << QString() << "code" << QStringList{"abc123", ""};
    // Percent decoding must give the literal characters: 4%2F0Ab%2Bc becomes 4/0Ab+c. Turning the
    // decoded + into a space would hand over a wrong code.
    QTest::newRow("encoded slash in code")
        << QByteArrayList{get("/callback?code=4%2F0Ab%2Bc&state=s")} << QString() << ok << success
        << QString() << "code" << QStringList{"4/0Ab+c", "s"};
    QTest::newRow("provider error")
        << QByteArrayList{get("/callback?error=access_denied&error_description=denied%20by%20user")}
        << QString() << bad << QStringLiteral("Error: access_denied<br>denied by user") << QString()
        << "error" << QStringList{"access_denied: denied by user"};
    // The page must show the description escaped, or text from the query would run as script in
    // the browser. The signal carries it unescaped, so a slot that displays it has to escape it
    // for its own medium.
    QTest::newRow("markup in description")
        << QByteArrayList{get("/callback?error=x&error_description=%3Cscript%3Ealert(1)%3C%2Fscript%3E")}
        << QString() << bad << QStringLiteral("Error: x<br>&lt;script&gt;alert(1)&lt;/script&gt;")
        << QStringLiteral("<script>alert") << "error" << QStringList{"x: <script>alert(1)</script>"};
    QTest::newRow("non-ascii description")
        << QByteArrayList{get("/callback?error=x&error_description=caf%C3%A9")} << QString() << bad
        << QStringLiteral("Error: x<br>caf\u00e9") << QString() << "error"
        << QStringList{QStringLiteral("x: caf\u00e9")};
    // An error parameter decides the outcome even when a code is present. With no description the
    // joined text still ends in a colon and a space.
    QTest::newRow("error wins over code")
        << QByteArrayList{get("/callback?code=abc&error=server_error&state=s")} << QString() << bad
        << QStringLiteral("Authorization Failed") << success << "error"
        << QStringList{"server_error: "};
    QTest::newRow("favicon") << QByteArrayList{get("/favicon.ico")} << QString() << bad << noCode
                             << success << "error" << noCodeSignal;
    QTest::newRow("single word") << QByteArrayList{"GET\r\n\r\n"} << QString() << bad
                                 << QStringLiteral("Invalid request line") << success << "none"
                                 << QStringList{};
    QTest::newRow("empty request") << QByteArrayList{"\r\n\r\n"} << QString() << bad
                                   << QStringLiteral("Invalid request line") << success << "none"
                                   << QStringList{};
    // Two spaces in a row leave an empty word where the target belongs. The line still has enough
    // words to be split, so the missing code is reported instead of an invalid line.
    QTest::newRow("empty target") << QByteArrayList{"GET  HTTP/1.1\r\n\r\n"} << QString() << bad
                                  << noCode << success << "error" << noCodeSignal;
    // The cuts fall inside the parameter name, after the request line and inside the closing blank
    // line. The last cut shows that the end of the header is searched for in the collected bytes,
    // as neither packet holds all of it.
    QTest::newRow("request line split over packets")
        << QByteArrayList{"GET /callback?co", "de=abc&state=xyz HTTP/1.1\r\n", "Host: x\r\n\r", "\n"}
        << QString() << ok << success << QString() << "code" << QStringList{"abc", "xyz"};
    // The explicit length is needed because the first byte is zero and would end a C string: 4 + 8
    // + 1 + 4 = 17 bytes. The space makes two words, so the line passes as a request line and
    // fails for want of a code.
    QTest::newRow("garbage bytes")
        << QByteArrayList{QByteArray("\x00\x01\xfe\xff garbage\x7f\r\n\r\n", 17)} << QString() << bad
        << noCode << success << "error" << noCodeSignal;
    QTest::newRow("invalid utf-8 in a header")
        << QByteArrayList{"GET /callback?code=abc&state=s HTTP/1.1\r\nX-Odd: \xc3\x28\xff\r\n\r\n"}
        << QString() << ok << success << QString() << "code" << QStringList{"abc", "s"};
    // Each byte that is not valid UTF-8 turns into one U+FFFD, so the code arrives as three
    // characters and the request is not refused.
    QTest::newRow("invalid utf-8 in the code")
        << QByteArrayList{"GET /callback?code=a\xff\xfe HTTP/1.1\r\n\r\n"} << QString() << ok
        << success << QString() << "code"
        << QStringList{QStringLiteral("a\ufffd\ufffd"), QString()};
    // The terminator is present here, so finding the end of the header must not bypass the size
    // check.
    QTest::newRow("huge request line")
        << QByteArrayList{"GET /callback?code=" + QByteArray(20000, 'a') + " HTTP/1.1\r\n\r\n"}
        << QString() << bad << QStringLiteral("Request too large") << success << "none"
        << QStringList{};
    // The text before the filler is 36 bytes, so the first write is 36 + 16345 = 16381 bytes,
    // under the cap of 16384 and unanswered. The four terminator bytes make 16385, one too many,
    // so the terminator counts towards the cap.
    QTest::newRow("header block just over the cap")
        << QByteArrayList{"GET /callback?code=abc HTTP/1.1\r\nX: " + QByteArray(16 * 1024 - 39, 'b'),
                          "\r\n\r\n"}
        << QString() << bad << QStringLiteral("Request too large") << success << "none"
        << QStringList{};
    // One filler byte fewer gives 36 + 16344 + 4 = 16384, exactly the cap, which is still
    // accepted.
    QTest::newRow("header block just within the cap")
        << QByteArrayList{"GET /callback?code=abc HTTP/1.1\r\nX: " + QByteArray(16 * 1024 - 40, 'b'),
                          "\r\n\r\n"}
        << QString() << ok << success << QString() << "code" << QStringList{"abc", ""};
    QTest::newRow("expected state matches")
        << QByteArrayList{get("/callback?code=abc&state=right")} << QStringLiteral("right") << ok
        << success << QString() << "code" << QStringList{"abc", "right"};
    QTest::newRow("state mismatch")
        << QByteArrayList{get("/callback?code=abc&state=wrong")} << QStringLiteral("right") << bad
        << QStringLiteral("does not belong to the current sign-in") << success << "error"
        << QStringList{OAuthCallbackServer::stateMismatchMessage()};
    // Once a state is expected, a redirect without one is treated like a wrong one. Otherwise
    // leaving the parameter out would skip the check.
    QTest::newRow("state missing")
        << QByteArrayList{get("/callback?code=abc")} << QStringLiteral("right") << bad
        << QStringLiteral("does not belong to the current sign-in") << success << "error"
        << QStringList{OAuthCallbackServer::stateMismatchMessage()};
}

// Sends one row's chunks, waits for the listener to close the connection, then checks the reply
// and the signals. A last ordinary redirect on a new connection shows that the row's input left
// the listener working.
void TestOAuthCallbackServer::requests()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QString, expectedState);
    QFETCH(QByteArray, status);
    QFETCH(QString, pageText);
    QFETCH(QString, pageMustNotHold);
    QFETCH(QString, signal);
    QFETCH(QStringList, arguments);

    OAuthCallbackServer listener(0);
    listener.setExpectedState(expectedState);
    QVERIFY(listener.start());
    const quint16 port = QUrl(listener.redirectUri()).port();
    // The spies are attached before the client connects, so a signal raised while the request is
    // handled cannot be missed.
    QSignalSpy codes(&listener, &OAuthCallbackServer::codeReceived);
    QSignalSpy errors(&listener, &OAuthCallbackServer::errorOccurred);

    RawHttpClient client;
    QVERIFY(client.connectTo(port));
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        client.send(chunks[i]);
        // Until the header block is complete, the listener must hold its answer.
        if (i + 1 < chunks.size())
            QVERIFY2(!client.waitAnything(100), "answered before the request was complete");
    }
    QVERIFY(client.waitClosed());

    QCOMPARE(client.statusLine(), status);
    QCOMPARE(client.header("Content-Type"), QByteArray("text/html; charset=utf-8"));
    QCOMPARE(client.header("Connection"), QByteArray("close"));
    // Compares bytes with bytes: "café" has four characters but five bytes in UTF-8, so a length
    // counted before encoding would be too small for the non-ascii row.
    QCOMPARE(client.header("Content-Length").toInt(), client.body().size());
    const QString page = QString::fromUtf8(client.body());
    QVERIFY2(page.contains(pageText), qPrintable(page));
    if (!pageMustNotHold.isEmpty())
        QVERIFY2(!page.contains(pageMustNotHold), qPrintable(page));

    if (signal == QLatin1String("code")) {
        QCOMPARE(codes.size(), 1);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(codes.first().at(0).toString(), arguments.at(0));
        QCOMPARE(codes.first().at(1).toString(), arguments.at(1));
    } else if (signal == QLatin1String("error")) {
        QCOMPARE(codes.size(), 0);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().at(0).toString(), arguments.at(0));
    } else {
        QCOMPARE(codes.size(), 0);
        QCOMPARE(errors.size(), 0);
    }

    // Whatever came before, the listener still serves the real redirect.
    QVERIFY(listener.isListening());
    // Rows with an expected state would refuse state=n, so the check is switched off first.
    listener.setExpectedState(QString());
    const QByteArray after = RawHttpClient::exchange(port, get("/callback?code=next&state=n"));
    QVERIFY(after.startsWith("HTTP/1.1 200 OK\r\n"));
    // The spy still holds the row's own signal: a code row has 1 + 1 = 2, the others 0 + 1 = 1.
    QCOMPARE(codes.size(), signal == QLatin1String("code") ? 2 : 1);
    QCOMPARE(codes.last().at(0).toString(), QStringLiteral("next"));
}

// A fixed port shows in the URI before start() and does not change after it.
void TestOAuthCallbackServer::redirectUriNamesPortAndPath()
{
    OAuthCallbackServer fixed(8080);
    QCOMPARE(fixed.redirectUri(), QStringLiteral("http://localhost:8080/callback"));

    const quint16 port = RawHttpClient::freePort();
    OAuthCallbackServer listener(port);
    QCOMPARE(listener.redirectUri(), QStringLiteral("http://localhost:%1/callback").arg(port));
    QVERIFY(!listener.isListening());
    QVERIFY(listener.start());
    QCOMPARE(listener.redirectUri(), QStringLiteral("http://localhost:%1/callback").arg(port));
}

// start() on a running listener succeeds with one log line, and stop() on an idle one says
// nothing. The whole log is compared, so an extra line from the last stop() would fail.
void TestOAuthCallbackServer::startTwiceAndStopIdle()
{
    const quint16 port = RawHttpClient::freePort();
    OAuthCallbackServer listener(port);
    const QString uri = QStringLiteral("http://localhost:%1/callback").arg(port);
    {
        LogRecorder log;
        listener.stop(); // never listened: nothing to say
        QCOMPARE(log.lines(), QStringList());
        QVERIFY(listener.start());
        QVERIFY(listener.start());
        listener.stop();
        QVERIFY(!listener.isListening());
        listener.stop();
        QCOMPARE(log.lines(),
                 (QStringList{QStringLiteral("[OAuthCallbackServer] Listening on \"%1\"").arg(uri),
                              QStringLiteral("[OAuthCallbackServer] Already listening on port %1").arg(port),
                              QStringLiteral("[OAuthCallbackServer] Stopped")}));
    }
    QVERIFY(listener.start()); // and it can listen again
}

void TestOAuthCallbackServer::busyPortFails_data()
{
    QTest::addColumn<QHostAddress>("heldAddress");
    QTest::newRow("IPv4 loopback held") << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("IPv6 loopback held") << QHostAddress(QHostAddress::LocalHostIPv6);
}

void TestOAuthCallbackServer::busyPortFails()
{
    QFETCH(QHostAddress, heldAddress);
    if (heldAddress.protocol() == QAbstractSocket::IPv6Protocol && !RawHttpClient::hasIpv6Loopback())
        QSKIP("this machine has no IPv6 loopback");
    // Another program holds one address at the port; the listener must not take the other.
    QTcpServer blocker;
    // The blocker must live to the end of the test, as its destructor would release the port that
    // the listener is meant to find taken.
    QVERIFY(blocker.listen(heldAddress, RawHttpClient::freePort()));
    OAuthCallbackServer listener(blocker.serverPort());
    QSignalSpy errors(&listener, &OAuthCallbackServer::errorOccurred);
    // Must be declared before start() raises the warning. An announced message that never comes
    // fails the test as well.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[OAuthCallbackServer\\] \"Failed to listen on port %1: .+\"$")
                                                .arg(blocker.serverPort())));
    QVERIFY(!listener.start());
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.first().at(0).toString().startsWith(
        QStringLiteral("Failed to listen on port %1: ").arg(blocker.serverPort())));
    QVERIFY(!listener.isListening());
    // IPv4 is bound first, so a failure on IPv6 comes with one socket already open. If that socket
    // stayed open, the probe could not listen.
    if (heldAddress.protocol() == QAbstractSocket::IPv6Protocol) {
        // The IPv4 side it had taken is given back.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, blocker.serverPort()));
    }
}

void TestOAuthCallbackServer::ipv6ClientReachesTheListener()
{
    if (!RawHttpClient::hasIpv6Loopback())
        QSKIP("this machine has no IPv6 loopback");
    OAuthCallbackServer listener(0);
    QVERIFY(listener.start());
    const quint16 port = QUrl(listener.redirectUri()).port();
    QSignalSpy codes(&listener, &OAuthCallbackServer::codeReceived);

    // A browser resolves "localhost" to [::1] first.
    RawHttpClient browser;
    QVERIFY(browser.connectTo(QHostAddress(QHostAddress::LocalHostIPv6), port));
    browser.send(get("/callback?code=abc&state=s"));
    QVERIFY(browser.waitClosed());
    QCOMPARE(browser.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(codes.size(), 1);
    QCOMPARE(codes.first().at(0).toString(), QStringLiteral("abc"));

    // Nobody else can take that address while the listener waits, and stopping frees both.
    QTcpServer intruder;
    QVERIFY(!intruder.listen(QHostAddress::LocalHostIPv6, port));
    // The order below matters: the late client must be refused while nobody holds the port,
    // because a connection would succeed once the intruder listens there.
    listener.stop();
    RawHttpClient late;
    QVERIFY(!late.connectTo(QHostAddress(QHostAddress::LocalHostIPv6), port, 1000));
    QVERIFY(intruder.listen(QHostAddress::LocalHostIPv6, port));
}

void TestOAuthCallbackServer::spareConnectionDoesNotBlockTheRedirect()
{
    OAuthCallbackServer listener(0);
    QVERIFY(listener.start());
    const quint16 port = QUrl(listener.redirectUri()).port();
    QSignalSpy codes(&listener, &OAuthCallbackServer::codeReceived);

    // A browser's spare connection opens first and sends nothing; then a second one sends
    // half a request; the redirect arrives on a third.
    RawHttpClient spare;
    QVERIFY(spare.connectTo(port));
    RawHttpClient partial;
    QVERIFY(partial.connectTo(port));
    // No blank line yet, so this is an unfinished request that already names a code. The count of
    // 1 below shows that it is not acted on early.
    partial.send("GET /callback?code=other");
    QVERIFY(!partial.waitAnything(100));

    const QByteArray reply = RawHttpClient::exchange(port, get("/callback?code=real&state=s"));
    QVERIFY(reply.startsWith("HTTP/1.1 200 OK\r\n"));
    QCOMPARE(codes.size(), 1);
    QCOMPARE(codes.first().at(0).toString(), QStringLiteral("real"));

    // The earlier connections were not dropped and are still served, each with one answer.
    QVERIFY(!spare.isClosed());
    QVERIFY(!partial.isClosed());
    // Completes the line begun above into code=other&state=t. The first half was kept while
    // another connection was answered, so collected bytes must belong to their own connection.
    partial.send("&state=t HTTP/1.1\r\n\r\n");
    QVERIFY(partial.waitClosed());
    QCOMPARE(partial.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QCOMPARE(codes.size(), 2);
    QCOMPARE(codes.last().at(0).toString(), QStringLiteral("other"));

    // Stopping closes what is still open.
    listener.stop();
    QVERIFY(spare.waitClosed());
    QVERIFY(spare.received().isEmpty());
}

void TestOAuthCallbackServer::manyIdleConnectionsThenGoodRequest()
{
    OAuthCallbackServer listener(0);
    QVERIFY(listener.start());
    const quint16 port = QUrl(listener.redirectUri()).port();
    QSignalSpy codes(&listener, &OAuthCallbackServer::codeReceived);

    QList<RawHttpClient *> idle;
    // Four more than the limit, so the connections at index 0 to 3 are pushed out; the first and
    // the last of these are waited for below.
    for (int i = 0; i < OAuthCallbackServer::MaxConnections + 4; ++i) {
        // The parent deletes the clients if a QVERIFY returns early; otherwise the loop at the end
        // does.
        auto *client = new RawHttpClient(this);
        QVERIFY(client->connectTo(port));
        idle.append(client);
    }
    // The oldest connections give way once the listener holds its maximum.
    QTRY_VERIFY(idle.first()->isClosed());
    QTRY_VERIFY(idle.at(3)->isClosed());

    // The redirect is itself one more connection on a full listener. It must find a place at the
    // cost of an old idle connection, not the newest one.
    const QByteArray reply = RawHttpClient::exchange(port, get("/callback?code=real&state=s"));
    QVERIFY(reply.startsWith("HTTP/1.1 200 OK\r\n"));
    QCOMPARE(codes.size(), 1);
    QVERIFY(!idle.last()->isClosed());
    for (RawHttpClient *client : idle) {
        QVERIFY(client->received().isEmpty());
        delete client;
    }
}

void TestOAuthCallbackServer::silentConnectionIsClosedAfterIdleTimeout()
{
    OAuthCallbackServer listener(0);
    QVERIFY(listener.start());
    const quint16 port = QUrl(listener.redirectUri()).port();
    QSignalSpy codes(&listener, &OAuthCallbackServer::codeReceived);
    QSignalSpy errors(&listener, &OAuthCallbackServer::errorOccurred);

    // Started before the connections, so the elapsed time covers the full run of both timers.
    QElapsedTimer clock;
    clock.start();
    RawHttpClient silent;
    QVERIFY(silent.connectTo(port));
    RawHttpClient stalled;
    QVERIFY(stalled.connectTo(port));
    stalled.send("GET /callback?code=abc HTTP/1.1\r\n"); // never ends its header block

    // Each connection has a timer of its own over its silence.
    QTRY_COMPARE(listener.findChildren<QTimer *>().size(), 2);
    for (const QTimer *idle : listener.findChildren<QTimer *>()) {
        QVERIFY(idle->isActive());
        QVERIFY(idle->isSingleShot());
        QCOMPARE(idle->interval(), OAuthCallbackServer::IdleTimeoutMs);
    }
    // Only watchdogs: a busy machine makes the timers late, never early.
    QVERIFY(silent.waitClosed(OAuthCallbackServer::IdleTimeoutMs + 60000));
    QVERIFY(stalled.waitClosed(60000));
    QVERIFY(clock.elapsed() >= OAuthCallbackServer::IdleTimeoutMs - 500);
    // A timeout ends in silence, with no page and no signal, even though the stalled request line
    // already held a code.
    QVERIFY(silent.received().isEmpty());
    QVERIFY(stalled.received().isEmpty());
    QCOMPARE(codes.size(), 0);
    QCOMPARE(errors.size(), 0);
    QVERIFY(listener.isListening());
}

void TestOAuthCallbackServer::stopFromSlotAndRestart()
{
    OAuthCallbackServer listener(0);
    QVERIFY(listener.start());
    const quint16 port = QUrl(listener.redirectUri()).port();
    RawHttpClient spare;
    QVERIFY(spare.connectTo(port));
    // Both ends live in one thread, so the connection is direct and stop() runs inside the
    // emission, while the listener is still busy with that request.
    connect(&listener, &OAuthCallbackServer::codeReceived, &listener, [&listener] { listener.stop(); });

    const QByteArray reply = RawHttpClient::exchange(port, get("/callback?code=abc"));
    QVERIFY(reply.startsWith("HTTP/1.1 200 OK\r\n"));
    // The script sits in the page body, so a reply that stop() cut off after its headers would
    // fail here.
    QVERIFY(reply.contains("window.close();"));
    QVERIFY(!listener.isListening());
    QVERIFY(spare.waitClosed());

    RawHttpClient refused;
    QVERIFY(!refused.connectTo(port, 1000));
}

// Sends values holding the marker SECRET through an accepted request, a state mismatch and a line
// that cannot be split, then searches the log for the marker.
void TestOAuthCallbackServer::logsNeverCarryCodeOrState()
{
    // Outlives the inner block, so lines written while the listener is destroyed are searched as
    // well.
    LogRecorder log;
    {
        OAuthCallbackServer listener(0);
        listener.setExpectedState(QStringLiteral("stateSECRET1"));
        listener.start();
        const quint16 port = QUrl(listener.redirectUri()).port();
        RawHttpClient::exchange(port, get("/callback?code=codeSECRET2&state=stateSECRET1"));
        RawHttpClient::exchange(port, get("/callback?code=codeSECRET3&state=stateSECRET4"));
        // A single word without a method, which takes the invalid-line path. Echoing the raw line
        // into the log there would reveal the code.
        RawHttpClient::exchange(port, "/callback?code=codeSECRET5\r\n\r\n");
    }

    QVERIFY(log.lines().contains(
        QStringLiteral("[OAuthCallbackServer] Received request: \"GET /callback HTTP/1.1\"")));
    // codeSECRET2 has 4 + 6 + 1 = 11 characters; the length is logged in place of the value.
    QVERIFY(log.lines().contains(
        QStringLiteral("[OAuthCallbackServer] Authorization code received (length: 11 )")));
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QLatin1String("SECRET")), qPrintable(line));
}

QTEST_MAIN(TestOAuthCallbackServer)
#include "tst_oauthcallbackserver.moc"
