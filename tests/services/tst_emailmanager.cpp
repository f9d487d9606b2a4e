/*
 * Fixes what EmailManager answers while it has no back end, and which of its methods can be called
 * by name through Qt's meta-object system. One test calls the methods directly, the other looks
 * them up and invokes two of them by name. Before each call the expected debug line is announced,
 * so a method that stops reporting itself as a stub fails the test.
 */
#include "services/emailmanager.h"

#include <QMetaObject>
#include <QTest>

// The back end does not exist: each operation must answer empty (or no) and say so.
class TestEmailManager : public QObject
{
    Q_OBJECT

private slots:
    void stubsAnswerEmpty();
    void invokableThroughMetaObject();
};

void TestEmailManager::stubsAnswerEmpty()
{
    EmailManager manager(nullptr);

    QTest::ignoreMessage(QtDebugMsg, "[EmailManager] getMailItemById (stub)");
    const MailItem item = manager.getMailItemById(7);
    // The requested id 7 is not echoed: the caller gets a default item and can tell by its id 0
    // that nothing was found.
    QCOMPARE(item.id(), qint64(0));
    QVERIFY(item.subject().isEmpty());
    QVERIFY(item.messageId().isEmpty());

    QTest::ignoreMessage(QtDebugMsg, "[EmailManager] getStorageDirectory (stub)");
    QVERIFY(manager.getStorageDirectory().isEmpty());

    QTest::ignoreMessage(QtDebugMsg, "[EmailManager] getEmailHtmlById (stub)");
    // Unlike the other text answers, this one is not empty, so testing for an empty string does
    // not detect the missing back end here.
    QCOMPARE(manager.getEmailHtmlById(7),
             QStringLiteral("<html><body><p>GMime not available</p></body></html>"));

    QTest::ignoreMessage(QtDebugMsg, "[EmailManager] convertEmlToHtml (stub)");
    QVERIFY(manager.convertEmlToHtml(QStringLiteral("/tmp/x.eml")).isEmpty());

    QTest::ignoreMessage(QtDebugMsg, "[EmailManager] sendEmail (stub)");
    QCOMPARE(manager.sendEmail(QStringLiteral("a@b.c"), QStringLiteral("s"), QStringLiteral("b")),
             false);
}

void TestEmailManager::invokableThroughMetaObject()
{
    EmailManager manager(nullptr);
    const QMetaObject *meta = manager.metaObject();
    // indexOfMethod wants the normalized signature: no spaces, no parameter names, and QString for
    // a const QString reference. It returns -1 when there is no match.
    QVERIFY(meta->indexOfMethod("getMailItemById(qint64)") >= 0);
    QVERIFY(meta->indexOfMethod("getStorageDirectory()") >= 0);
    QVERIFY(meta->indexOfMethod("getEmailHtmlById(qint64)") >= 0);
    QVERIFY(meta->indexOfMethod("sendEmail(QString,QString,QString)") >= 0);
    // This method works when called from C++, as the test above does, but must stay out of reach
    // for calls by name.
    QCOMPARE(meta->indexOfMethod("convertEmlToHtml(QString)"), -1);

    // Starts as true so that the false checked below can only have come from the call.
    bool sent = true;
    QTest::ignoreMessage(QtDebugMsg, "[EmailManager] sendEmail (stub)");
    QVERIFY(QMetaObject::invokeMethod(&manager, "sendEmail", Q_RETURN_ARG(bool, sent),
                                      Q_ARG(QString, QStringLiteral("a@b.c")),
                                      Q_ARG(QString, QStringLiteral("s")),
                                      Q_ARG(QString, QStringLiteral("b"))));
    QCOMPARE(sent, false);

    QString html;
    QTest::ignoreMessage(QtDebugMsg, "[EmailManager] getEmailHtmlById (stub)");
    // The argument is declared as qint64 because the type named here must match the method's
    // parameter; the literal alone would be an int.
    QVERIFY(QMetaObject::invokeMethod(&manager, "getEmailHtmlById", Q_RETURN_ARG(QString, html),
                                      Q_ARG(qint64, 1)));
    QCOMPARE(html, QStringLiteral("<html><body><p>GMime not available</p></body></html>"));
}

QTEST_GUILESS_MAIN(TestEmailManager)
#include "tst_emailmanager.moc"
