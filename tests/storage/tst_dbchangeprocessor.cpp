/*
 * Exercises DbChangeProcessor against a real SQLite file: events published on the bus are queued,
 * and processBatch() writes the queues to the store in one transaction. The tests mostly call that
 * slot through runBatch(), so a batch runs at a chosen moment; others let the destructor or the
 * timer trigger it. The store's connection and the bus are shared by the whole process, so init()
 * empties the store before each test and a processor lives no longer than its test. Results are
 * read back through the DAOs, plain SQL, or a second connection that sees committed rows only.
 */
#include "core/eventbus.h"
#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "storage/dbchangeprocessor.h"
#include "storage/folderdao.h"
#include "storage/mailitemdao.h"
#include "support/logrecorder.h"
#include "support/tempstore.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <utility>

#include <sqlite3.h>

using namespace OrvaloMail::Events;

namespace {

// The processor's own lines, in order, out of everything recorded.
QStringList processorLines(const LogRecorder &log)
{
    QStringList lines;
    for (const QString &line : log.lines()) {
        // The prefix drops lines from other classes, such as "Failed to insert mail item", so they
        // do not shift the positions the tests compare.
        if (line.startsWith(QLatin1String("DbChangeProcessor")))
            lines << line;
    }
    return lines;
}

// Callers pass folder 1 without creating that folder, which works because the store does not
// enforce its foreign keys. The message id must be new to the store unless a refusal is wanted.
MailItem mail(int folderId, const QString &messageId, const QString &subject)
{
    MailItem item;
    item.setFolderId(folderId);
    item.setMessageId(messageId);
    item.setSubject(subject);
    item.setSender(QStringLiteral("ana@example.com"));
    return item;
}

Account account(const QString &email, AccountType type)
{
    return Account(0, email, email, type, QStringLiteral("access"), QStringLiteral("refresh"),
                   QDateTime());
}

template<typename Event>
void publish(const Event &event)
{
    EventBus::instance()->publish(event);
}

void runBatch(DbChangeProcessor &processor)
{
    // The slot is looked up by name at run time, so renaming it fails here and not at compile
    // time. The direct connection makes the whole batch finish before the call returns. A failing
    // QVERIFY leaves this helper but not the calling test.
    QVERIFY(QMetaObject::invokeMethod(&processor, "processBatch", Qt::DirectConnection));
}

int rowCount(const char *table)
{
    QSqlQuery query(DatabaseManager::instance()->database());
    // A table name cannot be bound as a query value, so it goes into the text, and callers pass
    // literals. The -1 on failure cannot be mistaken for an empty table.
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)))
        || !query.next())
        return -1;
    return query.value(0).toInt();
}

int totalChanges()
{
    QSqlQuery query(DatabaseManager::instance()->database());
    // SQLite counts inserted, updated and deleted rows per connection, so this has to run on the
    // connection the processor writes through. Equal counts before and after a batch mean that no
    // row was touched.
    if (!query.exec(QStringLiteral("SELECT total_changes()")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// Tests compare this list with the order of insertion, so a different sort in findAll() would
// break them.
QStringList subjectsStored()
{
    QStringList subjects;
    for (const MailItem &item : MailItemDao::findAll())
        subjects << item.subject();
    return subjects;
}

// A second connection to the store's file, as a second instance of the program has.
class SecondConnection
{
public:
    // The connection name is fixed, so no two objects of this class may live at the same time: the
    // second would replace the first one's registration.
    explicit SecondConnection(const QString &path)
        : db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("second")))
    {
        db.setDatabaseName(path);
        db.open();
    }
    ~SecondConnection()
    {
        db.close();
        // Qt wants no handle left on a connection that is being removed, so the member gives up
        // its own first. Otherwise Qt warns that the connection is still in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("second"));
    }
    bool exec(const QString &sql)
    {
        QSqlQuery query(db);
        return query.exec(sql);
    }
    int count(const char *table)
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)))
            || !query.next())
            return -1;
        return query.value(0).toInt();
    }

    QSqlDatabase db;
};

// Counts the times the store's connection waits for a lock another connection holds,
// standing in for its busy timeout while it lives: each wait gives up at once, as the
// timeout would have done later.
class LockWaits
{
public:
    LockWaits()
    {
        // The timeout is read first because installing a busy handler clears it, and the
        // destructor needs the value to restore it.
        QSqlQuery timeout(DatabaseManager::instance()->database());
        if (timeout.exec(QStringLiteral("PRAGMA busy_timeout")) && timeout.next())
            m_timeoutMs = timeout.value(0).toInt();
        const QVariant handle = DatabaseManager::instance()->database().driver()->handle();
        // The variant holds a pointer, so its data is a pointer to that pointer. The type name is
        // checked before the cast because another driver would store something else there.
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            m_db = *static_cast<sqlite3 *const *>(handle.constData());
        if (m_db)
            sqlite3_busy_handler(m_db, &LockWaits::onBusy, this);
    }
    ~LockWaits()
    {
        // Puts SQLite's own timeout handler back. Without this the connection would go on calling
        // onBusy with a pointer to a destroyed object.
        if (m_db)
            sqlite3_busy_timeout(m_db, m_timeoutMs);
    }
    // With a timeout of zero the store would not wait for locks at all, and counting waits would
    // prove nothing.
    bool isValid() const { return m_db && m_timeoutMs > 0; }
    int count() const { return m_waits; }

private:
    static int onBusy(void *self, int tries)
    {
        // SQLite passes 0 on the first call for a lock and higher numbers on repeats, so one wait
        // counts once. Returning 0 ends the wait, and the statement fails as locked.
        if (tries == 0)
            ++static_cast<LockWaits *>(self)->m_waits;
        return 0;
    }

