#include "storage/daoquery.h"

#include "storage/databasemanager.h"

#include <QDebug>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>

namespace DaoQuery {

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
    const bool ok = query->exec();
    if (!ok)
        qWarning() << failure << query->lastError().text();
    query->finish();
    StatementCache &cache = statementCache();
    if (query == &cache.failed)
        cache.failed = QSqlQuery();
    else if (!ok)
        cache.statements.remove(sql);
    return ok;
}

bool exec(QSqlQuery &query, const char *failure)
{
    if (query.exec())
        return true;
    qWarning() << failure << query.lastError().text();
    return false;
}

bool execDirect(QSqlQuery &query, const QString &sql, const char *failure)
{
    query.setForwardOnly(true);
    if (query.exec(sql))
        return true;
    qWarning() << failure << query.lastError().text();
    return false;
}

} // namespace DaoQuery
