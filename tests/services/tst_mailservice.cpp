/*
 * Tests MailService on a temporary store: listing a folder, sending, fetching, and the move, read
 * and delete actions. Sending and fetching look up the account's synchronizer in the process-wide
 * provider, while the three store actions work on the stored rows and leave the synchronizer
 * alone. Apart from getMails, outcomes are reported by signals, so spies are attached before the
 * call. The store is emptied before each test, and the account ids collected in registered are
 * unregistered after it.
 */
#include "services/emailcomposerbridge.h"
#include "services/mailservice.h"
#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "storage/mailitemdao.h"
#include "support/recordingsynchronizer.h"
#include "support/tempstore.h"
#include "sync/synchronizerprovider.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <memory>

namespace {

// Builds an unread, unflagged message with id 0 and a fixed date, so nothing depends on the clock.
// The message id is what storeMessage searches for, so messages stored in the same test need
// different ones.
MailItem message(int folderId, const QString &messageId, const QString &subject = "Subject")
{
    return MailItem(0, folderId, subject, "from@example.org", "to@example.org",
                    QDateTime(QDate(2026, 3, 4), QTime(10, 0), Qt::UTC), false, false, {},
                    QString(), 100, messageId);
}

// Stores an account of the given type and returns its id as text.
QString storeAccount(AccountType type, const QString &email)
{
    int id = 0;
    const Account account(0, email, email, type, "access", "refresh", QDateTime());
    // A failed insert gives an empty text instead of an id.
    if (!AccountDao::insert(account, &id))
        return QString();
    return QString::number(id);
}

// Stores a message and returns its row id, or -1 on failure. The insert only tells whether it
// worked, so the row is found again by its message id. Callers check for a result above 0 before
// using it.
qint64 storeMessage(const MailItem &item)
{
    if (!MailItemDao::insert(item))
        return -1;
    for (const MailItem &stored : MailItemDao::findAll()) {
        if (stored.messageId() == item.messageId())
            return stored.id();
    }
    return -1;
}

// Makes the store's connection refuse every write while it lives, as a store opened
// read-only does; reads still work.
class ReadOnlyStore
{
public:
    ReadOnlyStore()
    {
        QSqlQuery query(DatabaseManager::instance()->database());
        active = query.exec(QStringLiteral("PRAGMA query_only = ON"))
            && query.exec(QStringLiteral("PRAGMA query_only")) && query.next()
            && query.value(0).toInt() == 1;
    }
    // Lifts the block even when a failed check leaves the scope early, so the connection is not
    // left refusing writes.
    ~ReadOnlyStore()
    {
        QSqlQuery(DatabaseManager::instance()->database())
            .exec(QStringLiteral("PRAGMA query_only = OFF"));
    }
    // Not copyable: the first copy to be destroyed would lift the block while another was still
    // counting on it.
    ReadOnlyStore(const ReadOnlyStore &) = delete;
    ReadOnlyStore &operator=(const ReadOnlyStore &) = delete;

    // Tests have to check this first; without the block in force, a write that goes through would
    // be misread as a fault of the service.
    bool active = false;
};

// Runs one of the three store actions and returns how often its signal was emitted.
int runAction(MailService &service, const QString &action, const QString &mailId)
{
    if (action == QLatin1String("move")) {
        // A fresh spy for each run, so the count covers this one call and not earlier ones on the
        // same service.
        QSignalSpy spy(&service, &MailService::mailMoved);
        service.moveMail(mailId, QStringLiteral("9"));
        return spy.count();
    }
    if (action == QLatin1String("read")) {
        QSignalSpy spy(&service, &MailService::mailReadStateChanged);
        service.markAsRead(mailId, true);
        return spy.count();
    }
    // Whatever is neither "move" nor "read" ends up here, so a mistyped action would delete the
    // message.
    QSignalSpy spy(&service, &MailService::mailDeleted);
    service.deleteMail(mailId);
    return spy.count();
}

} // namespace

class TestMailService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void ownsComposerBridge();
    void getMailsReadsOneFolder();
    void sendWithoutSynchronizerFails();
    void sendThroughProviderAccountStoresCopy_data();
    void sendThroughProviderAccountStoresCopy();
    void sendThroughImapAccountStoresNothing();
    void sendReportsFailureWhenStoreRefuses();
    void fetchWithoutSynchronizerWarns();
    void fetchAsksSynchronizer();
    void fetchThroughRegistrySynchronizer();
    void moveMail_data();
    void moveMail();
    void markAsRead_data();
    void markAsRead();
    void deleteMail();
    void refusedWritesAreNotAnnounced_data();
    void refusedWritesAreNotAnnounced();
    void storeOperationsLeaveSynchronizerAlone();

