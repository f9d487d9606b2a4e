/*
 * Checks FolderDao's static calls against a real database that one TempStore holds for the whole
 * run. Tests write through the DAOs or with raw SQL on DatabaseManager's connection, then read
 * back through the DAOs and compare. The tables are emptied before each test and data row, but the
 * schema is not rebuilt, so a test that renames a table must rename it back. Failed calls are
 * checked twice: by their result (false, an empty optional or an empty list) and by the warning
 * they log.
 */
#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "storage/folderdao.h"
#include "storage/mailitemdao.h"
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
    void removalTakesWhatBelongsToIt_data();
    void removalTakesWhatBelongsToIt();

private:
    // Null until initTestCase has run. If a check fails there, Qt Test skips the tests, so init
    // never dereferences a missing store.
    std::unique_ptr<TempStore> store;
};

void TestFolderDao::initTestCase()
{
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
}

// Qt Test calls this before each test function and before each data row, so row counts can be
// compared with exact numbers.
void TestFolderDao::init()
{
    store->clear();
}

void TestFolderDao::insertAndReadBack()
{
    // Fixed in UTC, and compared below as milliseconds since the epoch, so the result does not
    // depend on the machine's zone.
    const QDateTime synced(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // No account 12 exists: the declared foreign key is not enforced.
    QVERIFY(FolderDao::insert(Folder(0, 12, "Sent", "remote-7", false, true, false, true, 3, synced)));
    // The folder was passed with id 0 and this insert hands no id back, so the generated one is
    // taken from the list.
    const QList<Folder> all = FolderDao::findAll();
    QCOMPARE(all.size(), 1);
    const std::optional<Folder> f = FolderDao::findById(all.first().id());
    QVERIFY(f);
    QCOMPARE(f->accountId(), 12);
    QCOMPARE(f->name(), QString("Sent"));
    QCOMPARE(f->parentFolderId(), QString("remote-7"));
    // The flags alternate, so a mix-up of two neighbouring columns would fail here.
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
    // The names went in out of alphabetical order: a list sorted by name would start with Archive
    // instead.
    QCOMPARE(mine[0].name(), QString("Inbox"));
    QCOMPARE(mine[2].name(), QString("Archive"));
    QVERIFY(mine[0].id() < mine[1].id() && mine[1].id() < mine[2].id());
    QVERIFY(FolderDao::findByAccountId(3).isEmpty());
}

void TestFolderDao::anyNonZeroFlagReadsAsSet()
{
    QSqlQuery q(DatabaseManager::instance()->database());
    // Raw SQL, because the Folder constructor takes these flags as bool and could not store 7 or
    // -1. isDrafts is left out and must read as unset.
    QVERIFY(q.exec("INSERT INTO Folder (id, accountId, name, isInbox, isSent) VALUES (5, 1, 'x', 7, -1)"));
    const std::optional<Folder> f = FolderDao::findById(5);
    QVERIFY(f && f->isInbox() && f->isSent() && !f->isDrafts());
}

void TestFolderDao::nullNameIsRefused()
{
    // Must come before the call it covers. Qt Test fails the test if an ignored message never
    // arrives, so this demands the warning as well as hiding it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to insert folder: \".*NOT NULL.*\"$"));
    QVERIFY(!FolderDao::insert(Folder()));
    // A default Folder has a null name, which is bound as SQL NULL. An empty but non-null string
    // is a value, so NOT NULL lets it through.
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

    // From here to the end of the test any warning fails it. An UPDATE or DELETE that matches no
    // row still succeeds in SQL, so id 999 gives true, and the count of 1 shows that nothing was
    // inserted for it.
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
    // The pattern needs at least one character between the quotes, so a warning without the
    // database's error text does not match.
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
    // The store is shared with the tests that follow, and they need the table under its own name.
    QVERIFY(q.exec("ALTER TABLE FolderAway RENAME TO Folder"));
}

void TestFolderDao::removalTakesWhatBelongsToIt_data()
{
    QTest::addColumn<bool>("account"); // else the folder
    QTest::addColumn<QString>("refusingTable"); // renamed away for the call, or empty
    QTest::addColumn<QString>("remaining");     // accounts, folders, messages after it

    // Account A holds folders A1 (two messages) and A2 (one), account B folder B1 (one).
    QTest::newRow("account") << true << QString() << QStringLiteral("B|B1|b1");
    // Folder A1 takes a1 and a2 with it. Message a3 lies in A2 and stays, as do both accounts.
    QTest::newRow("folder") << false << QString() << QStringLiteral("A,B|A2,B1|a3,b1");
    // The last statement fails: the ones before it are undone with it.
    QTest::newRow("account, its row refused")
        << true << QStringLiteral("Account") << QStringLiteral("A,B|A1,A2,B1|a1,a2,a3,b1");
    QTest::newRow("folder, its row refused")
        << false << QStringLiteral("Folder") << QStringLiteral("A,B|A1,A2,B1|a1,a2,a3,b1");
}

void TestFolderDao::removalTakesWhatBelongsToIt()
{
    QFETCH(bool, account);
    QFETCH(QString, refusingTable);
    QFETCH(QString, remaining);

    // Accounts and folders share this map, which works because their names do not overlap.
    QMap<QString, int> ids;
    for (const char *name : {"A", "B"}) {
        int id = 0;
        QVERIFY(AccountDao::insert(Account(0, QLatin1String(name) + QStringLiteral("@example.org"),
                                           QLatin1String(name), AccountType::Imap, "", "", {}),
                                   &id));
        ids[QLatin1String(name)] = id;
    }
    const QList<std::pair<QString, QString>> folders = {{"A1", "A"}, {"A2", "A"}, {"B1", "B"}};
    for (const auto &[name, owner] : folders)
        QVERIFY(FolderDao::insert(Folder(0, ids[owner], name, "", false, false, false, false, 0, {})));
    for (const Folder &f : FolderDao::findAll())
        ids[f.name()] = f.id();
    const QList<std::pair<QString, QString>> messages = {
        {"a1", "A1"}, {"a2", "A1"}, {"a3", "A2"}, {"b1", "B1"}};
    for (const auto &[subject, folder] : messages) {
        MailItem item;
        item.setFolderId(ids[folder]);
        item.setSubject(subject);
        QVERIFY(MailItemDao::insert(item));
    }

    QSqlQuery q(DatabaseManager::instance()->database());
    if (!refusingTable.isEmpty()) {
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE %1 RENAME TO Away").arg(refusingTable)));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(account ? "^Failed to delete account: \".+\"$"
                                                        : "^Failed to delete folder: \".+\"$"));
    }
    // Ignored messages are matched first, so the one warning expected above passes and any other
    // fails the test.
    QTest::failOnWarning(QRegularExpression(".*"));
    const bool removed = account ? AccountDao::remove(ids["A"]) : FolderDao::remove(ids["A1"]);
    QCOMPARE(removed, refusingTable.isEmpty());
    // The lists below read this table, so it needs its name back first.
    if (!refusingTable.isEmpty())
        QVERIFY(q.exec(QStringLiteral("ALTER TABLE Away RENAME TO %1").arg(refusingTable)));

    QStringList accounts, folderNames, subjects;
    for (const Account &a : AccountDao::findAll())
        accounts << a.displayName();
    for (const Folder &f : FolderDao::findAll())
        folderNames << f.name();
    for (const MailItem &m : MailItemDao::findAll())
        subjects << m.subject();
    QCOMPARE(QStringList({accounts.join(','), folderNames.join(','), subjects.join(',')}).join('|'),
             remaining);
    // Nothing is left open: a transaction can start.
    QVERIFY(DatabaseManager::instance()->database().transaction());
    // Ends the transaction just opened, so that the next data row can begin its own.
    QVERIFY(DatabaseManager::instance()->database().rollback());
}

QTEST_GUILESS_MAIN(TestFolderDao)
#include "tst_folderdao.moc"
