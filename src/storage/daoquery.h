#pragma once

#include <QList>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

// The one shape every data-access statement has: a query on the shared connection, run
// once, with the operation's warning and the driver's text when it fails.
namespace DaoQuery {

// A query on the store's connection, prepared with `sql`. A statement that cannot be
// prepared fails when it runs, with the error of preparing. List reads are forward-only.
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

// Steps to the next row. False at the end and when reading stops on an error (a damaged
// page can end a read part-way), which is logged like a failed execution.
bool next(QSqlQuery &query, const char *failure);

// Runs the statements, each bound with `id` as ":id", as one unit: all of them or none.
// Inside a transaction already open (a batch) they nest in it as a savepoint.
bool execTogether(const QStringList &statements, const QVariant &id, const char *failure);

// "UPDATE <table> SET c = :c, ... WHERE id = :id" for those of the table's `columns` that
// `fields` names, in the table's order; empty when it names none of them.
QString updateOf(const char *table, const QStringList &columns, const QList<QString> &fields);

// The error of the last statement that failed through these functions on this thread, so
// a caller that only got `false` can tell a locked or full store from a refused row.
QSqlError lastFailure();
void clearLastFailure();

// Whether the store's connection is inside a transaction. SQLite ends one by itself on
// some failures (a full disk), after which each statement would commit on its own.
bool inTransaction();

// Whether `error` is the store's state rather than the statement's: the database is
// locked or busy, the disk is full, reading or writing failed, memory ran out. The same
// write can succeed later.
bool isTransient(const QSqlError &error);

// A write transaction that takes the write lock at once, so a locked store is found
// before the first statement, after one short wait.
bool beginWrite(const char *failure);
bool commit(const char *failure);
// Ends the transaction, if SQLite has not ended it already.
void rollback();

inline int flag(bool set) { return set ? 1 : 0; }

} // namespace DaoQuery
