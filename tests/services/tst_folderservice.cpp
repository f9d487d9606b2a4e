/*
 * Tests FolderService on a temporary store and the process-wide SynchronizerProvider. Reads return
 * rows stored through FolderDao; a refresh asks the synchronizer registered for the account for
 * its folders, stores those not yet known and emits foldersChanged. The store is created once and
 * emptied before each test, and account "6" is unregistered after each, so a test starts without
 * rows or synchronizers left over from the one before.
 */
#include "services/folderservice.h"
#include "storage/accountdao.h"
#include "storage/folderdao.h"
#include "support/recordingsynchronizer.h"
#include "support/tempstore.h"
#include "sync/synchronizerprovider.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Builds a folder that is not stored yet, with id 0; tests read the real id back after inserting.
// The remote id goes into the constructor's fourth argument, which is read back through
// parentFolderId().
Folder folder(int accountId, const QString &name, const QString &remoteId, bool inbox = false)
{
    return Folder(0, accountId, name, remoteId, inbox, false, false, false, 0,
                  QDateTime::currentDateTime());
}

} // namespace

class TestFolderService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void getFoldersForAccount();
    void refreshWithoutSynchronizerStoresNothing();
    void refreshStoresEveryListedFolderOnce();
    void refreshThroughRegistrySynchronizer();
    void getFolderById_data();
    void getFolderById();

private:
    // Shared by the tests of this class and released along with the test object.
    std::unique_ptr<TempStore> store;
};

void TestFolderService::initTestCase()
{
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
}

void TestFolderService::init()
{
    store->clear();
}

// Qt Test runs this even when a check has made the test return early, so the registration can't
// leak into the next test.
void TestFolderService::cleanup()
{
    SynchronizerProvider::instance()->unregisterSynchronizer("6");
}

void TestFolderService::getFoldersForAccount()
{
    QVERIFY(FolderDao::insert(folder(6, "Inbox", "r1", true)));
    // A folder of another account between the two of account 6, so that a missing filter would
    // show in both the count and the order.
    QVERIFY(FolderDao::insert(folder(7, "Other", "r2")));
    QVERIFY(FolderDao::insert(folder(6, "Sent", "r3")));
    FolderService service(nullptr);

    const QList<Folder> folders = service.getFoldersForAccount("6");
    QCOMPARE(folders.size(), 2);
    QCOMPARE(folders.at(0).name(), QStringLiteral("Inbox"));
    QCOMPARE(folders.at(1).name(), QStringLiteral("Sent"));
    // An account id that is not a number gives an empty list, not an error.
    QVERIFY(service.getFoldersForAccount("six").isEmpty());
}

void TestFolderService::refreshWithoutSynchronizerStoresNothing()
{
    FolderService service(nullptr);
    QSignalSpy changed(&service, &FolderService::foldersChanged);
    service.refreshFolders("6");
    // The signal is emitted even though there was no synchronizer to ask, so a listener must not
    // take it as proof that new folders were stored.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toString(), QStringLiteral("6"));
    QVERIFY(FolderDao::findAll().isEmpty());
}

void TestFolderService::refreshStoresEveryListedFolderOnce()
{
    // The test uses this pointer only while the synchronizer is registered under "6", which lasts
    // until cleanup().
    auto *fake = new RecordingSynchronizer;
    const QStringList names{"Inbox", "Sent", "Drafts", "Trash", "Spam", "Archive", "Work"};
    for (int i = 0; i < names.size(); ++i)
        fake->folders.append(folder(6, names.at(i), "remote-" + names.at(i), i == 0));
    SynchronizerProvider::instance()->registerSynchronizer("6", fake);
    FolderService service(nullptr);
    QSignalSpy changed(&service, &FolderService::foldersChanged);

    service.refreshFolders("6");

    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toString(), QStringLiteral("6"));
    // One refresh asks for the folder list once and fetches no mail.
    QCOMPARE(fake->calls, QStringList{"getFolders"});
    QList<Folder> stored = FolderDao::findByAccountId(6);
    QCOMPARE(stored.size(), 7);
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(stored.at(i).name(), names.at(i));
        QCOMPARE(stored.at(i).parentFolderId(), "remote-" + names.at(i));
        QCOMPARE(stored.at(i).isInbox(), i == 0);
    }

    // A second refresh finds them all stored; a new folder on the list is added.
    fake->folders.append(folder(6, "Later", "remote-Later"));
    service.refreshFolders("6");
    QCOMPARE(changed.count(), 2);
    stored = FolderDao::findByAccountId(6);
    // Seven of the eight listed folders were already stored, so one row is added: 8 rows, where
    // storing the list again would give 7 + 8 = 15.
    QCOMPARE(stored.size(), 8);
    QCOMPARE(stored.last().name(), QStringLiteral("Later"));
}

void TestFolderService::refreshThroughRegistrySynchronizer()
{
    int accountId = 0;
    // The new account's id comes back through the pointer, since the store chooses it.
    QVERIFY(AccountDao::insert(Account(0, "i@example.org", "i@example.org", AccountType::Imap,
                                       "user", "secret", QDateTime()),
                               &accountId));
    const QString id = QString::number(accountId);
    // Creating the synchronizer also registers it under this id, which is how refreshFolders finds
    // it further down.
    Synchronizer *imap = SynchronizerProvider::instance()->createSynchronizer(id, "imap");
    QVERIFY(imap);
    // findById hands over a heap object; the smart pointer frees it even if a check below returns
    // early.
    std::unique_ptr<Account> account(AccountDao::findById(accountId));
    QVERIFY(account);
    QVERIFY(imap->initialize(*account));
    FolderService service(nullptr);
    QSignalSpy changed(&service, &FolderService::foldersChanged);

    service.refreshFolders(id);
    // cleanup() only knows account "6", so this id is dropped here, ahead of the checks that could
    // end the test early.
    SynchronizerProvider::instance()->unregisterSynchronizer(id);

    QCOMPARE(changed.count(), 1);
    const QList<Folder> stored = service.getFoldersForAccount(id);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().name(), QStringLiteral("Inbox"));
    QVERIFY(stored.first().isInbox());
}

void TestFolderService::getFolderById_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    // The row id is not known yet: this table is built before init() empties the store and the
    // test inserts its folder. The test replaces "{stored}" with the real id.
    QTest::newRow("stored") << "{stored}" << "Inbox";
    QTest::newRow("no such folder") << "9999" << "";
    QTest::newRow("not a number") << "inbox" << "";
}

void TestFolderService::getFolderById()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QVERIFY(FolderDao::insert(folder(6, "Inbox", "r1", true)));
    const int storedId = FolderDao::findAll().first().id();
    id.replace("{stored}", QString::number(storedId));
    FolderService service(nullptr);

    const Folder found = service.getFolderById(id);
    QCOMPARE(found.name(), name);
    // A miss is answered with a default folder, so callers recognise it by id 0 and account id 0.
    QCOMPARE(found.id(), name.isEmpty() ? 0 : storedId);
    QCOMPARE(found.accountId(), name.isEmpty() ? 0 : 6);
}

QTEST_GUILESS_MAIN(TestFolderService)
#include "tst_folderservice.moc"
