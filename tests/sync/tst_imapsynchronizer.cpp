#include "sync/imapsynchronizer.h"

#include "support/clockspan.h"
#include "support/eventrecorder.h"
#include "support/idtable.h"

#include <QRegularExpression>
#include <QtTest>

using namespace OrvaloMail::Events;

// Qt Test runs these slots in turn, and a slot ending in _data fills the table for the slot it is
// named after. Each test builds its own synchronizer, so no bound account carries over from one to
// the next.
class TestImapSynchronizer : public QObject
{
    Q_OBJECT

private slots:
    void initialize_publishesConnected();
    void unbound_usesAccountZero();
    void syncFolder_publishesInOrder();
    void getFolders_isOneInbox();
    void fetchMailItems_ignoresArguments();
    void appendMailItem_announcesItemUnchanged();
    void updateMailItemFlags_data();
    void updateMailItemFlags();
    void deleteMailItem_data();
    void deleteMailItem();
    void ids_refusedWhereUsed_data();
    void ids_refusedWhereUsed();
};

void TestImapSynchronizer::initialize_publishesConnected()
{
    EventRecorder recorder;
    ImapSynchronizer sync;
    Account account;
    account.setId(12);
    // An announced message that never arrives fails the test, so this checks the debug line as
    // well as keeping it out of the output.
    QTest::ignoreMessage(QtDebugMsg, "IMAP Synchronizer initialize (stub)");
    QVERIFY(sync.initialize(account)); // no credentials needed
    QCOMPARE(recorder.log(), QStringList{QStringLiteral("AccountConnected 12 imap")});

    QTest::ignoreMessage(QtDebugMsg, "IMAP Synchronizer getFolders (stub)");
    QCOMPARE(sync.getFolders().value(0).accountId(), 12);
}

// Without initialize() the account id is 0 and the operations still succeed, so folder 2 yields
// "SyncStarted 0 2".
void TestImapSynchronizer::unbound_usesAccountZero()
{
    EventRecorder recorder;
    ImapSynchronizer sync;
    QCOMPARE(sync.getFolders().value(0).accountId(), 0);
    Folder folder;
    folder.setId(2);
    QVERIFY(sync.syncFolder(folder));
    QCOMPARE(recorder.log().value(0), QStringLiteral("SyncStarted 0 2"));
}

void TestImapSynchronizer::syncFolder_publishesInOrder()
{
    EventRecorder recorder;
    ImapSynchronizer sync;
    Account account;
    account.setId(12);
    sync.initialize(account);
    recorder.clear();

    Folder folder;
    folder.setId(7);
    QTest::ignoreMessage(QtDebugMsg, "IMAP Synchronizer syncFolder (stub)");
    QTest::ignoreMessage(QtDebugMsg, "IMAP Synchronizer fetchMailItems (stub)");
    ClockSpan call;
    QVERIFY(sync.syncFolder(folder));
    call.end();
    QCOMPARE(recorder.log(), (QStringList{QStringLiteral("SyncStarted 12 7"),
                                          QStringLiteral("MailItemAdded 1 Test Subject"),
                                          QStringLiteral("SyncFinished 12 7 1")}));
    QCOMPARE(recorder.added.first().item.folderId(), 1);
    const SyncFinishedEvent finished = recorder.finished.first();
    QVERIFY(finished.errorMessage.isEmpty());
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+_\\d+$")).match(finished.eventId).hasMatch());
    QCOMPARE(finished.timestamp.timeSpec(), Qt::UTC);
    QVERIFY(call.holds(finished.timestamp));
}

void TestImapSynchronizer::getFolders_isOneInbox()
{
    ImapSynchronizer sync;
    ClockSpan call;
    const QList<Folder> folders = sync.getFolders();
    call.end();
    QCOMPARE(folders.size(), 1);
    const Folder inbox = folders.first();
    QCOMPARE(inbox.id(), 1);
    QCOMPARE(inbox.name(), QStringLiteral("Inbox"));
    QVERIFY(inbox.parentFolderId().isEmpty());
    QVERIFY(inbox.isInbox());
    QVERIFY(!inbox.isSent() && !inbox.isDrafts() && !inbox.isTrash());
    QCOMPARE(inbox.unreadCount(), 0);
    QVERIFY(call.holds(inbox.lastSynced()));
}

void TestImapSynchronizer::fetchMailItems_ignoresArguments()
{
    EventRecorder recorder;
    ImapSynchronizer sync;
    const QList<MailItem> a = sync.fetchMailItems(QStringLiteral("3"), 0);
    const QList<MailItem> b = sync.fetchMailItems(QStringLiteral("not a number"), 99);
    QCOMPARE(a.size(), 1);
    QCOMPARE(b.size(), 1);
    for (const MailItem &item : {a.first(), b.first()}) {
        QCOMPARE(item.id(), 1);
        QCOMPARE(item.folderId(), 1);
        QCOMPARE(item.subject(), QStringLiteral("Test Subject"));
        QVERIFY(!item.isRead() && !item.isFlagged());
        QVERIFY(!item.sender().isEmpty() && !item.recipient().isEmpty());
    }
    // Fetching by itself publishes nothing; the MailItemAdded event of a sync is syncFolder()'s
    // doing.
    QVERIFY(recorder.log().isEmpty());
}