    sqlite3 *m_db = nullptr;
    int m_timeoutMs = 0;
    int m_waits = 0;
};

bool onStore(const QString &sql)
{
    QSqlQuery query(DatabaseManager::instance()->database());
    return query.exec(sql);
}

// What stands in the way of a batch, lifted again after its first try.
enum class Fault { FullDisk, LockedStore, ReaderAtCommit, DuplicateMessageId };

// The time differs from run to run, so any quoted text is accepted in its place, while the anchors
// refuse extra text around it.
const QRegularExpression STARTED(
    QStringLiteral("^DbChangeProcessor: Starting batch processing at \"[^\"]+\"$"));
const QRegularExpression COMPLETED(
    QStringLiteral("^DbChangeProcessor: Batch processing completed at \"[^\"]+\"$"));

} // namespace

class TestDbChangeProcessor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyTickWritesOnlyTheTimeLines();
    void drainsInFixedOrderWithItsLines();
    void removalsAreLoggedAndSkipped();
    void accountRemovalTakesItsFoldersAndMessages();
    void failingInsertLeavesTheOthersWritten();
    void failedBatchIsKeptBack_data();
    void failedBatchIsKeptBack();
    void eventsPublishedDuringADrainWaitForTheNextBatch();
    void queuedUpdateWritesWhatItNames_data();
    void queuedUpdateWritesWhatItNames();
    void updatesApplyInArrivalOrder();
    void knownAccountIsNotStoredTwice();
    void destructionWritesWhatIsQueued();
    void destructionSaysWhatItCouldNotWrite();
    void timerDrainsEveryFiveSeconds();

private:
    // Created in initTestCase(), after the application names are set, and kept for all tests, as
    // the database manager stays on the first store it opens.
    std::unique_ptr<TempStore> store;
};

void TestDbChangeProcessor::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Orvalo"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvalo Mail"));
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
}

void TestDbChangeProcessor::init()
{
    store->clear();
}

