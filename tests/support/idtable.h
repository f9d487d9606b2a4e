#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class Synchronizer;

// The ids that must never reach a URL, and the operations of the synchroniser interface
// that take ids, for tables that try each id on each operation.
namespace IdTable {

struct Case
{
    QString label;
    QString id;
};

// Empty, ".", "..", and ids holding "/", "?" or "#".
QList<Case> refusedIds();
// A usable id that still needs encoding as a path segment.
QString idWithBlanks();

// Calls `operation` ("fetchMailItems", "appendMailItem", "updateMailItemFlags",
// "deleteMailItem") with the ids; for fetchMailItems the result is whether items came back.
bool call(Synchronizer &synchronizer, const QString &operation, const QString &folderId,
          const QString &itemId);

// The warning a refusal writes.
QByteArray refusal(const QString &operation, const QString &id);

// Adds the columns operation, folderId, itemId, refused (the refused id) and isRefused,
// with one row per refused id and id slot of each operation, then one row per operation
// with blanks in every id, which goes ahead.
void addRows(const QStringList &operations);

} // namespace IdTable
