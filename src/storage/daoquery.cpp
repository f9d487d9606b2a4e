#include "storage/daoquery.h"

#include "storage/databasemanager.h"

#include <QDebug>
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