// Even an idle batch writes its start and end lines, which is why the other tests look for their
// own lines from index 1 on.
void TestDbChangeProcessor::emptyTickWritesOnlyTheTimeLines()
{
    DbChangeProcessor processor;
    const int changesBefore = totalChanges();
    LogRecorder log;
    runBatch(processor);

    const QStringList lines = processorLines(log);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(STARTED.match(lines.at(0)).hasMatch(), qPrintable(lines.at(0)));
    QVERIFY2(COMPLETED.match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
    QCOMPARE(totalChanges(), changesBefore);
}

void TestDbChangeProcessor::drainsInFixedOrderWithItsLines()
{
    Folder inbox(0, 1, QStringLiteral("Inbox"), QString(), true, false, false, false, 0, QDateTime());
    QVERIFY(FolderDao::insert(inbox));
    // The id is read back rather than assumed, since the queued update finds its row by it.
    const int inboxId = FolderDao::findAll().first().id();
    inbox.setId(inboxId);
    inbox.setUnreadCount(7);

    DbChangeProcessor processor;
    LogRecorder log;

    // Arrival order differs from the drain order on purpose.
    AccountAddedEvent accountAdded;
    accountAdded.account = account(QStringLiteral("ana@example.com"), AccountType::Gmail);
    publish(accountAdded);
    FolderUpdatedEvent folderUpdated;
    folderUpdated.folder = inbox;
    publish(folderUpdated);
    for (int i = 1; i <= 3; ++i) {
        MailItemAddedEvent added;
        added.item = mail(inboxId, QStringLiteral("m%1").arg(i), QStringLiteral("S%1").arg(i));
        // Serves the queuing lines below, which name the ids 101 to 103.
        added.item.setId(100 + i);
        publish(added);
    }
    FolderAddedEvent folderAdded;
    folderAdded.folder = Folder(0, 1, QStringLiteral("Sent"), QString(), false, true, false, false,
                                0, QDateTime());
    publish(folderAdded);

    const QStringList queued = {
        QStringLiteral("DbChangeProcessor: Queuing AccountAddedEvent for account: \"ana@example.com\""),
        QStringLiteral("DbChangeProcessor: Queuing FolderUpdatedEvent for folder ID: %1").arg(inboxId),
        QStringLiteral("DbChangeProcessor: Queuing MailItemAddedEvent for ID: 101"),
        QStringLiteral("DbChangeProcessor: Queuing MailItemAddedEvent for ID: 102"),
        QStringLiteral("DbChangeProcessor: Queuing MailItemAddedEvent for ID: 103"),
        QStringLiteral("DbChangeProcessor: Queuing FolderAddedEvent for folder: \"Sent\""),
    };
    QCOMPARE(processorLines(log), queued);
    QCOMPARE(rowCount("MailCopy"), 0); // nothing is written before the batch

    log.clear();
    runBatch(processor);
    // Start, four kinds and end make six lines; kinds without events write none. The drain goes
    // messages, added folders, updated folders, accounts, although the account arrived first.
    QCOMPARE(processorLines(log).size(), 6);
    QVERIFY(STARTED.match(processorLines(log).at(0)).hasMatch());
    QCOMPARE(processorLines(log).mid(1, 4),
             QStringList({QStringLiteral("DbChangeProcessor: Processing 3 MailItemAdded events"),
                          QStringLiteral("DbChangeProcessor: Processing 1 FolderAdded events"),
                          QStringLiteral("DbChangeProcessor: Processing 1 FolderUpdated events"),
                          QStringLiteral("DbChangeProcessor: Processing 1 AccountAdded events")}));
    QVERIFY(COMPLETED.match(processorLines(log).at(5)).hasMatch());

    QCOMPARE(subjectsStored(), QStringList({QStringLiteral("S1"), QStringLiteral("S2"),
                                            QStringLiteral("S3")}));
    QCOMPARE(FolderDao::findAll().size(), 2);
    QCOMPARE(FolderDao::findById(inboxId)->unreadCount(), 7);
    const QList<Account> accounts = AccountDao::findAll();
    QCOMPARE(accounts.size(), 1);
    QCOMPARE(accounts.first().email(), QStringLiteral("ana@example.com"));
    QCOMPARE(accounts.first().refreshToken(), QStringLiteral("refresh"));

    // The batch is committed: a second connection to the same file sees every row.
    QCOMPARE(SecondConnection(store->databasePath()).count("MailCopy"), 3);

    // The queues were emptied: the next tick writes only its two lines.
    log.clear();
    runBatch(processor);
    QCOMPARE(processorLines(log).size(), 2);
    QCOMPARE(rowCount("MailCopy"), 3);
}

// Message and folder removals are drained and warned about, but the rows stay. Additions are
// handled before removals of the same kind, so the row is already there when its removal comes up.
void TestDbChangeProcessor::removalsAreLoggedAndSkipped()
{
    DbChangeProcessor processor;
    MailItemAddedEvent added;
    added.item = mail(1, QStringLiteral("keep"), QStringLiteral("Kept"));
    publish(added);
    MailItemRemovedEvent removed;
    removed.itemUid = QStringLiteral("keep");
    removed.folderId = 1;
    publish(removed);
    FolderAddedEvent folderAdded;
    folderAdded.folder = Folder(0, 1, QStringLiteral("Inbox"), QString(), true, false, false, false,
                                0, QDateTime());
    publish(folderAdded);
    FolderRemovedEvent folderRemoved;
    folderRemoved.folderId = QStringLiteral("1");
    publish(folderRemoved);

    const QString mailWarning = QStringLiteral(
        "DbChangeProcessor: MailItemRemoved event processed but removeByUid not implemented in "
        "MailItemDao. Skipping removal for UID: \"keep\"");
    const QString folderWarning = QStringLiteral(
        "DbChangeProcessor: FolderRemoved event processed but we lack the folder id to remove. "
        "Skipping removal for folder ID: \"1\"");
    QTest::ignoreMessage(QtWarningMsg, qPrintable(mailWarning));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(folderWarning));
    LogRecorder log;
    runBatch(processor);

    // The warnings follow the count line of their own kind, so indexes 1 to 6 hold all that stands
    // between the two time lines.
    QCOMPARE(processorLines(log).mid(1, 6),
             QStringList({QStringLiteral("DbChangeProcessor: Processing 1 MailItemAdded events"),
                          QStringLiteral("DbChangeProcessor: Processing 1 MailItemRemoved events"),
                          mailWarning,
                          QStringLiteral("DbChangeProcessor: Processing 1 FolderAdded events"),
                          QStringLiteral("DbChangeProcessor: Processing 1 FolderRemoved events"),
                          folderWarning}));
    QCOMPARE(subjectsStored(), QStringList({QStringLiteral("Kept")}));
    QCOMPARE(rowCount("Folder"), 1);
}

