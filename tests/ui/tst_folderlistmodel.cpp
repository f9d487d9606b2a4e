/*
 * Checks the tree that FolderListModel builds from stored accounts and folders, and the sample
 * account it shows when no account can be read. One temporary store serves the whole run: init
 * empties it before each test, and a test that needs rows inserts them through the DAOs before it
 * constructs a model, since none of them asks the model to reload. fillStore keeps the inserted
 * ids in accountIds and folderIds, so later checks can compare roles with what the store assigned.
 * Several tests also attach QAbstractItemModelTester, which turns breaches of the item model
 * contract into test failures.
 */
#include "auth/accountservice.h"
#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "storage/folderdao.h"
#include "support/tempstore.h"
#include "ui/folderlistmodel.h"

#include <QAbstractItemModelTester>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>

#include <memory>

namespace {

// The folder carries no id yet; fillStore reads the stored ids back with findAll.
Folder folder(int accountId, const QString &name, int unread)
{
    Folder f;
    f.setAccountId(accountId);
    f.setName(name);
    f.setUnreadCount(unread);
    return f;
}

Account account(const QString &email, const QString &displayName)
{
    // The id 0 is a placeholder, as AccountDao::insert hands the stored id back through its second
    // argument.
    return Account(0, email, displayName, AccountType::Gmail, QStringLiteral("a"),
                   QStringLiteral("r"), QDateTime());
}

// An invalid parent lists the top level, so the same helper reads the accounts and the folders of
// one account.
QStringList childNames(const QAbstractItemModel &model, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names << model.index(row, 0, parent).data().toString();
    return names;
}

// The folders expected under an account that has none stored, in the order the model must list
// them.
const QStringList DEFAULT_FOLDERS{"Inbox", "Sent", "Drafts", "Trash", "Spam"};

} // namespace

class TestFolderListModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyStoreShowsSample();
    void sampleAccountListsStoredFolders();
    void storedAccountsAndFolders();
    void roles_data();
    void roles();
    void structure();
    void roleNamesAndFlags();
    void storeFailureShowsSample();

private:
    std::unique_ptr<TempStore> store;
    AccountService service;
    // In order of insertion, so that a position here is also the account's expected row in the
    // model.
    QList<int> accountIds;
    // In the order findAll returns them: 0 is Zeta, 1 Work, 2 Archive and 3 Mid.
    QList<int> folderIds;
    void fillStore();
};

void TestFolderListModel::initTestCase()
{
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
}

void TestFolderListModel::init()
{
    // The id lists must be emptied along with the store. fillStore appends to them, so leftovers
    // from an earlier test would shift each position the checks rely on.
    store->clear();
    accountIds.clear();
    folderIds.clear();
}

// Two accounts, the first named by address only, the second with three folders stored out
// of alphabetical order, and a third without folders.
void TestFolderListModel::fillStore()
{
    for (const Account &a : {account("zoe@example.org", QString()),
                             account("adam@example.org", QStringLiteral("Adam Work")),
                             account("bare@example.org", QStringLiteral("Bare"))}) {
        int id = 0;
        // QVERIFY leaves only fillStore when it fails: the test is marked as failed, but the
        // caller carries on with whatever was stored.
        QVERIFY(AccountDao::insert(a, &id));
        accountIds << id;
    }
    QVERIFY(FolderDao::insert(folder(accountIds.at(0), QStringLiteral("Zeta"), 4)));
    QVERIFY(FolderDao::insert(folder(accountIds.at(1), QStringLiteral("Work"), 0)));
    QVERIFY(FolderDao::insert(folder(accountIds.at(1), QStringLiteral("Archive"), 7)));
    QVERIFY(FolderDao::insert(folder(accountIds.at(1), QStringLiteral("Mid"), 1)));
    for (const Folder &f : FolderDao::findAll())
        folderIds << f.id();
}