void TestImapSynchronizer::appendMailItem_announcesItemUnchanged()
{
    EventRecorder recorder;
    ImapSynchronizer sync;
    MailItem item(55, 4, QStringLiteral("Hola"), QStringLiteral("a@b.example"),
                  QStringLiteral("c@d.example"), QDateTime::currentDateTime(), true, false, {},
                  QString(), 10, QStringLiteral("<m@x>"));
    QVERIFY(sync.appendMailItem(QStringLiteral("9"), item));
    QCOMPARE(recorder.log(), QStringList{QStringLiteral("MailItemAdded 55 Hola")});
    // The item's own folder id 4 survives; the "9" passed to the call does not replace it.
    QCOMPARE(recorder.added.first().item.folderId(), 4);
    QCOMPARE(recorder.added.first().item.messageId(), QStringLiteral("<m@x>"));
}

void TestImapSynchronizer::updateMailItemFlags_data()
{
    QTest::addColumn<QString>("folderId");
    QTest::addColumn<QString>("itemId");
    QTest::addColumn<qint64>("expectedId");
    QTest::addColumn<int>("expectedFolder");

    QTest::newRow("numbers") << "3" << "42" << qint64(42) << 3;
    // 9000000000 is beyond the 32-bit maximum of 2147483647, so an id squeezed through an int
    // would not come back intact.
    QTest::newRow("64-bit id") << "3" << "9000000000" << qint64(9000000000) << 3;
    // Text that is not a number becomes 0 without failing the call: "x12" gives item id 0, and
    // "abc" in the next row gives folder id 0.
    QTest::newRow("item id not a number") << "7" << "x12" << qint64(0) << 7;
    QTest::newRow("folder id not a number") << "abc" << "5" << qint64(5) << 0;
}

void TestImapSynchronizer::updateMailItemFlags()
{
    QFETCH(QString, folderId);
    QFETCH(QString, itemId);
    QFETCH(qint64, expectedId);
    QFETCH(int, expectedFolder);

    EventRecorder recorder;
    ImapSynchronizer sync;
    QVERIFY(sync.updateMailItemFlags(folderId, itemId, true, false));
    QCOMPARE(recorder.updated.size(), 1);
    const MailItemUpdatedEvent event = recorder.updated.first();
    QCOMPARE(event.item.id(), expectedId);
    QCOMPARE(event.item.folderId(), expectedFolder);
    QVERIFY(event.item.isRead());
    QVERIFY(!event.item.isFlagged());
    // The event's item is built from the ids and flags of the call, which carry no subject.
    QVERIFY(event.item.subject().isEmpty());
    // Both names are listed although the flagged value passed is false.
    QCOMPARE(event.changedFields, (QList<QString>{QStringLiteral("read"), QStringLiteral("flagged")}));
}

void TestImapSynchronizer::deleteMailItem_data()
{
    QTest::addColumn<QString>("folderId");
    QTest::addColumn<int>("expectedFolder");
    QTest::newRow("number") << "3" << 3;
    QTest::newRow("not a number") << "inbox" << 0;
}

void TestImapSynchronizer::deleteMailItem()
{
    QFETCH(QString, folderId);
    QFETCH(int, expectedFolder);
    EventRecorder recorder;
    ImapSynchronizer sync;
    QTest::ignoreMessage(QtDebugMsg, "IMAP Synchronizer deleteMailItem (stub)");
    QVERIFY(sync.deleteMailItem(folderId, QStringLiteral("42")));
    QCOMPARE(recorder.log(), QStringList{QStringLiteral("MailItemRemoved 42 %1").arg(expectedFolder)});
}

void TestImapSynchronizer::ids_refusedWhereUsed_data()
{
    IdTable::addRows({"updateMailItemFlags", "deleteMailItem"});
}

void TestImapSynchronizer::ids_refusedWhereUsed()
{
    QFETCH(QString, operation);
    QFETCH(QString, folderId);
    QFETCH(QString, itemId);
    QFETCH(QString, refused);
    QFETCH(bool, isRefused);

    EventRecorder recorder;
    ImapSynchronizer sync;
    if (isRefused)
        QTest::ignoreMessage(QtWarningMsg, IdTable::refusal(operation, refused).constData());
    QCOMPARE(IdTable::call(sync, operation, folderId, itemId), !isRefused);
    if (isRefused) {
        QVERIFY(recorder.log().isEmpty());
    } else {
        QCOMPARE(recorder.log().size(), 1);
        // The removed event carries the item id as the text that was passed, blanks included, not
        // as a number.
        if (operation == QLatin1String("deleteMailItem"))
            QCOMPARE(recorder.removed.first().itemUid, IdTable::idWithBlanks());
    }
}

// The tests need an event loop but no GUI. The moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestImapSynchronizer)
#include "tst_imapsynchronizer.moc"