private:
    RecordingSynchronizer *registerFake(const QString &accountId);

    // One store for the whole run; init() empties it instead of building a new one for each test.
    std::unique_ptr<TempStore> store;
    // Account ids that cleanup() has to unregister. A test that registers a synchronizer without
    // registerFake must add its id here itself.
    QStringList registered;
};

void TestMailService::initTestCase()
{
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
}

void TestMailService::init()
{
    store->clear();
}

// Runs after failed tests too. The provider outlives each test, so an id left registered would
// make a later test find a synchronizer it did not set up.
void TestMailService::cleanup()
{
    for (const QString &id : std::as_const(registered))
        SynchronizerProvider::instance()->unregisterSynchronizer(id);
    // Emptied so that the next cleanup does not unregister the same ids again.
    registered.clear();
}

// Registers a recording synchronizer for the account and notes the id for cleanup(). The returned
// pointer lets the test set what a fetch returns and read which calls were made; it is meant for
// use within that test only.
RecordingSynchronizer *TestMailService::registerFake(const QString &accountId)
{
    auto *fake = new RecordingSynchronizer;
    SynchronizerProvider::instance()->registerSynchronizer(accountId, fake);
    registered.append(accountId);
    return fake;
}

void TestMailService::ownsComposerBridge()
{
    // Created on the heap so that the test decides when it dies.
    auto *service = new MailService(nullptr);
    // The bridge is a child object of the service and is destroyed with it. A QPointer becomes
    // null when its object dies, so the last check can see this without touching freed memory.
    QPointer<EmailComposerBridge> bridge = service->findChild<EmailComposerBridge *>();
    QVERIFY(bridge);
    QCOMPARE(bridge->parent(), service);
    delete service;
    QVERIFY(bridge.isNull());
}

void TestMailService::getMailsReadsOneFolder()
{
    QVERIFY(storeMessage(message(3, "<a>")) > 0);
    QVERIFY(storeMessage(message(3, "<b>")) > 0);
    // A message in another folder, so that reading without a folder filter would give three items.
    QVERIFY(storeMessage(message(4, "<c>")) > 0);
    MailService service(nullptr);

    const QList<MailItem> items = service.getMails("3");
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).messageId(), QStringLiteral("<a>"));
    QCOMPARE(items.at(1).messageId(), QStringLiteral("<b>"));
    // A folder id that is not a number gives an empty list.
    QVERIFY(service.getMails("not a number").isEmpty());
}

void TestMailService::sendWithoutSynchronizerFails()
{
    // The account itself is stored, so the missing synchronizer is the one thing that can make
    // this send fail.
    const QString accountId = storeAccount(AccountType::Gmail, "g@example.org");
    MailService service(nullptr);
    QSignalSpy sent(&service, &MailService::mailSent);
    QSignalSpy failed(&service, &MailService::mailSendFailed);

    // The account id is only known at run time, so the expected line is put together here. qDebug
    // writes both texts in quotes.
    QTest::ignoreMessage(QtDebugMsg,
                         qPrintable("[MailService] Sending mail: \"Hola\" from account: \""
                                    + accountId + "\""));
    service.sendMail(message(0, "<out-1>", "Hola"), accountId);

    QCOMPARE(sent.count(), 0);
    QCOMPARE(failed.count(), 1);
    // The failure signal carries the message id first and then the reason, so a listener can tell
    // which message it concerns.
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("<out-1>"));
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("Account not synchronized"));
    QVERIFY(MailItemDao::findAll().isEmpty());
}

void TestMailService::sendThroughProviderAccountStoresCopy_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("accountStored");
    QTest::newRow("gmail") << int(AccountType::Gmail) << true;
    QTest::newRow("outlook") << int(AccountType::Outlook) << true;
    // Account 77 is not in the store, and the type in this row is not used. The row shows that an
    // unknown account is treated like a Gmail or Outlook one: its message is stored and announced.
    QTest::newRow("no stored account") << int(AccountType::Imap) << false;
}

