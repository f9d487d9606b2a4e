#include "storage/databasemanager.h"
#include "storage/folderdao.h"
#include "support/tempstore.h"

#include <QSqlQuery>
#include <QTest>

#include <memory>

class TestFolderDao : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void insertAndReadBack();
    void listsComeInIdOrderPerAccount();
    void anyNonZeroFlagReadsAsSet();
    void nullNameIsRefused();
    void updateRemoveAndUnknownIds();
    void failedStatementsWarn();

private:
    std::unique_ptr<TempStore> store;
};

void TestFolderDao::initTestCase()
{
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
}

void TestFolderDao::init()
{
    store->clear();
}

void TestFolderDao::insertAndReadBack()
{
    const QDateTime synced(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // No account 12 exists: the declared foreign key is not enforced.
    QVERIFY(FolderDao::insert(Folder(0, 12, "Sent", "remote-7", false, true, false, true, 3, synced)));
    const QList<Folder> all = FolderDao::findAll();
    QCOMPARE(all.size(), 1);
    const std::optional<Folder> f = FolderDao::findById(all.first().id());
    QVERIFY(f);
    QCOMPARE(f->accountId(), 12);
    QCOMPARE(f->name(), QString("Sent"));
    QCOMPARE(f->parentFolderId(), QString("remote-7"));
    QVERIFY(!f->isInbox() && f->isSent() && !f->isDrafts() && f->isTrash());
    QCOMPARE(f->unreadCount(), 3);
    QCOMPARE(f->lastSynced().toMSecsSinceEpoch(), synced.toMSecsSinceEpoch());
}

void TestFolderDao::listsComeInIdOrderPerAccount()
{
    for (const char *name : {"Inbox", "Sent", "Archive"})
        QVERIFY(FolderDao::insert(Folder(0, 1, name, "", false, false, false, false, 0, {})));
    QVERIFY(FolderDao::insert(Folder(0, 2, "Other", "", false, false, false, false, 0, {})));
    const QList<Folder> mine = FolderDao::findByAccountId(1);
    QCOMPARE(mine.size(), 3);
    QCOMPARE(mine[0].name(), QString("Inbox"));
    QCOMPARE(mine[2].name(), QString("Archive"));
    QVERIFY(mine[0].id() < mine[1].id() && mine[1].id() < mine[2].id());
    QVERIFY(FolderDao::findByAccountId(3).isEmpty());
}

void TestFolderDao::anyNonZeroFlagReadsAsSet()
{
    QSqlQuery q(DatabaseManager::instance()->database());
    QVERIFY(q.exec("INSERT INTO Folder (id, accountId, name, isInbox, isSent) VALUES (5, 1, 'x', 7, -1)"));
    const std::optional<Folder> f = FolderDao::findById(5);
    QVERIFY(f && f->isInbox() && f->isSent() && !f->isDrafts());
}

void TestFolderDao::nullNameIsRefused()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to insert folder: \".*NOT NULL.*\"$"));
    QVERIFY(!FolderDao::insert(Folder()));
    Folder empty;
    empty.setName("");
    QVERIFY(FolderDao::insert(empty));
}

void TestFolderDao::updateRemoveAndUnknownIds()
{
    QVERIFY(FolderDao::insert(Folder(0, 1, "Inbox", "", true, false, false, false, 0, {})));
    Folder f = FolderDao::findAll().first();
    f.setUnreadCount(9);
    f.setName("Renamed");
    QVERIFY(FolderDao::update(f));
    QCOMPARE(FolderDao::findById(f.id())->unreadCount(), 9);
    QCOMPARE(FolderDao::findById(f.id())->name(), QString("Renamed"));

    QTest::failOnWarning(QRegularExpression(".*"));
    Folder ghost = f;
    ghost.setId(999);
    QVERIFY(FolderDao::update(ghost));
    QVERIFY(FolderDao::remove(999));
    QVERIFY(!FolderDao::findById(999));
    QCOMPARE(FolderDao::findAll().size(), 1);

    QVERIFY(FolderDao::remove(f.id()));
    QVERIFY(FolderDao::findAll().isEmpty());
}

void TestFolderDao::failedStatementsWarn()
{
    QSqlQuery q(DatabaseManager::instance()->database());
    QVERIFY(q.exec("ALTER TABLE Folder RENAME TO FolderAway"));
    for (const char *text : {"Failed to insert folder:", "Failed to update folder:", "Failed to delete folder:",
                             "Failed to find folder by id:", "Failed to fetch all folders:",
                             "Failed to fetch folders by account id:"})
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QString("^%1 \".+\"$").arg(text)));
    const Folder f(1, 1, "n", "", false, false, false, false, 0, {});
    QVERIFY(!FolderDao::insert(f));
    QVERIFY(!FolderDao::update(f));
    QVERIFY(!FolderDao::remove(1));
    QVERIFY(!FolderDao::findById(1));
    QVERIFY(FolderDao::findAll().isEmpty());
    QVERIFY(FolderDao::findByAccountId(1).isEmpty());
    QVERIFY(q.exec("ALTER TABLE FolderAway RENAME TO Folder"));
}

QTEST_GUILESS_MAIN(TestFolderDao)
#include "tst_folderdao.moc"
