#include "core/eventbus.h"
#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "storage/dbchangeprocessor.h"
#include "storage/folderdao.h"
#include "storage/mailitemdao.h"
#include "support/tempstore.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace OrvaloMail::Events;

namespace {

// Records every log line in order and still hands it on, so QTest::ignoreMessage works.
QStringList *capturedLines = nullptr;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (capturedLines && text.startsWith(QLatin1String("DbChangeProcessor")))
        capturedLines->append(text);
    if (previousHandler)
        previousHandler(type, context, text);
}

class LogRecorder
{
public:
    LogRecorder()
    {
        capturedLines = &lines;
        previousHandler = qInstallMessageHandler(captureMessage);
    }
    ~LogRecorder()
    {
        qInstallMessageHandler(previousHandler);
        capturedLines = nullptr;
    }
    QStringList lines;
};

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
    QVERIFY(QMetaObject::invokeMethod(&processor, "processBatch", Qt::DirectConnection));
}

int rowCount(const char *table)
{
    QSqlQuery query(DatabaseManager::instance()->database());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)))
        || !query.next())
        return -1;
    return query.value(0).toInt();
}

int totalChanges()
{
    QSqlQuery query(DatabaseManager::instance()->database());
    if (!query.exec(QStringLiteral("SELECT total_changes()")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

QStringList subjectsStored()
{
    QStringList subjects;
    for (const MailItem &item : MailItemDao::findAll())
        subjects << item.subject();
    return subjects;
}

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
    void accountRemovalDeletesOnlyItsRow();
    void failingInsertLeavesTheOthersWritten();
    void updatesApplyInArrivalOrder();
    void knownAccountIsNotStoredTwice();
    void destructionWritesWhatIsQueued();
    void timerDrainsEveryFiveSeconds();

private:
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

void TestDbChangeProcessor::emptyTickWritesOnlyTheTimeLines()
{
    DbChangeProcessor processor;
    const int changesBefore = totalChanges();
    LogRecorder log;
    runBatch(processor);

    QCOMPARE(log.lines.size(), 2);
    QVERIFY2(STARTED.match(log.lines.at(0)).hasMatch(), qPrintable(log.lines.at(0)));
    QVERIFY2(COMPLETED.match(log.lines.at(1)).hasMatch(), qPrintable(log.lines.at(1)));
    QCOMPARE(totalChanges(), changesBefore);
}

void TestDbChangeProcessor::drainsInFixedOrderWithItsLines()
{
    Folder inbox(0, 1, QStringLiteral("Inbox"), QString(), true, false, false, false, 0, QDateTime());
    QVERIFY(FolderDao::insert(inbox));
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
    QCOMPARE(log.lines, queued);
    QCOMPARE(rowCount("MailCopy"), 0); // nothing is written before the batch

    log.lines.clear();
    runBatch(processor);
    QCOMPARE(log.lines.size(), 6);
    QVERIFY(STARTED.match(log.lines.at(0)).hasMatch());
    QCOMPARE(log.lines.mid(1, 4),
             QStringList({QStringLiteral("DbChangeProcessor: Processing 3 MailItemAdded events"),
                          QStringLiteral("DbChangeProcessor: Processing 1 FolderAdded events"),
                          QStringLiteral("DbChangeProcessor: Processing 1 FolderUpdated events"),
                          QStringLiteral("DbChangeProcessor: Processing 1 AccountAdded events")}));
    QVERIFY(COMPLETED.match(log.lines.at(5)).hasMatch());

    QCOMPARE(subjectsStored(), QStringList({QStringLiteral("S1"), QStringLiteral("S2"),
                                            QStringLiteral("S3")}));
    QCOMPARE(FolderDao::findAll().size(), 2);
    QCOMPARE(FolderDao::findById(inboxId)->unreadCount(), 7);
    const QList<Account> accounts = AccountDao::findAll();
    QCOMPARE(accounts.size(), 1);
    QCOMPARE(accounts.first().email(), QStringLiteral("ana@example.com"));
    QCOMPARE(accounts.first().refreshToken(), QStringLiteral("refresh"));

    // The batch is committed: a second connection to the same file sees every row.
    {
        QSqlDatabase probe = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                       QStringLiteral("probe"));
        probe.setDatabaseName(store->databasePath());
        QVERIFY(probe.open());
        QSqlQuery query(probe);
        QVERIFY(query.exec(QStringLiteral("SELECT COUNT(*) FROM MailCopy")) && query.next());
        QCOMPARE(query.value(0).toInt(), 3);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));

    // The queues were emptied: the next tick writes only its two lines.
    log.lines.clear();
    runBatch(processor);
    QCOMPARE(log.lines.size(), 2);
    QCOMPARE(rowCount("MailCopy"), 3);
}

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

    QCOMPARE(log.lines.mid(1, 6),
             QStringList({QStringLiteral("DbChangeProcessor: Processing 1 MailItemAdded events"),
                          QStringLiteral("DbChangeProcessor: Processing 1 MailItemRemoved events"),
                          mailWarning,
                          QStringLiteral("DbChangeProcessor: Processing 1 FolderAdded events"),
                          QStringLiteral("DbChangeProcessor: Processing 1 FolderRemoved events"),
                          folderWarning}));
    QCOMPARE(subjectsStored(), QStringList({QStringLiteral("Kept")}));
    QCOMPARE(rowCount("Folder"), 1);
}