void TestMailService::sendThroughProviderAccountStoresCopy()
{
    QFETCH(int, type);
    QFETCH(bool, accountStored);
    // AccountType travels through the table as an int and is cast back here.
    const QString accountId =
        accountStored ? storeAccount(AccountType(type), "p@example.org") : QStringLiteral("77");
    // Needed although the fake is never called: without a registered synchronizer the send is
    // turned down with "Account not synchronized".
    RecordingSynchronizer *fake = registerFake(accountId);
    MailService service(nullptr);
    QSignalSpy sent(&service, &MailService::mailSent);
    QSignalSpy failed(&service, &MailService::mailSendFailed);

    service.sendMail(message(12, "<out-2>", "Quarterly"), accountId);

    QCOMPARE(failed.count(), 0);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.first().at(0).toString(), QStringLiteral("<out-2>"));
    const QList<MailItem> stored = MailItemDao::findAll();
    QCOMPARE(stored.size(), 1);
    // The copy is filed under folder 5 whatever folder the message came with; this one arrived
    // with folder 12.
    QCOMPARE(stored.first().folderId(), 5);
    QCOMPARE(stored.first().subject(), QStringLiteral("Quarterly"));
    QCOMPARE(stored.first().messageId(), QStringLiteral("<out-2>"));
    // The synchronizer has to be present for the send, but it records no call.
    QVERIFY(fake->calls.isEmpty());
}

void TestMailService::sendThroughImapAccountStoresNothing()
{
    const QString accountId = storeAccount(AccountType::Imap, "i@example.org");
    // Gets the send past the check for a synchronizer, so that the path for IMAP accounts is
    // reached.
    registerFake(accountId);
    MailService service(nullptr);
    QSignalSpy sent(&service, &MailService::mailSent);
    QSignalSpy failed(&service, &MailService::mailSendFailed);

    QTest::ignoreMessage(QtDebugMsg,
                         qPrintable("[MailService] Sending mail: \"Imap\" from account: \""
                                    + accountId + "\""));
    QTest::ignoreMessage(QtDebugMsg, "[MailService] SMTP not implemented (requires GMime)");
    service.sendMail(message(0, "<out-3>", "Imap"), accountId);

    QCOMPARE(failed.count(), 0);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.first().at(0).toString(), QStringLiteral("<out-3>"));
    // This is the difference from the Gmail and Outlook rows above: for an IMAP account no copy is
    // put into the store.
    QVERIFY(MailItemDao::findAll().isEmpty());
}

void TestMailService::sendReportsFailureWhenStoreRefuses()
{
    const QString accountId = storeAccount(AccountType::Gmail, "g@example.org");
    registerFake(accountId);
    // The store refuses a second row with the same message id. The folders differ, 1 here and 5
    // for a sent copy, so the clash comes from the message id alone.
    QVERIFY(storeMessage(message(1, "<dup>")) > 0);
    MailService service(nullptr);
    QSignalSpy sent(&service, &MailService::mailSent);
    QSignalSpy failed(&service, &MailService::mailSendFailed);

    // Matched by its beginning, because the rest of the warning is error text that the test does
    // not fix.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to insert mail item: "));
    service.sendMail(message(0, "<dup>", "Again"), accountId);

    // A refused copy turns the whole send into a failure: mailSendFailed is emitted in place of
    // mailSent, not in addition to it.
    QCOMPARE(sent.count(), 0);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("<dup>"));
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("Could not store the sent message"));
    QCOMPARE(MailItemDao::findAll().size(), 1);
}

void TestMailService::fetchWithoutSynchronizerWarns()
{
    MailService service(nullptr);
    QSignalSpy fetched(&service, &MailService::mailFetched);
    QTest::ignoreMessage(QtWarningMsg, "[MailService] No synchronizer");
    service.fetchMails("1", "2");
    // The warning is the only sign of this failure; a listener waiting for mailFetched hears
    // nothing.
    QCOMPARE(fetched.count(), 0);
}

void TestMailService::fetchAsksSynchronizer()
{
    RecordingSynchronizer *fake = registerFake("4");
    fake->items = {message(2, "<f1>", "One"), message(2, "<f2>", "Two")};
    MailService service(nullptr);
    QSignalSpy fetched(&service, &MailService::mailFetched);

    service.fetchMails("4", "2");

    // The account id picks the synchronizer, and the folder id "2" is passed on to it.
    QCOMPARE(fake->calls, QStringList{"fetchMailItems 2 0"});
    QCOMPARE(fetched.count(), 1);
    QCOMPARE(fetched.first().at(0).toString(), QStringLiteral("4"));
    QCOMPARE(fetched.first().at(1).toString(), QStringLiteral("2"));
    const auto items = fetched.first().at(2).value<QList<MailItem>>();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).messageId(), QStringLiteral("<f1>"));
    QCOMPARE(items.at(1).messageId(), QStringLiteral("<f2>"));
    // Fetched items are handed to the listeners and not stored; a receiver that wants to keep them
    // has to store them itself.
    QVERIFY(MailItemDao::findAll().isEmpty());
}

