/*
 * Checks that a request built for a POP3 target comes out as a parentless GET on that address,
 * with the configured host and the protocol name as its headers. The host is stored in the shared
 * ProviderConfig instance first, because the headers are compared with it.
 */
#include "auth/providerconfig.h"
#include "sync/poprequest.h"
#include "sync/request.h"

#include <QTest>

#include <memory>

class TestPopRequest : public QObject
{
    Q_OBJECT

private slots:
    void createRequestDescribesTheTarget();
};

void TestPopRequest::createRequestDescribesTheTarget()
{
    QVERIFY(ProviderConfig::instance().set(ProviderConfig::Key::Pop3ServerHost,
                                           QStringLiteral("pop.mail.test")));
    const QString target = QStringLiteral("pop3://mail.test:110/INBOX");
    PopRequest pop(nullptr);

    // QTest matches only output that follows this registration, and it fails the test when an
    // announced message never arrives.
    QTest::ignoreMessage(QtDebugMsg,
                         "PopRequest is handling request for target:  \"pop3://mail.test:110/INBOX\"");
    QTest::ignoreMessage(QtDebugMsg, "POP3 request object created successfully.");
    std::unique_ptr<Request> request(pop.createRequest(QStringLiteral("ignored"), target));

    QVERIFY(request);
    QCOMPARE(request->parent(), nullptr);
    QCOMPARE(request->method(), Request::Get);
    QCOMPARE(request->url(), QUrl(target));
    QVERIFY(request->body().isEmpty());
    QCOMPARE(request->type(), RequestType::Unspecified);
    QVERIFY(request->accountId().isEmpty());
    // The target names mail.test, so pop.mail.test shows that the header follows the configuration
    // and not the URL.
    const QMap<QString, QString> expected{{QStringLiteral("POP3_SERVER"), QStringLiteral("pop.mail.test")},
                                          {QStringLiteral("PROTOCOL"), QStringLiteral("POP3")}};
    QCOMPARE(request->headers(), expected);
}

QTEST_GUILESS_MAIN(TestPopRequest)
#include "tst_poprequest.moc"
