#include "storage/databasemanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

// The manager is a process-wide singleton that stays initialised once it succeeds, so the
// failing cases run first and the successful one last.
class TestDatabaseManager : public QObject
{
    Q_OBJECT

private slots:
    void missingDirectoryFails();
    void fileThatIsNotADatabaseIsLeftAlone();
    void existingTablesAreKeptAsTheyAre();

private:
    QTemporaryDir dir;
};

void TestDatabaseManager::missingDirectoryFails()
{
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to open database: \".+\"$"));
    QVERIFY(!DatabaseManager::instance()->initialize(dir.filePath("no/such/dir/db.sqlite")));
    QVERIFY(!DatabaseManager::instance()->database().isOpen());
}

void TestDatabaseManager::fileThatIsNotADatabaseIsLeftAlone()
{
    const QString path = dir.filePath("notes.txt");
    const QByteArray content = QByteArray("This is plain text, not SQLite.\n").repeated(200);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to create Account table: \".+\"$"));
    QVERIFY(!DatabaseManager::instance()->initialize(path));

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
}

void TestDatabaseManager::existingTablesAreKeptAsTheyAre()
{
    const QString path = dir.filePath("orvalo-mail.sqlite");
    {
        // A store from elsewhere: a Folder table with other columns and one account row.
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "seed");
        other.setDatabaseName(path);
        QVERIFY(other.open());
        QSqlQuery q(other);
        QVERIFY(q.exec("CREATE TABLE Folder (id INTEGER PRIMARY KEY, label TEXT)"));
        QVERIFY(q.exec("CREATE TABLE Account (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT "
                       "NULL, displayName TEXT, type INTEGER NOT NULL, accessToken TEXT, "
                       "refreshToken TEXT, tokenExpires DATETIME)"));
        QVERIFY(q.exec("INSERT INTO Account (email, type) VALUES ('kept@example.org', 2)"));
        other.close();
    }
    QSqlDatabase::removeDatabase("seed");
    // Left readable by everyone, as a store made before the program kept it private.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                            | QFile::WriteGroup | QFile::ReadOther));

    // A retry after the failures above must not trip over the earlier registration.
    QTest::failOnWarning(QRegularExpression("duplicate connection"));
    QTest::ignoreMessage(QtDebugMsg, QString("Database initialized at: \"%1\"").arg(path).toUtf8());
    QVERIFY(DatabaseManager::instance()->initialize(path));

    QSqlDatabase &db = DatabaseManager::instance()->database();
    QSqlQuery q(db);
    QVERIFY(q.exec("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    QStringList tables;
    while (q.next())
        tables << q.value(0).toString();
    QCOMPARE(tables, (QStringList{"Account", "Attachment", "Folder", "MailCopy"}));
    QCOMPARE(db.record("Folder").count(), 2);
    QCOMPARE(db.record("MailCopy").count(), 12);
    QVERIFY(q.exec("SELECT email FROM Account"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QString("kept@example.org"));
    QCOMPARE(QFileInfo(path).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);

    // Already initialised: any path, true at once, nothing re-run.
    QVERIFY(DatabaseManager::instance()->initialize(dir.filePath("elsewhere.sqlite")));
    QVERIFY(!QFile::exists(dir.filePath("elsewhere.sqlite")));

    // The declared foreign keys are not enforced.
    QVERIFY(q.exec("INSERT INTO MailCopy (folderId, messageId) VALUES (999, NULL)"));
}

QTEST_GUILESS_MAIN(TestDatabaseManager)
#include "tst_databasemanager.moc"