void TestMailService::fetchThroughRegistrySynchronizer()
{
    // This call also registers the synchronizer under "31". No account with that id is stored and
    // initialize is not called, and the fetch still answers with an item.
    Synchronizer *imap = SynchronizerProvider::instance()->createSynchronizer("31", "imap");
    QVERIFY(imap);
    // Noted by hand because registerFake, which normally does this, was not used.
    registered.append("31");
    MailService service(nullptr);
    QSignalSpy fetched(&service, &MailService::mailFetched);

    service.fetchMails("31", "1");

    QCOMPARE(fetched.count(), 1);
    const auto items = fetched.first().at(2).value<QList<MailItem>>();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().subject(), QStringLiteral("Test Subject"));
    QVERIFY(MailItemDao::findAll().isEmpty());
}

// Rows: which message the id names ("stored", "missing", or a text that reads as id 0 while
// a row with id 0 exists) and whether that row ends up changed.
void TestMailService::moveMail_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("changed");
    QTest::newRow("stored message") << "stored" << true;
    QTest::newRow("missing message") << "missing" << false;
    QTest::newRow("id that is not a number reads as 0") << "text" << true;
}

void TestMailService::moveMail()
{
    QFETCH(QString, which);
    QFETCH(bool, changed);
    // Not const: the "text" row renumbers the message below, and the final lookup has to follow
    // it.
    qint64 rowId = storeMessage(message(3, "<m>"));
    QVERIFY(rowId > 0);
    QString mailId = QString::number(rowId);
    if (which == "missing") {
        // The table holds a single row, so an id 100 higher is certain to be free.
        mailId = QString::number(rowId + 100);
    } else if (which == "text") {
        // A message inserted with id 0 is given an id above 0, so a row with id 0 can only be made
        // by renumbering. The text "abc" is then read as 0 and hits this very row, which moves to
        // folder 9.
        QSqlQuery query(DatabaseManager::instance()->database());
        QVERIFY(query.exec(QStringLiteral("UPDATE MailCopy SET id = 0 WHERE id = %1").arg(rowId)));
        rowId = 0;
        mailId = QStringLiteral("abc");
    }
    MailService service(nullptr);
    QSignalSpy moved(&service, &MailService::mailMoved);

    QTest::ignoreMessage(QtDebugMsg, qPrintable("[MailService] Moving mail: \"" + mailId + "\""));
    service.moveMail(mailId, "9");

    // The signal is emitted for the missing message too, so it means that no write failed, not
    // that a message was moved.
    QCOMPARE(moved.count(), 1);
    // The signal repeats the id as the caller wrote it: "abc" stays "abc" and does not become "0".
    QCOMPARE(moved.first().at(0).toString(), mailId);
    const std::optional<MailItem> after = MailItemDao::findById(rowId);
    QVERIFY(after);
    QCOMPARE(after->folderId(), changed ? 9 : 3);
    QCOMPARE(after->subject(), QStringLiteral("Subject"));
}

void TestMailService::markAsRead_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("read");
    QTest::newRow("mark read") << true << true;
    QTest::newRow("mark unread") << true << false;
    QTest::newRow("missing message") << false << true;
}

void TestMailService::markAsRead()
{
    QFETCH(bool, exists);
    QFETCH(bool, read);
    MailItem item = message(3, "<r>");
    // Starts in the opposite state, so a call that does nothing can't pass the rows where the
    // message exists.
    item.setRead(!read);
    const qint64 rowId = storeMessage(item);
    QVERIFY(rowId > 0);
    const QString mailId = QString::number(exists ? rowId : rowId + 100);
    MailService service(nullptr);
    QSignalSpy changed(&service, &MailService::mailReadStateChanged);

    service.markAsRead(mailId, read);

    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toString(), mailId);
    // The signal carries the requested state, even when the id matched no message.
    QCOMPARE(changed.first().at(1).toBool(), read);
    // With a missing id the stored message keeps its first state: read is true in that row, so the
    // message started unread and must still be unread.
    QCOMPARE(MailItemDao::findById(rowId)->isRead(), exists ? read : !read);
    // Marking an unknown id must not create a row for it.
    QCOMPARE(MailItemDao::findAll().size(), 1);
}

