/*
 * Checks a table model of stored mail: which messages it loads for a folder, what it answers for
 * each role and column, and when it reloads. One temporary store serves the whole run, and init()
 * empties it and inserts the same three messages before each test. The model keeps the rows it
 * read when it was built or last reloaded, so a message inserted later appears only after another
 * reload. Expected log lines are announced before the call that writes them, and Qt Test fails a
 * test whose announced line never comes, so their row counts are checked too.
 */
#include "storage/databasemanager.h"
#include "storage/mailitemdao.h"
#include "support/tempstore.h"
#include "ui/emaillistmodel.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <memory>

namespace {

// Fixed times in UTC keep the comparisons independent of the machine's time zone.
const QDateTime DAY1(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC);
const QDateTime DAY2(QDate(2024, 3, 2), QTime(9, 0), Qt::UTC);

// Builds a read, unflagged message that is not yet stored. The file id is derived from the message
// id: "<m1@x>" gives "file-<m1@x>", the value that roles_data() expects.
MailItem message(int folderId, const QString &messageId, const QString &subject,
                 const QString &sender, const QDateTime &date)
{
    MailItem item;
    item.setFolderId(folderId);
    item.setMessageId(messageId);
    item.setSubject(subject);
    item.setSender(sender);
    item.setRecipient(QStringLiteral("me@example.org"));
    item.setDate(date);
    item.setRead(true);
    item.setFlagged(false);
    item.setFileId(QStringLiteral("file-") + messageId);
    item.setSize(2048);
    return item;
}

} // namespace

class TestEmailListModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void newModelListsEveryMessage();
    void setFolderIdReloadsOnlyOnChange();
    void roles_data();
    void roles();
    void displayRoleFollowsColumn_data();
    void displayRoleFollowsColumn();
    void outOfRange();
    void roleNames();
    void headerTitles();
    void storeFailureGivesNoRows();

private:
    std::unique_ptr<TempStore> store;
    // Id of the first stored message, read back by init() so that no test has to assume where the
    // numbering starts.
    qlonglong firstId = 0;
};

void TestEmailListModel::initTestCase()
{
    store = std::make_unique<TempStore>();
    // A failure in initTestCase() makes Qt Test skip the tests, so none of them runs on an
    // unusable store.
    QVERIFY(store->isValid());
}

// Runs before each test function and again before each data row, so messages that a test adds do
// not reach the next one.
void TestEmailListModel::init()
{
    store->clear();
    // The three messages differ where the tests need it: the first is unread, flagged and has a
    // lower-case sender, the second has no sender, and the third is in folder 4 with an upper-case
    // sender.
    MailItem flagged = message(3, QStringLiteral("<m1@x>"), QStringLiteral("Quarterly report"),
                               QStringLiteral("alice@example.org"), DAY1);
    flagged.setRead(false);
    flagged.setFlagged(true);
    QVERIFY(MailItemDao::insert(flagged));
    QVERIFY(MailItemDao::insert(message(3, QStringLiteral("<m2@x>"), QStringLiteral("Lunch"),
                                        QString(), DAY2)));
    QVERIFY(MailItemDao::insert(message(4, QStringLiteral("<m3@x>"), QStringLiteral("Other"),
                                        QStringLiteral("Zed"), DAY2)));
    const QList<MailItem> all = MailItemDao::findAll();
    QCOMPARE(all.size(), 3);
    firstId = all.first().id();
}

void TestEmailListModel::newModelListsEveryMessage()
{
    // Has to come before the model is built, because the constructor already loads the rows.
    // Folder id -1 stands for all folders, hence 3 messages.
    QTest::ignoreMessage(QtDebugMsg, "EmailListModel refreshed with 3 emails for folderId -1");
    EmailListModel model;
    // Watches the model for breaches of the item model rules, during resets as well, and reports
    // them as failures of this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 12);
    // The table is flat, so below a valid index there must be no rows or columns; otherwise a tree
    // view would take messages for parents.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.columnCount(model.index(0, 0)), 0);

    // -1 is the folder already shown: no reload.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setFolderId(-1);
    QCOMPARE(resets.size(), 0);
}