void TestFolderListModel::emptyStoreShowsSample()
{
    // Announced before the model is built, because a message is matched only after this call. If
    // it does not arrive the test fails, so the line also proves that the refresh is logged.
    QTest::ignoreMessage(QtDebugMsg, "FolderListModel refreshed");
    FolderListModel model(&service);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    QCOMPARE(model.rowCount(), 1);
    const QModelIndex sample = model.index(0, 0);
    QCOMPARE(sample.data().toString(), QStringLiteral("Brumi's Email"));
    // Item type 0 stands for an account and 1 for a folder, as the loop below and the rows in
    // roles_data show.
    QCOMPARE(sample.data(FolderListModel::ItemTypeRole), QVariant(0));
    QCOMPARE(sample.data(FolderListModel::AccountIdRole), QVariant(1));
    QCOMPARE(childNames(model, sample), DEFAULT_FOLDERS);
    // All five default folders share folder id 0, so that id alone cannot tell them apart.
    for (int row = 0; row < 5; ++row) {
        const QModelIndex child = model.index(row, 0, sample);
        QCOMPARE(child.data(FolderListModel::ItemTypeRole), QVariant(1));
        QCOMPARE(child.data(FolderListModel::FolderIdRole), QVariant(0));
        QCOMPARE(child.data(FolderListModel::UnreadCountRole), QVariant(0));
    }
    // Nothing of it reaches the store.
    QCOMPARE(AccountDao::findAll().size(), 0);
    QCOMPARE(FolderDao::findAll().size(), 0);
}

void TestFolderListModel::sampleAccountListsStoredFolders()
{
    // The sample account has id 1. A stored folder with that account id therefore replaces the
    // defaults beneath it, while one for account 2 finds no account node and must not show up
    // anywhere.
    QVERIFY(FolderDao::insert(folder(1, QStringLiteral("Orphans"), 2)));
    QVERIFY(FolderDao::insert(folder(2, QStringLiteral("Elsewhere"), 0)));
    FolderListModel model(&service);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(childNames(model, model.index(0, 0)), QStringList{"Orphans"});
    // The count of 2 shows that the child is the stored folder and not a default one, which would
    // report 0.
    QCOMPARE(model.index(0, 0, model.index(0, 0)).data(FolderListModel::UnreadCountRole),
             QVariant(2));
}

void TestFolderListModel::storedAccountsAndFolders()
{
    fillStore();
    FolderListModel model(&service);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // Accounts and folders in the order the store gives them.
    QCOMPARE(childNames(model, QModelIndex()),
             (QStringList{"zoe@example.org", "Adam Work", "Bare"}));
    QCOMPARE(childNames(model, model.index(0, 0)), QStringList{"Zeta"});
    // Sorting by name would give Archive, Mid, Work instead.
    QCOMPARE(childNames(model, model.index(1, 0)), (QStringList{"Work", "Archive", "Mid"}));
    QCOMPARE(childNames(model, model.index(2, 0)), DEFAULT_FOLDERS);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(model.index(row, 0).data(FolderListModel::AccountIdRole),
                 QVariant(accountIds.at(row)));
    // The defaults under the folderless account carry its id but none of their own.
    const QModelIndex inbox = model.index(0, 0, model.index(2, 0));
    QCOMPARE(inbox.data(FolderListModel::FolderIdRole), QVariant(0));
}

void TestFolderListModel::roles_data()
{
    // Role numbers are written out: 0 is Qt::DisplayRole and 257 to 261 are the model's own, as
    // listed in roleNamesAndFlags. An empty QVariant as the expected value means that the node
    // must not answer the role at all.
    QTest::addColumn<int>("account");
    QTest::addColumn<int>("folder"); // -1: the account node itself
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("account display, no name") << 0 << -1 << 0 << QVariant("zoe@example.org");
    QTest::newRow("account name role, no name") << 0 << -1 << 260 << QVariant("zoe@example.org");
    QTest::newRow("account display, named") << 1 << -1 << 0 << QVariant("Adam Work");
    QTest::newRow("account type") << 1 << -1 << 257 << QVariant(0);
    QTest::newRow("account folder id") << 1 << -1 << 259 << QVariant();
    QTest::newRow("account unread") << 1 << -1 << 261 << QVariant();
    QTest::newRow("folder display") << 1 << 1 << 0 << QVariant("Archive");
    QTest::newRow("folder name role") << 1 << 1 << 260 << QVariant("Archive");
    QTest::newRow("folder type") << 1 << 1 << 257 << QVariant(1);
    // A folder gives no account id; a caller has to ask its parent node for it.
    QTest::newRow("folder account id") << 1 << 1 << 258 << QVariant();
    QTest::newRow("folder unread") << 1 << 1 << 261 << QVariant(7);
    // 262 lies one past the model's last role and 256, which is Qt::UserRole, one before its
    // first.
    QTest::newRow("role 262") << 1 << 1 << 262 << QVariant();
    QTest::newRow("role 256") << 1 << -1 << 256 << QVariant();
    QTest::newRow("decoration") << 1 << 1 << int(Qt::DecorationRole) << QVariant();
    QTest::newRow("tool tip") << 1 << -1 << int(Qt::ToolTipRole) << QVariant();
}

