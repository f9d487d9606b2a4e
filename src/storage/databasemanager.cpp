#include "storage/databasemanager.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char CONNECTION_NAME[] = "orvalo_mail_connection";
// How long a statement waits for a lock another process holds. The store runs on the GUI
// thread, so this is how long the window may stall; a batch that finds the store locked
// is written at the next tick instead.
const int BUSY_TIMEOUT_MS = 250;

// The store is the user's alone: a new file is made owner-only before SQLite writes to it
// (its journals take the same mode), and an existing one that others may read is tightened.
// Anything that is not a plain file is left for the driver to refuse.
void makeFilePrivate(const QString &path)
{
    if (path == QLatin1String(":memory:"))
        return;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    struct stat info {};
    if (::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode)
        && (info.st_mode & (S_IRWXG | S_IRWXO)))
        ::chmod(native.constData(), S_IRUSR | S_IWUSR);
}

struct TableStatement
{
    const char *failure;
    const char *sql;
};

const TableStatement SCHEMA[] = {
    {"Failed to create Account table:",
     "CREATE TABLE IF NOT EXISTS Account (id INTEGER PRIMARY KEY AUTOINCREMENT, email TEXT NOT "
     "NULL, displayName TEXT, type INTEGER NOT NULL, accessToken TEXT, refreshToken TEXT, "
     "tokenExpires DATETIME);"},
    {"Failed to create Folder table:",
     "CREATE TABLE IF NOT EXISTS Folder (id INTEGER PRIMARY KEY AUTOINCREMENT, accountId INTEGER "
     "NOT NULL, name TEXT NOT NULL, parentFolderId TEXT, isInbox BOOLEAN DEFAULT 0, isSent "
     "BOOLEAN DEFAULT 0, isDrafts BOOLEAN DEFAULT 0, isTrash BOOLEAN DEFAULT 0, unreadCount "
     "INTEGER DEFAULT 0, lastSynced DATETIME, FOREIGN KEY(accountId) REFERENCES Account(id));"},
    {"Failed to create MailCopy table:",
     "CREATE TABLE IF NOT EXISTS MailCopy (id INTEGER PRIMARY KEY AUTOINCREMENT, folderId "
     "INTEGER NOT NULL, messageId TEXT UNIQUE, subject TEXT, sender TEXT, recipient TEXT, date "
     "DATETIME, read BOOLEAN DEFAULT 0, flagged BOOLEAN DEFAULT 0, hasAttachment BOOLEAN "
     "DEFAULT 0, size INTEGER, fileId TEXT, FOREIGN KEY(folderId) REFERENCES Folder(id));"},
    {"Failed to create Attachment table:",
     "CREATE TABLE IF NOT EXISTS Attachment (id INTEGER PRIMARY KEY AUTOINCREMENT, mailCopyId "
     "INTEGER NOT NULL, filename TEXT, mimeType TEXT, size INTEGER, contentId TEXT, FOREIGN "
     "KEY(mailCopyId) REFERENCES MailCopy(id));"},
};
} // namespace

DatabaseManager *DatabaseManager::instance()
{
    static DatabaseManager manager;
    return &manager;
}

DatabaseManager::~DatabaseManager()
{
    if (db.isOpen())
        db.close();
}

QSqlDatabase &DatabaseManager::database()
{
    return db;
}

void DatabaseManager::releaseConnection()
{
    // A retry after a failed attempt must not leave the old handle open nor make Qt warn
    // about a duplicate connection name.
    if (!QSqlDatabase::contains(QLatin1String(CONNECTION_NAME)))
        return;
    if (db.isOpen())
        db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QLatin1String(CONNECTION_NAME));
}

bool DatabaseManager::initialize(const QString &path)
{
    QMutexLocker locker(&mutex);
    if (initialized)
        return true;

    QString file = path;
    if (file.isEmpty()) {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir appData(dir);
        if (!appData.exists())
            appData.mkpath(QStringLiteral("."));
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                       | QFileDevice::ExeOwner);
        file = appData.filePath(QStringLiteral("orvalo-mail.sqlite"));
    }
    makeFilePrivate(file);

    releaseConnection();
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(CONNECTION_NAME));
    db.setDatabaseName(file);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BUSY_TIMEOUT_MS));
    if (!db.open()) {
        qWarning() << "Failed to open database:" << db.lastError().text();
        return false;
    }

    QSqlQuery query(db);
    for (const TableStatement &statement : SCHEMA) {
        if (!query.exec(QLatin1String(statement.sql))) {
            qWarning() << statement.failure << query.lastError().text();
            return false;
        }
    }

    initialized = true;
    qDebug() << "Database initialized at:" << file;
    return true;
}
