#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// Runs the real program, as a user would start it, in a folder of its own.
class TestMain : public QObject
{
    Q_OBJECT

private slots:
    void startsInItsWorkingFolder_data();
    void startsInItsWorkingFolder();
};

namespace {

// Gives the table names in sorted order, without SQLite's internal ones, and an empty list if the
// file cannot be opened.
QStringList tablesOf(const QString &file)
{
    QStringList tables;
    {
        // The inner block destroys the database handle and the query before removeDatabase() runs,
        // since Qt warns about a connection that is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' "
                                      "AND name NOT LIKE 'sqlite_%' ORDER BY name"));
            while (query.next())
                tables << query.value(0).toString();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return tables;
}

} // namespace

void TestMain::startsInItsWorkingFolder_data()
{
    QTest::addColumn<bool>("blocked");
    QTest::newRow("fresh folder") << false;
    // A folder in the database's place: the file cannot be opened, the program still runs.
    QTest::newRow("database cannot be opened") << true;
}

void TestMain::startsInItsWorkingFolder()
{
    QFETCH(bool, blocked);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString database = dir.filePath(QStringLiteral("orvalo-mail.sqlite"));
    if (blocked)
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("orvalo-mail.sqlite")));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=true"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // A session bus that is not there: the program must never reach the user's keyring.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(dir.path());
    program.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    connect(&program, &QProcess::readyRead, this, [&] { output += program.readAll(); });

    program.start(QStringLiteral(ORVALO_MAIL_PROGRAM), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
    // Watchdogs only, with room for a sanitised program on a busy machine.
    QVERIFY2(program.waitForStarted(60000), qPrintable(program.errorString()));
    QTRY_VERIFY2_WITH_TIMEOUT(output.contains("Orvalo Mail started successfully"), output.constData(), 60000);
    QCOMPARE(program.state(), QProcess::Running);

    const qsizetype started = output.indexOf("Orvalo Mail started successfully");
    // The keyring is asked once, before anything that could need a token.
    const qsizetype keyring = output.indexOf("TokenCipher: desktop keyring unavailable, using key file");
    QVERIFY2(keyring >= 0 && output.indexOf("TokenCipher: desktop keyring", keyring + 1) < 0,
             output.constData());
    const qsizetype notifier = output.indexOf("NotificationManager: constructor (deferred initialization)");
    const qsizetype scheduler = output.indexOf("SyncScheduler started. Next check in 60 minutes.");
    // The window, with its models, is built after the scheduler and before the line.
    const qsizetype window = output.indexOf("EmailListModel refreshed with 0 emails for folderId -1");
    QVERIFY2(keyring < notifier && notifier >= 0 && notifier < scheduler && scheduler < window && window < started,
             output.constData());

    if (blocked) {
        const qsizetype failure = output.indexOf("Failed to open database:");
        QVERIFY2(failure >= 0 && failure < started, output.constData());
    } else {
        QVERIFY(QFileInfo(database).isFile());
        QCOMPARE(tablesOf(database),
                 (QStringList{"Account", "Attachment", "Folder", "MailCopy"}));
    }

    program.terminate();
    QVERIFY(program.waitForFinished(60000));
}

QTEST_MAIN(TestMain)
#include "tst_main.moc"