void TestFolderListModel::roles()
{
    QFETCH(int, account);
    QFETCH(int, folder);
    QFETCH(int, role);
    QFETCH(QVariant, expected);
    fillStore();
    FolderListModel model(&service);
    QModelIndex index = model.index(account, 0);
    // With account 1 and folder 1 this steps from Adam Work to its second child, Archive.
    if (folder >= 0)
        index = model.index(folder, 0, index);
    QVERIFY(index.isValid());
    const QVariant value = index.data(role);
    QCOMPARE(value.isValid(), expected.isValid());
    if (expected.isValid()) {
        // Comparing the types first matters because QVariant's equality converts between numeric
        // types, so an int 7 and a 64-bit 7 would pass as equal.
        QCOMPARE(value.metaType(), expected.metaType());
        QCOMPARE(value, expected);
    }
}

void TestFolderListModel::structure()
{
    fillStore();
    FolderListModel model(&service);
    QCOMPARE(model.rowCount(QModelIndex()), 3);
    QCOMPARE(model.columnCount(), 1);
    const QModelIndex adam = model.index(1, 0);
    QVERIFY(!model.parent(adam).isValid());
    const QModelIndex mid = model.index(2, 0, adam);
    // Index equality covers row, column, internal id and model, so parent() has to rebuild exactly
    // what index() gave for the account.
    QCOMPARE(model.parent(mid), adam);
    QCOMPARE(model.parent(mid).row(), 1);
    QCOMPARE(model.parent(mid).column(), 0);
    // Mid was stored fourth but is row 2 here, because Zeta, stored first, belongs to another
    // account.
    QCOMPARE(mid.data(FolderListModel::FolderIdRole), QVariant(folderIds.at(3)));
    // One past the last child, a second column, a negative row.
    QVERIFY(!model.index(3, 0, adam).isValid());
    QVERIFY(!model.index(3, 0).isValid());
    QVERIFY(!model.index(0, 1).isValid());
    QVERIFY(!model.index(-1, 0).isValid());
    // Folders are leaves.
    QCOMPARE(model.rowCount(mid), 0);
    QCOMPARE(model.rowCount(model.index(0, 0)), 1);
    QVERIFY(!model.parent(QModelIndex()).isValid());
    QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
}

void TestFolderListModel::roleNamesAndFlags()
{
    FolderListModel model(&service);
    // The whole hash is compared, so Qt's default names, such as the one for the display role,
    // must be absent too.
    const QHash<int, QByteArray> expected = {
        {257, "itemType"}, {258, "accountId"}, {259, "folderId"}, {260, "name"},
        {261, "unreadCount"},
    };
    QCOMPARE(model.roleNames(), expected);
    const Qt::ItemFlags selectable = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // The store is empty here, so these indexes are the sample account and its first default
    // folder.
    QCOMPARE(model.flags(model.index(0, 0)), selectable);
    QCOMPARE(model.flags(model.index(0, 0, model.index(0, 0))), selectable);
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
}

void TestFolderListModel::storeFailureShowsSample()
{
    fillStore();
    QSqlQuery query(DatabaseManager::instance()->database());
    // With the table renamed the account query fails although three accounts are stored, so the
    // sample below cannot be put down to an empty store.
    QVERIFY(query.exec(QStringLiteral("ALTER TABLE Account RENAME TO AccountAway")));
    // Only the start of the message is matched, leaving open what follows the colon.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Failed to fetch all accounts:")));
    FolderListModel model(&service);
    // The table gets its name back before any check on the model, since a failing check would
    // return early and leave later tests without an Account table.
    QVERIFY(query.exec(QStringLiteral("ALTER TABLE AccountAway RENAME TO Account")));
    QCOMPARE(childNames(model, QModelIndex()), QStringList{"Brumi's Email"});
    // The defaults are expected even though four folder rows are still in the store.
    QCOMPARE(childNames(model, model.index(0, 0)), DEFAULT_FOLDERS);
}

// No widget is created in this test, so it runs without a GUI application object.
QTEST_GUILESS_MAIN(TestFolderListModel)
#include "tst_folderlistmodel.moc"