// The store does not enforce its foreign keys, so folders and messages disappear only if the
// removal deletes them explicitly. The second account shows that this stays limited to one owner.
void TestDbChangeProcessor::accountRemovalTakesItsFoldersAndMessages()
{
    int accountId = 0;
    int otherId = 0;
    QVERIFY(AccountDao::insert(account(QStringLiteral("bo@example.com"), AccountType::Outlook),
                               &accountId));
    QVERIFY(AccountDao::insert(account(QStringLiteral("cy@example.com"), AccountType::Imap),
                               &otherId));
    for (int owner : {accountId, otherId}) {
        QVERIFY(FolderDao::insert(Folder(0, owner, QStringLiteral("Inbox"), QString(), true, false,
                                         false, false, 0, QDateTime())));
        const int folderId = FolderDao::findByAccountId(owner).first().id();
        // The owner's id inside the message id keeps the two messages distinct, as the store
        // refuses a repeated one.
        QVERIFY(MailItemDao::insert(mail(folderId, QStringLiteral("m%1").arg(owner),
                                         owner == accountId ? QStringLiteral("Goes")
                                                            : QStringLiteral("Stays"))));
    }

    DbChangeProcessor processor;
    AccountRemovedEvent removed;
    removed.accountId = accountId;
    publish(removed);
    runBatch(processor);

    // findById() returns a raw pointer that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<Account> gone(AccountDao::findById(accountId));
    QVERIFY(!gone);
    QCOMPARE(rowCount("Account"), 1);
    QVERIFY(FolderDao::findByAccountId(accountId).isEmpty());
    QCOMPARE(FolderDao::findByAccountId(otherId).size(), 1);
    QCOMPARE(subjectsStored(), QStringList({QStringLiteral("Stays")}));
}

// A refused row costs that row alone: the ids a, a, c leave First and Third, and the account
// queued after the bad one is stored too.
void TestDbChangeProcessor::failingInsertLeavesTheOthersWritten()
{
    DbChangeProcessor processor;
    // The second event repeats the first one's message id, which the store keeps unique.
    const QStringList ids = {QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("c")};
    const QStringList subjects = {QStringLiteral("First"), QStringLiteral("Duplicate"),
                                  QStringLiteral("Third")};
    for (int i = 0; i < ids.size(); ++i) {
        MailItemAddedEvent added;
        added.item = mail(1, ids.at(i), subjects.at(i));
        publish(added);
    }
    AccountAddedEvent badAccount; // no e-mail: the column refuses NULL
    publish(badAccount);
    AccountAddedEvent goodAccount;
    goodAccount.account = account(QStringLiteral("dee@example.com"), AccountType::Gmail);
    publish(goodAccount);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^Failed to insert mail item: \".*UNIQUE.*\"$")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^Failed to insert account: \".*NOT NULL.*\"$")));
    runBatch(processor);

    QCOMPARE(subjectsStored(), QStringList({QStringLiteral("First"), QStringLiteral("Third")}));
    const QList<Account> accounts = AccountDao::findAll();
    QCOMPARE(accounts.size(), 1);
    QCOMPARE(accounts.first().email(), QStringLiteral("dee@example.com"));
    // Nothing is left open after the failures: a later batch writes as usual.
    MailItemAddedEvent later;
    later.item = mail(1, QStringLiteral("d"), QStringLiteral("Later"));
    publish(later);
    runBatch(processor);
    QCOMPARE(rowCount("MailCopy"), 3);
    // SQLite refuses to begin a transaction inside another, so a successful begin shows that the
    // batches left none open. The rollback then closes this one.
    QVERIFY(DatabaseManager::instance()->database().transaction());
    QVERIFY(DatabaseManager::instance()->database().rollback());
}

// Three of the faults concern the batch as a whole, which must return to the queues. The fourth
// concerns one row, which is dropped while the others are written.
void TestDbChangeProcessor::failedBatchIsKeptBack_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QStringList>("warnings"); // patterns, in order
    QTest::addColumn<bool>("keptBack");
    QTest::addColumn<int>("lockWaits");

    // 2001 is the 2000 messages plus the one folder that failedBatchIsKeptBack() queues, so a new
    // count there needs a new number here.
    const QString keptBack =
        QStringLiteral("^DbChangeProcessor: Batch not written, kept back 2001 events for the next batch$");
    QTest::newRow("disk full mid-batch")
        << Fault::FullDisk
        << QStringList({QStringLiteral("^Failed to insert mail item: \".*full.*\"$"), keptBack})
        << true << 0;
    // The exclusive lock is met while the batch starts, so no insert is tried and no insert
    // warning may appear.
    QTest::newRow("store locked by another connection")
        << Fault::LockedStore
        << QStringList({QStringLiteral("^DbChangeProcessor: Failed to start batch: \".*locked.*\"$"),
                        keptBack})
        << true << 1;
    // A reader lets another connection fill its transaction and stands in the way only at commit.
    // The inserts therefore pass, and the events must still be there to be kept back after the
    // last step fails.
    QTest::newRow("reader holding the store at commit")
        << Fault::ReaderAtCommit
        << QStringList({QStringLiteral("^DbChangeProcessor: Failed to commit batch: \".*locked.*\"$"),
                        keptBack})
        << true << 1;
    QTest::newRow("one row refused on its own")
        << Fault::DuplicateMessageId
        << QStringList({QStringLiteral("^Failed to insert mail item: \".*UNIQUE.*\"$")}) << false
        << 0;
}