void TestDbChangeProcessor::accountRemovalDeletesOnlyItsRow()
{
    int accountId = 0;
    QVERIFY(AccountDao::insert(account(QStringLiteral("bo@example.com"), AccountType::Outlook),
                               &accountId));
    QVERIFY(AccountDao::insert(account(QStringLiteral("cy@example.com"), AccountType::Imap)));
    QVERIFY(FolderDao::insert(Folder(0, accountId, QStringLiteral("Inbox"), QString(), true, false,
                                     false, false, 0, QDateTime())));
    QVERIFY(MailItemDao::insert(mail(FolderDao::findAll().first().id(), QStringLiteral("x"),
                                     QStringLiteral("Stays"))));

    DbChangeProcessor processor;
    AccountRemovedEvent removed;
    removed.accountId = accountId;
    publish(removed);
    runBatch(processor);

    std::unique_ptr<Account> gone(AccountDao::findById(accountId));
    QVERIFY(!gone);
    QCOMPARE(rowCount("Account"), 1);
    QCOMPARE(rowCount("Folder"), 1);
    QCOMPARE(subjectsStored(), QStringList({QStringLiteral("Stays")}));
}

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
    QVERIFY(DatabaseManager::instance()->database().transaction());
    QVERIFY(DatabaseManager::instance()->database().rollback());
}

void TestDbChangeProcessor::updatesApplyInArrivalOrder()
{
    QVERIFY(MailItemDao::insert(mail(1, QStringLiteral("u"), QStringLiteral("Original"))));
    MailItem stored = MailItemDao::findAll().first();

    DbChangeProcessor processor;
    MailItemUpdatedEvent first;
    first.item = stored;
    first.item.setSubject(QStringLiteral("First edit"));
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
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().subject(), QStringLiteral("Second edit"));
    QCOMPARE(items.first().isFlagged(), true);
    QCOMPARE(items.first().isRead(), false); // the later event carried the whole message
}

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
    publish(twice);
    runBatch(processor);

    QStringList stored;
    for (const Account &a : AccountDao::findAll())
        stored << QStringLiteral("%1 %2").arg(a.email()).arg(static_cast<int>(a.type()));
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
        processor.reset();
        QCOMPARE(log.lines.size(), 3);
        QCOMPARE(log.lines.at(1), QStringLiteral("DbChangeProcessor: Processing 1 MailItemAdded events"));
    }
    QCOMPARE(subjectsStored(), QStringList({QStringLiteral("Queued at the end")}));

    // The bus no longer calls into the destroyed processor.
    LogRecorder log;
    MailItemAddedEvent after;
    after.item = mail(1, QStringLiteral("after"), QStringLiteral("After"));
    publish(after);
    QVERIFY(log.lines.isEmpty());
    QCOMPARE(rowCount("MailCopy"), 1);
}

void TestDbChangeProcessor::timerDrainsEveryFiveSeconds()
{
    DbChangeProcessor processor;
    const QList<QTimer *> timers = processor.findChildren<QTimer *>();
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.first()->interval(), 5000);
    QVERIFY(timers.first()->isActive());
    QVERIFY(!timers.first()->isSingleShot());

    MailItemAddedEvent added;
    added.item = mail(1, QStringLiteral("tick"), QStringLiteral("On the tick"));
    publish(added);
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE_WITH_TIMEOUT(rowCount("MailCopy"), 1, 8000);
    QVERIFY(clock.elapsed() >= 4000);
}

QTEST_GUILESS_MAIN(TestDbChangeProcessor)
#include "tst_dbchangeprocessor.moc"
