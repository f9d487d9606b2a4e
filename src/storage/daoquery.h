#pragma once

#include <QSqlQuery>
#include <QString>

// The one shape every data-access statement has: a query on the shared connection, run
// once, with the operation's warning and the driver's text when it fails.
namespace DaoQuery {

// A query on the store's connection, prepared with `sql` (preparing is not checked: a
// statement that cannot be prepared fails when it runs). List reads are forward-only.
QSqlQuery prepared(const QString &sql, bool forwardOnly = false);

// A plain query on the store's connection.
QSqlQuery onStore();

// A prepared query kept for the connection and reused across calls, for the statements
// that bulk writers run many thousand times (preparing costs more than the insert itself).
// Run it with execCached, which drops it again when it fails.
QSqlQuery *cached(const QString &sql);
bool execCached(QSqlQuery *query, const QString &sql, const char *failure);

// Executes a prepared query; logs `failure` with the driver's error text when it fails.
bool exec(QSqlQuery &query, const char *failure);

// Runs `sql` directly, without preparing (the findAll reads).
bool execDirect(QSqlQuery &query, const QString &sql, const char *failure);

inline int flag(bool set) { return set ? 1 : 0; }

} // namespace DaoQuery