void TestDbChangeProcessor::failedBatchIsKeptBack()
{
    QFETCH(Fault, fault);
    QFETCH(QStringList, warnings);
    QFETCH(bool, keptBack);
    QFETCH(int, lockWaits);

    DbChangeProcessor processor;
    const int events = 2000;
    QStringList expected;
    for (int i = 0; i < events; ++i) {
        MailItemAddedEvent added;
        // In the duplicate case message 1 takes the id m0, which message 0 already has. Its
        // subject is then left out of expected, so 1999 remain.
        const QString id = fault == Fault::DuplicateMessageId && i == 1 ? QStringLiteral("m0")
                                                                         : QStringLiteral("m%1").arg(i);
        // The filler makes the rows large: 2000 subjects of over 300 characters come to more than
        // 600,000 characters, far beyond the eight extra pages granted in the disk-full case.
        added.item = mail(1, id, QStringLiteral("S%1 ").arg(i) + QString(300, QLatin1Char('x')));
        publish(added);
        if (id == QStringLiteral("m%1").arg(i))
            expected << added.item.subject();
    }
    FolderAddedEvent folderAdded;
    folderAdded.folder = Folder(0, 1, QStringLiteral("Inbox"), QString(), true, false, false, false,
                                0, QDateTime());
    publish(folderAdded);

    SecondConnection other(store->databasePath());
    QVERIFY(other.db.isOpen());
    switch (fault) {
    case Fault::FullDisk: {
        QSqlQuery pages(DatabaseManager::instance()->database());
        QVERIFY(pages.exec(QStringLiteral("PRAGMA page_count")) && pages.next());
        // Room for a few dozen rows: the batch runs out of space part-way.
        QVERIFY(onStore(QStringLiteral("PRAGMA max_page_count = %1").arg(pages.value(0).toInt() + 8)));
        break;
    }
    case Fault::LockedStore:
        QVERIFY(other.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        break;
    case Fault::ReaderAtCommit:
        // BEGIN alone takes no lock in SQLite. The count that follows takes the read lock, and the
        // open transaction holds on to it.
        QVERIFY(other.exec(QStringLiteral("BEGIN")));
        QCOMPARE(other.count("MailCopy"), 0); // holds its read lock until it ends
        break;
    case Fault::DuplicateMessageId:
        break;
    }

    // Each call accepts one message, so a full disk may produce a single insert warning: the batch
    // has to stop at the first such failure and not try the remaining rows. Any further warning
    // fails the test, in the second batch as well.
    for (const QString &pattern : warnings)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(pattern));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    {
        // Scoped so that the store's own timeout is back before the fault is lifted and the second
        // batch runs.
        LockWaits waits;
        QVERIFY(waits.isValid());
        runBatch(processor);
        // A lock costs one short wait per batch, never one per statement.
        QCOMPARE(waits.count(), lockWaits);
    }

    MailItemAddedEvent late; // arrives while the fault lasts: written after the kept-back ones
    late.item = mail(1, QStringLiteral("late"), QStringLiteral("Late"));
    publish(late);
    expected << late.item.subject();

    // The fault is lifted before the tables are read. Under the exclusive lock rowCount() could
    // not read and would return -1 instead of 0.
    switch (fault) {
    case Fault::FullDisk:
        QVERIFY(onStore(QStringLiteral("PRAGMA max_page_count = 2147483646")));
        break;
    case Fault::LockedStore:
        QVERIFY(other.exec(QStringLiteral("ROLLBACK")));
        break;
    case Fault::ReaderAtCommit:
        QVERIFY(other.exec(QStringLiteral("COMMIT")));
        break;
    case Fault::DuplicateMessageId:
        break;
    }
    // A failed batch leaves nothing half-written; a refused row leaves the others written.
    QCOMPARE(rowCount("MailCopy"), keptBack ? 0 : expected.size() - 1);
    QCOMPARE(rowCount("Folder"), keptBack ? 0 : 1);

    runBatch(processor);
    // The order matters as much as the content: kept-back events go ahead of later ones, so Late
    // comes last, after 2000 messages or, with the duplicate, 1999.
    QCOMPARE(subjectsStored(), expected);
    QCOMPARE(rowCount("Folder"), 1);
    QCOMPARE(other.count("MailCopy"), expected.size()); // committed, not left in a transaction
}

