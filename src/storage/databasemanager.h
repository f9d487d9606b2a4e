#pragma once

#include <QMutex>
#include <QSqlDatabase>
#include <QString>

// Owns the program's one SQLite connection and creates the schema.
class DatabaseManager
{
public:
    static DatabaseManager *instance();

    // Opens the file (the application data folder's "orvalo-mail.sqlite" when empty) and
    // creates the four tables when missing. True when ready, also on a repeated call.
    bool initialize(const QString &path);

    // The held connection, whatever the state: statements fail before initialize succeeded.
    QSqlDatabase &database();

    DatabaseManager(const DatabaseManager &) = delete;
    DatabaseManager &operator=(const DatabaseManager &) = delete;

private:
    DatabaseManager() = default;
    ~DatabaseManager();

    void releaseConnection();

    QSqlDatabase db;
    QMutex mutex;
    bool initialized = false;
};
