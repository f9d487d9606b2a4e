/*
 * Exercises the registry that maps account id text to Synchronizer objects: creating by provider
 * name, looking up, replacing and removing. Apart from the singleton check, the tests build their
 * own registry on the stack, so entries do not carry over and created synchronizers go away with
 * their parent. Log output is tested too: QTest::ignoreMessage() is set up before the call and
 * fails the test if the message never comes, while LogRecorder is used to show silence. Removal
 * has two steps, since an entry leaves the registry at once but its object is deleted later by the
 * event loop.
 */
#include "sync/synchronizerprovider.h"

#include "sync/gmailsynchronizer.h"
#include "sync/imapsynchronizer.h"
#include "sync/outlooksynchronizer.h"

#include "support/logrecorder.h"

#include <QPointer>
#include <QtTest>

class TestSynchronizerProvider : public QObject
{
    Q_OBJECT

private slots:
    void instance_isOneRegistry();
    void create_data();
    void create();
    void create_unknownProvider_data();
    void create_unknownProvider();
    void create_twice_returnsRegistered();
    void keys_areExactText();
    void register_nullIsIgnored();
    void register_replacesWithoutDeleting();
    void unregister_deletesLater();
    void unregister_unknownIsSilent();
};

void TestSynchronizerProvider::instance_isOneRegistry()
{
    QVERIFY(SynchronizerProvider::instance());
    QCOMPARE(SynchronizerProvider::instance(), SynchronizerProvider::instance());
    QVERIFY(!SynchronizerProvider::instance()->parent());
}

void TestSynchronizerProvider::create_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("className");
    QTest::newRow("gmail") << "gmail" << "GmailSynchronizer";
    QTest::newRow("google") << "google" << "GmailSynchronizer";
    QTest::newRow("outlook") << "outlook" << "OutlookSynchronizer";
    QTest::newRow("microsoft") << "microsoft" << "OutlookSynchronizer";
    QTest::newRow("imap") << "imap" << "ImapSynchronizer";
}

void TestSynchronizerProvider::create()
{
    QFETCH(QString, provider);
    QFETCH(QString, className);

    SynchronizerProvider registry;
    // The escaped quotes belong to the output, because QDebug puts quotes around a QString.
    QTest::ignoreMessage(QtDebugMsg, "[SynchronizerProvider] Registered synchronizer for account: \"4\"");
    QTest::ignoreMessage(QtDebugMsg,
                         QStringLiteral("[SynchronizerProvider] Created synchronizer for account: "
                                        "\"4\" type: \"%1\"").arg(provider).toUtf8());
    Synchronizer *sync = registry.createSynchronizer(QStringLiteral("4"), provider);
    QVERIFY(sync);
    QCOMPARE(QString::fromLatin1(sync->metaObject()->className()), className);
    QCOMPARE(sync->parent(), &registry);
    QCOMPARE(registry.getSynchronizer(QStringLiteral("4")), sync);
    QVERIFY(registry.hasSynchronizer(QStringLiteral("4")));
    QCOMPARE(registry.activeAccountIds(), QList<QString>{QStringLiteral("4")});
}

void TestSynchronizerProvider::create_unknownProvider_data()
{
    QTest::addColumn<QString>("provider");
    // Provider names match exactly: a capital or a stray blank makes the name unknown, so callers
    // must pass the plain lower-case form.
    QTest::newRow("capital") << "Gmail";
    QTest::newRow("all capitals") << "OUTLOOK";
    QTest::newRow("leading space") << " gmail";
    QTest::newRow("trailing space") << "imap ";
    QTest::newRow("empty") << "";
    QTest::newRow("other") << "pop3";
}

void TestSynchronizerProvider::create_unknownProvider()
{
    QFETCH(QString, provider);
    SynchronizerProvider registry;
    QTest::ignoreMessage(QtWarningMsg,
                         QStringLiteral("[SynchronizerProvider] Unknown provider type: \"%1\"")
                             .arg(provider).toUtf8());
    QVERIFY(!registry.createSynchronizer(QStringLiteral("1"), provider));
    QVERIFY(!registry.hasSynchronizer(QStringLiteral("1")));
    QVERIFY(registry.activeAccountIds().isEmpty());
    // A refused name must leave no child behind, as it would live unnoticed until the registry is
    // destroyed.
    QVERIFY(registry.children().isEmpty());
}

void TestSynchronizerProvider::create_twice_returnsRegistered()
{
    SynchronizerProvider registry;
    Synchronizer *first = registry.createSynchronizer(QStringLiteral("9"), QStringLiteral("gmail"));
    QTest::ignoreMessage(QtDebugMsg, "[SynchronizerProvider] Already has synchronizer for \"9\"");
    // Asking for outlook under a taken id still yields the Gmail object: the existing entry wins
    // and the provider argument has no effect. The child count of 1 shows that no second object
    // was left in the registry.
    Synchronizer *second = registry.createSynchronizer(QStringLiteral("9"), QStringLiteral("outlook"));
    QCOMPARE(second, first);
    QVERIFY(qobject_cast<GmailSynchronizer *>(second));
    QCOMPARE(registry.children().size(), 1);
}