void TestEmailListModel::setFolderIdReloadsOnlyOnChange()
{
    EmailListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    QTest::ignoreMessage(QtDebugMsg, "EmailListModel refreshed with 2 emails for folderId 3");
    model.setFolderId(3);
    // One reset per reload; the spy's count tells a real reload from a call that was ignored.
    QCOMPARE(resets.size(), 1);
    QCOMPARE(model.rowCount(), 2);

    // The same id again changes nothing, not even when the store has changed meanwhile.
    QVERIFY(MailItemDao::insert(message(3, QStringLiteral("<m4@x>"), QStringLiteral("Late"),
                                        QStringLiteral("bob"), DAY2)));
    model.setFolderId(3);
    QCOMPARE(resets.size(), 1);
    QCOMPARE(model.rowCount(), 2);

    // An explicit refresh does see it.
    QTest::ignoreMessage(QtDebugMsg, "EmailListModel refreshed with 3 emails for folderId 3");
    model.refresh();
    QCOMPARE(resets.size(), 2);
    QCOMPARE(model.rowCount(), 3);

    // A folder without messages is no error: the model still resets and ends up empty.
    QTest::ignoreMessage(QtDebugMsg, "EmailListModel refreshed with 0 emails for folderId 99");
    model.setFolderId(99);
    QCOMPARE(resets.size(), 3);
    QCOMPARE(model.rowCount(), 0);
}

// The roles are written as plain numbers, so a shift in the model's enum shows up here instead of
// moving the expectations with it.
void TestEmailListModel::roles_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");

    // Rows come in the order the store returned them (ascending id).
    QTest::newRow("id") << 0 << 257 << QVariant(qlonglong(-1)); // filled in from firstId
    QTest::newRow("subject") << 0 << 258 << QVariant(QStringLiteral("Quarterly report"));
    QTest::newRow("sender") << 0 << 259 << QVariant(QStringLiteral("alice@example.org"));
    QTest::newRow("recipient") << 0 << 260 << QVariant(QStringLiteral("me@example.org"));
    QTest::newRow("date") << 0 << 261 << QVariant(DAY1);
    QTest::newRow("read") << 0 << 262 << QVariant(false);
    QTest::newRow("flagged") << 0 << 263 << QVariant(true);
    // The value is an empty list of strings and not an invalid variant, a difference the type
    // check in roles() would catch.
    QTest::newRow("attachments (not stored)")
        << 0 << 264 << QVariant::fromValue(QList<QString>());
    QTest::newRow("fileId") << 0 << 265 << QVariant(QStringLiteral("file-<m1@x>"));
    QTest::newRow("size") << 0 << 266 << QVariant(qlonglong(2048));
    QTest::newRow("messageId") << 0 << 267 << QVariant(QStringLiteral("<m1@x>"));
    QTest::newRow("initial of lower-case sender") << 0 << 268 << QVariant(QStringLiteral("A"));
    QTest::newRow("initial of empty sender") << 1 << 268 << QVariant(QString());
    QTest::newRow("initial of upper-case sender") << 2 << 268 << QVariant(QStringLiteral("Z"));
    QTest::newRow("read of second") << 1 << 262 << QVariant(true);
    // 269 and 256 lie just outside the model's roles, 257 to 268, and must give an invalid
    // variant.
    QTest::newRow("role 269") << 0 << 269 << QVariant();
    QTest::newRow("role 256") << 0 << 256 << QVariant();
    QTest::newRow("tool tip role") << 0 << int(Qt::ToolTipRole) << QVariant();
}

void TestEmailListModel::roles()
{
    QFETCH(int, row);
    QFETCH(int, role);
    QFETCH(QVariant, expected);
    // The table is filled before init() has stored the messages for this row, so the real id can
    // only be put in here. Row 0 gives firstId itself.
    if (role == EmailListModel::IdRole)
        expected = QVariant(firstId + row);

    EmailListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Every role answers on every column.
    for (int column = 0; column < model.columnCount(); ++column) {
        const QVariant value = model.index(row, column).data(role);
        // Compared on its own because QVariant treats numbers of different types as equal: an int
        // 2048 would pass for the qlonglong 2048.
        QCOMPARE(value.metaType(), expected.metaType());
        QCOMPARE(value, expected);
    }
    if (role == EmailListModel::SenderInitialRole && !expected.toString().isEmpty())
        QCOMPARE(model.index(row, 0).data(role).toString().size(), 1);
}

