/*
 * Runs SQL on the store's one connection and turns driver errors into a warning, a remembered
 * error and a plain false. The error is kept per thread, and isTransient sorts it so that a batch
 * writer can tell whether to try again. Transactions rest on asking SQLite itself whether one is
 * open, since it can end one unasked: execTogether nests in an open transaction or begins its own,
 * and commit and rollback close what beginWrite opened.
 */
#include "storage/daoquery.h"

#include "storage/databasemanager.h"

#include <QDebug>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>

#include <sqlite3.h>

namespace DaoQuery {

namespace {
thread_local QSqlError lastError;

bool fail(const char *failure, const QSqlError &error)
{
    qWarning() << failure << error.text();
    lastError = error;
    return false;
}

// The handle belongs to the driver and must not be closed here. Without a valid SQLite handle the
// result is null, and inTransaction then answers false.
sqlite3 *handle()
{
    const QVariant h = DatabaseManager::instance()->database().driver()->handle();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(h.constData());
}

bool run(const QString &sql, const char *failure)
{
    QSqlQuery query = onStore();
    return query.exec(sql) || fail(failure, query.lastError());
}
} // namespace

QSqlQuery onStore()
{
    return QSqlQuery(DatabaseManager::instance()->database());
}

QSqlQuery prepared(const QString &sql, bool forwardOnly)
{
    QSqlQuery query = onStore();
    query.setForwardOnly(forwardOnly);
    query.prepare(sql);
    return query;
}

namespace {
struct StatementCache
{
    const QSqlDriver *driver = nullptr;
    QHash<QString, QSqlQuery> statements;
    QSqlQuery failed; // a statement that did not prepare, kept only until it has run
};

StatementCache &statementCache()
{
    thread_local StatementCache cache;
    return cache;
}
} // namespace

// Use the pointer before the next call of cached, and not after execCached has failed: either may
// change the hash it points into.
QSqlQuery *cached(const QString &sql)
{
    StatementCache &cache = statementCache();
    QSqlDatabase &db = DatabaseManager::instance()->database();
    if (cache.driver != db.driver()) {
        // A new connection: statements of the old one must not be used.
        cache.statements.clear();
        cache.driver = db.driver();
    }
    auto it = cache.statements.find(sql);
    if (it == cache.statements.end()) {
        QSqlQuery query(db);
        if (!query.prepare(sql)) {
            // Not kept: the failure shows when the caller runs it.
            cache.failed = std::move(query);
            return &cache.failed;
        }
        it = cache.statements.insert(sql, std::move(query));
    }
    return &it.value();
}

bool execCached(QSqlQuery *query, const QString &sql, const char *failure)
{
    StatementCache &cache = statementCache();
    bool ok = false;
    if (query == &cache.failed && query->lastError().isValid())
        fail(failure, query->lastError()); // running it would only report the bindings
    else if (!(ok = query->exec()))
        fail(failure, query->lastError());
    // Finishing resets the statement so that it is not left active between calls. It has to come
    // before the removal below, which destroys the query that `query` points to.
    query->finish();
    if (query == &cache.failed)
        cache.failed = QSqlQuery();
    else if (!ok)
        cache.statements.remove(sql);
    return ok;
}

bool exec(QSqlQuery &query, const char *failure)
{
    // An error already there is the one of preparing; executing would replace it with a
    // complaint about the bindings.
    if (query.lastError().isValid())
        return fail(failure, query.lastError());
    return query.exec() || fail(failure, query.lastError());
}

bool execDirect(QSqlQuery &query, const QString &sql, const char *failure)
{
    query.setForwardOnly(true);
    return query.exec(sql) || fail(failure, query.lastError());
}

bool next(QSqlQuery &query, const char *failure)
{
    if (query.next())
        return true;
    if (query.lastError().isValid())
        fail(failure, query.lastError());
    return false;
}

bool execTogether(const QStringList &statements, const QVariant &id, const char *failure)
{
    // BEGIN fails inside an open transaction, so SQLite is asked first and a savepoint is used
    // there.
    const bool nested = inTransaction();
    if (!(nested ? run(QStringLiteral("SAVEPOINT together"), failure) : beginWrite(failure)))
        return false;
    bool ok = true;
    for (const QString &sql : statements) {
        QSqlQuery query = prepared(sql);
        query.bindValue(QStringLiteral(":id"), id);
        if (!(ok = exec(query, failure)))
            break;
    }
    if (!nested)
        return ok ? commit(failure) : (rollback(), false);
    // ROLLBACK TO undoes the work but keeps the savepoint, so RELEASE must follow. Both are
    // skipped if SQLite has ended the transaction. They bypass run, which leaves lastFailure at
    // the statement that failed.
    if (!ok && inTransaction()) {
        QSqlQuery undo = onStore();
        undo.exec(QStringLiteral("ROLLBACK TO together"));
    }
    if (inTransaction()) {
        QSqlQuery release = onStore();
        release.exec(QStringLiteral("RELEASE together"));
    }
    return ok;
}

// `fields` only selects; the SQL text takes its names from `columns`. With columns email,
// displayName, type and fields type, email, the SET part is email = :email, type = :type.
QString updateOf(const char *table, const QStringList &columns, const QList<QString> &fields)
{
    QStringList assignments;
    for (const QString &column : columns) {
        if (fields.contains(column))
            assignments << QStringLiteral("%1 = :%1").arg(column);
    }
    if (assignments.isEmpty())
        return QString();
    return QStringLiteral("UPDATE %1 SET %2 WHERE id = :id")
        .arg(QLatin1String(table), assignments.join(QStringLiteral(", ")));
}

QSqlError lastFailure()
{
    return lastError;
}

// A success does not reset the error, so clear it before the call whose outcome lastFailure is to
// explain.
void clearLastFailure()
{
    lastError = QSqlError();
}

bool inTransaction()
{
    sqlite3 *db = handle();
    return db && sqlite3_get_autocommit(db) == 0;
}

bool isTransient(const QSqlError &error)
{
    bool known = false;
    // The low byte is the primary code: 517 (SQLITE_BUSY_SNAPSHOT) gives 5, SQLITE_BUSY, which is
    // listed below; 2067 (SQLITE_CONSTRAINT_UNIQUE) gives 19, which is not, so a refused row is
    // not transient.
    const int code = error.nativeErrorCode().toInt(&known) & 0xff; // primary of an extended code
    if (!known)
        return false;
    switch (code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_INTERRUPT:
    case SQLITE_PROTOCOL:
        return true;
    default:
        return false;
    }
}

bool beginWrite(const char *failure)
{
    return run(QStringLiteral("BEGIN IMMEDIATE"), failure);
}

// After a failure lastFailure still holds the error of COMMIT, as rollback records none of its
// own.
bool commit(const char *failure)
{
    if (run(QStringLiteral("COMMIT"), failure))
        return true;
    rollback(); // a commit refused for a lock leaves the transaction open
    return false;
}

void rollback()
{
    if (!inTransaction())
        return;
    QSqlQuery query = onStore();
    query.exec(QStringLiteral("ROLLBACK"));
}

} // namespace DaoQuery