void TestMailService::deleteMail()
{
    const qint64 keep = storeMessage(message(3, "<keep>"));
    const qint64 drop = storeMessage(message(3, "<drop>"));
    QVERIFY(keep > 0 && drop > 0);
    MailService service(nullptr);
    QSignalSpy deleted(&service, &MailService::mailDeleted);

    service.deleteMail(QString::number(drop));
    // Deleting an id without a row counts as done and is announced like any other delete.
    service.deleteMail(QString::number(drop + 100));

    QCOMPARE(deleted.count(), 2);
    QCOMPARE(deleted.at(0).at(0).toString(), QString::number(drop));
    QCOMPARE(deleted.at(1).at(0).toString(), QString::number(drop + 100));
    const QList<MailItem> left = MailItemDao::findAll();
    QCOMPARE(left.size(), 1);
    // The surviving row is identified by its id, so deleting the wrong one of the two would be
    // noticed.
    QCOMPARE(left.first().id(), keep);
}

// Rows: the action, whether the id names a stored message, and the store's warning when the
// read-only store refuses the write. An id without a message makes move and mark-read
// write nothing, so they still announce; a delete is still a write, and is refused.
void TestMailService::refusedWritesAreNotAnnounced_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("warning");
    QTest::newRow("move") << "move" << true << "^Failed to update mail item: ";
    QTest::newRow("mark read") << "read" << true << "^Failed to update mail item: ";
    QTest::newRow("delete") << "delete" << true << "^Failed to delete mail item: ";
    // An empty warning means that no write is attempted; the test takes this to expect one signal
    // instead of none.
    QTest::newRow("move, no such message") << "move" << false << QString();
    QTest::newRow("mark read, no such message") << "read" << false << QString();
    QTest::newRow("delete, no such message") << "delete" << false
                                             << "^Failed to delete mail item: ";
}

void TestMailService::refusedWritesAreNotAnnounced()
{
    QFETCH(QString, action);
    QFETCH(bool, exists);
    QFETCH(QString, warning);
    // The message has to be stored before the block begins, since the block would refuse this
    // insert as well.
    const qint64 rowId = storeMessage(message(3, "<ro>"));
    QVERIFY(rowId > 0);
    const QString mailId = QString::number(exists ? rowId : rowId + 100);
    MailService service(nullptr);
    {
        // The inner braces limit the block to this part; the second half of the test needs a store
        // that takes writes.
        ReadOnlyStore readOnly;
        QVERIFY(readOnly.active);
        // An announced warning that never comes fails the test, so rows without a warning must not
        // announce one.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        // For "move" on a stored message the update is refused and the count is 0. For "move" on a
        // missing one nothing is written, so nothing is refused and the count is 1.
        QCOMPARE(runAction(service, action, mailId), warning.isEmpty() ? 1 : 0);
    }
    // Whichever action was refused, the message must still be there, unread and in folder 3.
    const std::optional<MailItem> kept = MailItemDao::findById(rowId);
    QVERIFY(kept);
    QCOMPARE(kept->folderId(), 3);
    QVERIFY(!kept->isRead());

    // Once the store takes writes again, the same call is carried out and announced.
    QCOMPARE(runAction(service, action, mailId), 1);
    const std::optional<MailItem> after = MailItemDao::findById(rowId);
    // The id named no row, so the stored message has to come through each of the three actions
    // unchanged.
    if (!exists) {
        QVERIFY(after);
        QCOMPARE(after->folderId(), 3);
    } else if (action == "move") {
        // Folder 9 is the fixed target that runAction passes to moveMail.
        QCOMPARE(after->folderId(), 9);
    } else if (action == "read") {
        QVERIFY(after->isRead());
    } else {
        QVERIFY(!after);
    }
}

void TestMailService::storeOperationsLeaveSynchronizerAlone()
{
    const QString accountId = storeAccount(AccountType::Gmail, "g@example.org");
    // Registered so that a call to the synchronizer would be possible and recorded; without it the
    // empty list at the end would prove nothing.
    RecordingSynchronizer *fake = registerFake(accountId);
    const qint64 rowId = storeMessage(message(3, "<s>"));
    QVERIFY(rowId > 0);
    const QString mailId = QString::number(rowId);
    MailService service(nullptr);

    service.markAsRead(mailId, true);
    service.moveMail(mailId, "8");
    QCOMPARE(MailItemDao::findById(rowId)->folderId(), 8);
    QVERIFY(MailItemDao::findById(rowId)->isRead());
    // Deleting comes last because the checks on folder and read state need the row to exist.
    service.deleteMail(mailId);
    QVERIFY(!MailItemDao::findById(rowId));
    QVERIFY(fake->calls.isEmpty());
}

QTEST_GUILESS_MAIN(TestMailService)
#include "tst_mailservice.moc"