// The log callback publishes while the processor is in the middle of its insert loop. The batch
// must work on a fixed set of events, as appending to a list that is being walked could move its
// elements away under the loop.
void TestDbChangeProcessor::eventsPublishedDuringADrainWaitForTheNextBatch()
{
    DbChangeProcessor processor;
    // The second repeats the first one's message id: its warning comes from inside the walk
    // over the queue.
    for (const auto &[id, subject] : {std::pair("a", "First"), std::pair("a", "Duplicate"),
                                      std::pair("c", "Third")}) {
        MailItemAddedEvent added;
        added.item = mail(1, QLatin1String(id), QLatin1String(subject));
        publish(added);
    }

    QStringList expected = {QStringLiteral("First"), QStringLiteral("Third")};
    LogRecorder log;
    bool published = false;
    log.onLine([&](const QString &line) {
        if (published || !line.startsWith(QLatin1String("Failed to insert mail item:")))
            return;
        // Set before publishing, because queuing an event writes a log line of its own and so
        // enters this callback again.
        published = true;
        // Enough to make any list that takes them grow in place.
        for (int i = 0; i < 200; ++i) {
            MailItemAddedEvent added;
            added.item = mail(1, QStringLiteral("late%1").arg(i), QStringLiteral("Late %1").arg(i));
            publish(added);
        }
        FolderAddedEvent folderAdded; // a queue this batch has not reached yet
        folderAdded.folder = Folder(0, 1, QStringLiteral("Later"), QString(), false, false, false,
                                    false, 0, QDateTime());
        publish(folderAdded);
    });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to insert mail item: \".*UNIQUE.*\"$")));
    runBatch(processor);
    QVERIFY(published);
    // The late messages are still waiting. The empty Folder table shows that queues further down
    // the drain order were fixed at the start of the batch too.
    QCOMPARE(subjectsStored(), expected);
    QCOMPARE(rowCount("Folder"), 0);

    log.onLine({});
    runBatch(processor);
    for (int i = 0; i < 200; ++i)
        expected << QStringLiteral("Late %1").arg(i);
    QCOMPARE(subjectsStored(), expected);
    QCOMPARE(rowCount("Folder"), 1);
}

// Listed names limit the update to those columns, an empty list writes the whole object, and names
// without a stored column write nothing.
void TestDbChangeProcessor::queuedUpdateWritesWhatItNames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("changedFields");
    QTest::addColumn<QString>("stored");

    // Each case: the event carries the stored object with one change, then, before the
    // batch, a direct write changes other columns of the same row.
    // message: subject|sender|folder|read|flagged, direct write: folder 2, read
    QTest::newRow("message, subject named") << QStringLiteral("message")
                                            << QStringList({QStringLiteral("subject")})
                                            << QStringLiteral("Queued|ana@example.com|2|1|0");
    // The whole queued message overwrites the direct write, so the folder goes back from 2 to 1
    // and the read flag from 1 to 0.
    QTest::newRow("message, nothing named") << QStringLiteral("message") << QStringList()
                                            << QStringLiteral("Queued|ana@example.com|1|0|0");
    // A list of unknown names must not be taken for an empty list, which would write the whole
    // message and undo the direct write.
    QTest::newRow("message, only unstored names")
        << QStringLiteral("message") << QStringList({QStringLiteral("bodyHtml")})
        << QStringLiteral("Original|ana@example.com|2|1|0");
    // the synchronisers' flag announcement: a bare item with id, folder and the two flags
    QTest::newRow("message, bare flag announcement")
        << QStringLiteral("flags") << QStringList({QStringLiteral("read"), QStringLiteral("flagged")})
        << QStringLiteral("Original|ana@example.com|2|1|1");
    // folder: name|unreadCount, direct write: renamed
    QTest::newRow("folder, count named") << QStringLiteral("folder")
                                         << QStringList({QStringLiteral("unreadCount")})
                                         << QStringLiteral("Renamed|5");
    QTest::newRow("folder, nothing named") << QStringLiteral("folder") << QStringList()
                                           << QStringLiteral("Inbox|5");
    // account: email|displayName|accessToken|refreshToken, direct write: new address
    QTest::newRow("account, display name named")
        << QStringLiteral("account") << QStringList({QStringLiteral("displayName")})
        << QStringLiteral("new@example.com|Ana B|access|refresh");
    // The event also carries the display name Ana B, but it is not named, so Ana stays.
    QTest::newRow("account, access token named")
        << QStringLiteral("account") << QStringList({QStringLiteral("accessToken")})
        << QStringLiteral("new@example.com|Ana|fresh|refresh");
    QTest::newRow("account, nothing named") << QStringLiteral("account") << QStringList()
                                            << QStringLiteral("ana@example.com|Ana B|fresh|refresh");
}