void TestSynchronizerProvider::keys_areExactText()
{
    SynchronizerProvider registry;
    Synchronizer *seven = registry.createSynchronizer(QStringLiteral("7"), QStringLiteral("imap"));
    // 7 and 07 would be the same number, so separate entries show that ids are compared as text,
    // and abc shows that they need not be numeric.
    Synchronizer *padded = registry.createSynchronizer(QStringLiteral("07"), QStringLiteral("imap"));
    Synchronizer *text = registry.createSynchronizer(QStringLiteral("abc"), QStringLiteral("imap"));
    QVERIFY(seven && padded && text);
    QVERIFY(seven != padded && padded != text);
    QCOMPARE(registry.getSynchronizer(QStringLiteral("abc")), text);
    QVERIFY(!registry.getSynchronizer(QStringLiteral("8")));
    QList<QString> ids = registry.activeAccountIds();
    // Sorting keeps the check independent of the order in which the registry lists its ids; as
    // text, 07 comes before 7.
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, (QList<QString>{QStringLiteral("07"), QStringLiteral("7"), QStringLiteral("abc")}));
}

void TestSynchronizerProvider::register_nullIsIgnored()
{
    SynchronizerProvider registry;
    QVERIFY(registry.activeAccountIds().isEmpty());
    LogRecorder log;
    registry.registerSynchronizer(QStringLiteral("1"), nullptr);
    QVERIFY(!registry.hasSynchronizer(QStringLiteral("1")));
    QVERIFY(log.lines().isEmpty());
}

void TestSynchronizerProvider::register_replacesWithoutDeleting()
{
    SynchronizerProvider registry;
    QObject owner;
    // QPointer turns null when its object is destroyed, which lets the last check tell a live
    // synchronizer from a deleted one.
    QPointer<Synchronizer> first = new ImapSynchronizer(&owner);
    QPointer<Synchronizer> second = new ImapSynchronizer(&owner);
    registry.registerSynchronizer(QStringLiteral("3"), first);
    QTest::ignoreMessage(QtDebugMsg, "[SynchronizerProvider] Registered synchronizer for account: \"3\"");
    registry.registerSynchronizer(QStringLiteral("3"), second);
    QCOMPARE(registry.getSynchronizer(QStringLiteral("3")), second.data());
    QCOMPARE(second->parent(), &owner); // keeps its own parent
    // Delivers any pending deleteLater() now; without this step, first would still be alive even
    // if replacing it had scheduled its deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(first);
}

void TestSynchronizerProvider::unregister_deletesLater()
{
    SynchronizerProvider registry;
    QPointer<Synchronizer> sync =
        registry.createSynchronizer(QStringLiteral("5"), QStringLiteral("outlook"));
    QTest::ignoreMessage(QtDebugMsg, "[SynchronizerProvider] Unregistered synchronizer for account: \"5\"");
    registry.unregisterSynchronizer(QStringLiteral("5"));
    QVERIFY(!registry.getSynchronizer(QStringLiteral("5")));
    QVERIFY(sync); // still alive until the event loop runs
    QCOMPARE(sync->parent(), &registry);

    // The id is free at once.
    Synchronizer *fresh = registry.createSynchronizer(QStringLiteral("5"), QStringLiteral("imap"));
    // The old object is still alive here, so its address cannot have been reused and the pointer
    // comparison means something.
    QVERIFY(fresh && fresh != sync.data());
    // QTRY_VERIFY keeps processing events until the condition holds or its timeout ends, giving
    // the deferred deletion its chance to run.
    QTRY_VERIFY(sync.isNull());
}

void TestSynchronizerProvider::unregister_unknownIsSilent()
{
    SynchronizerProvider registry;
    Synchronizer *kept = registry.createSynchronizer(QStringLiteral("1"), QStringLiteral("imap"));
    LogRecorder log;
    registry.unregisterSynchronizer(QStringLiteral("2"));
    // 01 must not remove the entry for 1, as removal goes by exact text just like lookup.
    registry.unregisterSynchronizer(QStringLiteral("01"));
    QVERIFY(log.lines().isEmpty());
    QCOMPARE(registry.getSynchronizer(QStringLiteral("1")), kept);
    QCOMPARE(registry.activeAccountIds().size(), 1);
}

QTEST_GUILESS_MAIN(TestSynchronizerProvider)
#include "tst_synchronizerprovider.moc"
