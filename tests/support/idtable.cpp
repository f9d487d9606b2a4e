/*
 * Supplies ids that must be refused, a dispatcher from operation names to synchroniser calls, and
 * the table rows that join the two. addRows stores the operation's name in each row and call turns
 * such a name back into a method call, so both must agree on the spelling and on which operations
 * take an item id.
 */
#include "support/idtable.h"

#include "sync/synchronizer.h"

#include <QtTest>

namespace IdTable {

QList<Case> refusedIds()
{
    return {{QStringLiteral("empty"), QString()},
            {QStringLiteral("dot"), QStringLiteral(".")},
            {QStringLiteral("two dots"), QStringLiteral("..")},
            {QStringLiteral("slash"), QStringLiteral("a/b")},
            {QStringLiteral("question mark"), QStringLiteral("a?b")},
            {QStringLiteral("hash"), QStringLiteral("a#b")}};
}

QString idWithBlanks()
{
    return QStringLiteral("id with blanks 7");
}

// fetchMailItems and appendMailItem ignore the item id, which is why addRows gives them no item id
// rows.
bool call(Synchronizer &synchronizer, const QString &operation, const QString &folderId,
          const QString &itemId)
{
    if (operation == QLatin1String("fetchMailItems"))
        return !synchronizer.fetchMailItems(folderId, 0).isEmpty();
    if (operation == QLatin1String("appendMailItem")) {
        MailItem item;
        item.setId(77);
        item.setSubject(QStringLiteral("Borrador"));
        return synchronizer.appendMailItem(folderId, item);
    }
    if (operation == QLatin1String("updateMailItemFlags"))
        return synchronizer.updateMailItemFlags(folderId, itemId, true, false);
    if (operation == QLatin1String("deleteMailItem"))
        return synchronizer.deleteMailItem(folderId, itemId);
    // qFatal ends the process, so a mistyped name cannot pass for a refused call.
    qFatal("unknown operation %s", qPrintable(operation));
}

QByteArray refusal(const QString &operation, const QString &id)
{
    // For deleteMailItem and "a/b" this gives: deleteMailItem: refused id "a/b".
    return (operation + QStringLiteral(": refused id \"") + id + QLatin1Char('"')).toUtf8();
}

void addRows(const QStringList &operations)
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("folderId");
    QTest::addColumn<QString>("itemId");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<bool>("isRefused");

    // Fills whichever slot is not under test, so a refusal can only come from the bad id.
    const QString good = idWithBlanks();
    for (const QString &operation : operations) {
        const bool takesItemId = operation == QLatin1String("updateMailItemFlags")
            || operation == QLatin1String("deleteMailItem");
        // The six bad ids give deleteMailItem 6 + 6 + 1 = 13 rows and fetchMailItems 6 + 1 = 7.
        for (const Case &bad : refusedIds()) {
            QTest::addRow("%s, folder id %s", qPrintable(operation), qPrintable(bad.label))
                << operation << bad.id << good << bad.id << true;
            if (takesItemId) {
                QTest::addRow("%s, item id %s", qPrintable(operation), qPrintable(bad.label))
                    << operation << good << bad.id << bad.id << true;
            }
        }
        QTest::addRow("%s, ids with blanks", qPrintable(operation))
            << operation << good << good << QString() << false;
    }
}

} // namespace IdTable