void TestDbChangeProcessor::queuedUpdateWritesWhatItNames()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, changedFields);
    QFETCH(QString, stored);

    DbChangeProcessor processor;
    // Filled in by the branch for the kind and called after the batch. The lambdas capture by
    // value because the branch's locals are gone by then.
    std::function<QString()> summary;
    if (kind == QLatin1String("message") || kind == QLatin1String("flags")) {
        MailItem item = mail(1, QStringLiteral("u"), QStringLiteral("Original"));
        // No event names the date, so summary can tell whether an update damaged a column outside
        // the five it prints.
        item.setDate(QDateTime(QDate(2026, 3, 4), QTime(5, 6), Qt::UTC));
        QVERIFY(MailItemDao::insert(item));
        const MailItem original = MailItemDao::findAll().first();
        MailItemUpdatedEvent event;
        if (kind == QLatin1String("flags")) {
            // Subject, sender and message id stay unset on this item, so writing it whole would
            // wipe them from the stored row.
            event.item.setId(original.id());
            event.item.setFolderId(original.folderId());
            event.item.setRead(true);
            event.item.setFlagged(true);
        } else {
            event.item = original;
            event.item.setSubject(QStringLiteral("Queued"));
        }
        event.changedFields = changedFields;
        publish(event);
        // Built from the original and written between publishing and the batch. The event and this
        // write thus change different columns, and the final row shows which of them the batch
        // touched.
        MailItem direct = original;
        direct.setFolderId(2);
        direct.setRead(true);
        QVERIFY(MailItemDao::update(direct));
        summary = [id = original.id(), date = original.date()] {
            const std::optional<MailItem> m = MailItemDao::findById(id);
            if (!m || m->date() != date)
                return QStringLiteral("date lost");
            return QStringLiteral("%1|%2|%3|%4|%5")
                .arg(m->subject(), m->sender())
                .arg(m->folderId())
                .arg(int(m->isRead()))
                .arg(int(m->isFlagged()));
        };
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(FolderDao::insert(Folder(0, 1, QStringLiteral("Inbox"), QString(), true, false,
                                         false, false, 0, QDateTime())));
        const Folder original = FolderDao::findAll().first();
        FolderUpdatedEvent event;
        event.folder = original;
        event.folder.setUnreadCount(5);
        event.changedFields = changedFields;
        publish(event);
        Folder direct = original;
        direct.setName(QStringLiteral("Renamed"));
        QVERIFY(FolderDao::update(direct));
        summary = [id = original.id()] {
            const std::optional<Folder> f = FolderDao::findById(id);
            return f ? QStringLiteral("%1|%2").arg(f->name()).arg(f->unreadCount()) : QString();
        };
    } else {
        int id = 0;
        Account original = account(QStringLiteral("ana@example.com"), AccountType::Gmail);
        original.setDisplayName(QStringLiteral("Ana"));
        QVERIFY(AccountDao::insert(original, &id));
        original.setId(id);
        AccountUpdatedEvent event;
        event.account = original;
        event.account.setDisplayName(QStringLiteral("Ana B"));
        event.account.setAccessToken(QStringLiteral("fresh"));
        event.changedFields = changedFields;
        publish(event);
        Account direct = original;
        direct.setEmail(QStringLiteral("new@example.com"));
        QVERIFY(AccountDao::update(direct));
        summary = [id] {
            std::unique_ptr<Account> a(AccountDao::findById(id));
            // Reads the column past the DAO: the stored text must not contain the token that
            // findById() returns, so the token has to be protected on writing and recovered on
            // reading.
            QSqlQuery raw(DatabaseManager::instance()->database());
            if (!a || !raw.exec(QStringLiteral("SELECT accessToken FROM Account")) || !raw.next()
                || raw.value(0).toString().contains(a->accessToken()))
                return QStringLiteral("token lost or in clear");
            return QStringLiteral("%1|%2|%3|%4")
                .arg(a->email(), a->displayName(), a->accessToken(), a->refreshToken());
        };
    }

    runBatch(processor);
    QCOMPARE(summary(), stored);
}

void TestDbChangeProcessor::updatesApplyInArrivalOrder()
{
    QVERIFY(MailItemDao::insert(mail(1, QStringLiteral("u"), QStringLiteral("Original"))));
    MailItem stored = MailItemDao::findAll().first();

    DbChangeProcessor processor;
    MailItemUpdatedEvent first;
    first.item = stored;
    first.item.setSubject(QStringLiteral("First edit"));
    // Set on the event but not named in its changed fields, so this update leaves the stored read
    // flag alone.
    first.item.setRead(true);
    first.changedFields = {QStringLiteral("subject")};
    publish(first);
    MailItemUpdatedEvent second; // no changed fields: written all the same
    second.item = stored;
    second.item.setSubject(QStringLiteral("Second edit"));
    second.item.setFlagged(true);
    publish(second);
    MailItemUpdatedEvent nowhere; // matches no row: changes nothing, says nothing
    nowhere.item = stored;
    nowhere.item.setId(stored.id() + 1000);
    nowhere.item.setMessageId(QStringLiteral("other"));
    publish(nowhere);
    runBatch(processor);

    const QList<MailItem> items = MailItemDao::findAll();
    // Still one row, so the update for the unmatched id did not turn into an insert.
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().subject(), QStringLiteral("Second edit"));
    QCOMPARE(items.first().isFlagged(), true);
    QCOMPARE(items.first().isRead(), false); // the later event carried the whole message
}