void TestEmailListModel::displayRoleFollowsColumn_data()
{
    QTest::addColumn<int>("column");
    for (int column = 0; column < 12; ++column)
        QTest::newRow(qPrintable(QStringLiteral("column %1").arg(column))) << column;
}

void TestEmailListModel::displayRoleFollowsColumn()
{
    QFETCH(int, column);
    EmailListModel model;
    const QModelIndex index = model.index(0, column);
    // Column n shows the value of role 257 + n, so column 1 gives role 258, the subject, and
    // column 4 gives role 261, the date.
    QCOMPARE(index.data(Qt::DisplayRole), index.data(257 + column));
    if (column == 1)
        QCOMPARE(index.data(Qt::DisplayRole).toString(), QStringLiteral("Quarterly report"));
    if (column == 4) {
        // The date stays a date, so that sorting is by time.
        QCOMPARE(index.data(Qt::DisplayRole).metaType().id(), int(QMetaType::QDateTime));
        QCOMPARE(index.data(Qt::DisplayRole).toDateTime(), DAY1);
    }
}

void TestEmailListModel::outOfRange()
{
    EmailListModel model;
    // With three rows and twelve columns the last valid index is (2, 11), so row 3 and column 12
    // are the first ones past the end.
    QVERIFY(!model.index(3, 0).isValid());
    QVERIFY(!model.index(0, 12).isValid());
    QVERIFY(!model.data(QModelIndex(), EmailListModel::SubjectRole).isValid());
    // An index made by another model of the same shape but more rows.
    EmailListModel bigger;
    QVERIFY(MailItemDao::insert(message(5, QStringLiteral("<m5@x>"), QStringLiteral("Extra"),
                                        QStringLiteral("x"), DAY1)));
    // Both models were built with three rows. Only this one reloads, so `model` keeps three while
    // `bigger` has four.
    bigger.refresh();
    QCOMPARE(bigger.rowCount(), 4);
    // The index is valid in itself but its row 3 is past the end of `model`, so data() has to
    // check the row before using it.
    QVERIFY(!model.data(bigger.index(3, 1), EmailListModel::SubjectRole).isValid());
}

void TestEmailListModel::roleNames()
{
    EmailListModel model;
    const QHash<int, QByteArray> expected = {
        {257, "id"},        {258, "subject"}, {259, "sender"},      {260, "recipient"},
        {261, "date"},      {262, "read"},    {263, "flagged"},     {264, "attachments"},
        {265, "fileId"},    {266, "size"},    {267, "messageId"},   {268, "senderInitial"},
    };
    // Comparing the whole hash also shows that Qt's standard names, such as "display", are not
    // among the entries.
    QCOMPARE(model.roleNames(), expected);
}

void TestEmailListModel::headerTitles()
{
    EmailListModel model;
    // Header sections are numbered like the columns, so 1, 2 and 4 are subject, sender and date.
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Subject"));
    QCOMPARE(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("From"));
    QCOMPARE(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("Date"));
}

void TestEmailListModel::storeFailureGivesNoRows()
{
    EmailListModel model;
    // Shows that there were rows before the failure, so the zero at the end means that they were
    // dropped.
    QCOMPARE(model.rowCount(), 3);
    QSqlQuery query(DatabaseManager::instance()->database());
    // Renaming the table makes the model's query fail while the connection stays open, and it can
    // be undone without losing data.
    QVERIFY(query.exec(QStringLiteral("ALTER TABLE MailCopy RENAME TO MailCopyAway")));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Failed to fetch all mail items:")));
    QTest::ignoreMessage(QtDebugMsg, "EmailListModel refreshed with 0 emails for folderId -1");
    model.refresh();
    // The name is restored before the last check, since a failing QCOMPARE returns at once and
    // would leave the next init() without its table.
    QVERIFY(query.exec(QStringLiteral("ALTER TABLE MailCopyAway RENAME TO MailCopy")));
    QCOMPARE(model.rowCount(), 0);
}

// Runs with a QCoreApplication only; the model is tested without widgets and needs no display.
QTEST_GUILESS_MAIN(TestEmailListModel)
#include "tst_emaillistmodel.moc"