// Address and kind together identify an account, so neither an equal address nor an equal kind
// alone makes a duplicate.
void TestDbChangeProcessor::knownAccountIsNotStoredTwice()
{
    const Account known = account(QStringLiteral("eve@example.com"), AccountType::Gmail);
    QVERIFY(AccountDao::insert(known));

    DbChangeProcessor processor;
    AccountAddedEvent again;
    again.account = known;
    publish(again);
    AccountAddedEvent otherKind; // same address, other kind: a different account
    otherKind.account = account(QStringLiteral("eve@example.com"), AccountType::Imap);
    publish(otherKind);
    AccountAddedEvent twice; // announced twice in one period: stored once
    twice.account = account(QStringLiteral("fay@example.com"), AccountType::Outlook);
    publish(twice);
    // Both copies sit in the same batch, so the second has to be checked against what that batch
    // has just inserted, before any commit.
    publish(twice);
    runBatch(processor);

    QStringList stored;
    for (const Account &a : AccountDao::findAll())
        stored << QStringLiteral("%1 %2").arg(a.email()).arg(static_cast<int>(a.type()));
    // The numbers are the enum's values, Gmail 1, Imap 2 and Outlook 0, so renumbering AccountType
    // breaks this list.
    QCOMPARE(stored, QStringList({QStringLiteral("eve@example.com 1"),
                                  QStringLiteral("eve@example.com 2"),
                                  QStringLiteral("fay@example.com 0")}));
}

void TestDbChangeProcessor::destructionWritesWhatIsQueued()
{
    auto processor = std::make_unique<DbChangeProcessor>();
    MailItemAddedEvent added;
    added.item = mail(1, QStringLiteral("late"), QStringLiteral("Queued at the end"));
    publish(added);
    QCOMPARE(rowCount("MailCopy"), 0);

    {
        LogRecorder log;
        // The destructor runs a last batch, which gives the start line, one count line and the end
        // line. The store therefore has to be open for as long as a processor exists.
        processor.reset();
        QCOMPARE(processorLines(log).size(), 3);
        QCOMPARE(processorLines(log).at(1), QStringLiteral("DbChangeProcessor: Processing 1 MailItemAdded events"));
    }
    QCOMPARE(subjectsStored(), QStringList({QStringLiteral("Queued at the end")}));

    // The bus no longer calls into the destroyed processor.
    LogRecorder log;
    // A subscription left on the bus would be called here with its processor gone; the empty log
    // shows that none was.
    MailItemAddedEvent after;
    after.item = mail(1, QStringLiteral("after"), QStringLiteral("After"));
    publish(after);
    QVERIFY(processorLines(log).isEmpty());
    QCOMPARE(rowCount("MailCopy"), 1);
}

void TestDbChangeProcessor::destructionSaysWhatItCouldNotWrite()
{
    auto processor = std::make_unique<DbChangeProcessor>();
    MailItemAddedEvent added;
    added.item = mail(1, QStringLiteral("last"), QStringLiteral("Never written"));
    publish(added);

    SecondConnection other(store->databasePath());
    // No LockWaits is in place, so the destructor may sit out the store's real busy timeout before
    // it gives up.
    QVERIFY(other.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^DbChangeProcessor: Failed to start batch: \".*locked.*\"$")));
    QTest::ignoreMessage(QtWarningMsg,
                         "DbChangeProcessor: Batch not written, kept back 1 events for the next batch");
    // Nothing can run the next batch once the processor is gone, so the destructor reports the
    // loss after its failed attempt.
    QTest::ignoreMessage(QtWarningMsg,
                         "DbChangeProcessor: Discarding 1 events that could not be written");
    processor.reset();
    // Ends the lock first, as the count below could not be read while it lasts.
    QVERIFY(other.exec(QStringLiteral("ROLLBACK")));
    QCOMPARE(rowCount("MailCopy"), 0);
}

void TestDbChangeProcessor::timerDrainsEveryFiveSeconds()
{
    QElapsedTimer clock; // from before the timer starts: the drain is never seen early
    clock.start();
    DbChangeProcessor processor;
    // Finding the timer this way requires it to be a child of the processor, which also means that
    // it is destroyed together with it.
    const QList<QTimer *> timers = processor.findChildren<QTimer *>();
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.first()->interval(), 5000);
    QVERIFY(timers.first()->isActive());
    QVERIFY(!timers.first()->isSingleShot());

    MailItemAddedEvent added;
    added.item = mail(1, QStringLiteral("tick"), QStringLiteral("On the tick"));
    publish(added);
    // Only a watchdog above: a busy machine makes the tick late, never early.
    QTRY_COMPARE_WITH_TIMEOUT(rowCount("MailCopy"), 1, 60000);
    // The bound lies below 5000 because a coarse Qt timer may fire up to 5 percent early, which is
    // 250 ms here.
    QVERIFY(clock.elapsed() >= 4000);
}

// The tests need no window system, but the timer test does need the event loop that a
// QCoreApplication provides.
QTEST_GUILESS_MAIN(TestDbChangeProcessor)
#include "tst_dbchangeprocessor.moc"
