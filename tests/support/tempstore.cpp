/*
 * Points the data, configuration and key paths into a temporary folder before opening the
 * process-wide database there; clear() later empties the tables through that same connection.
 */
#include "support/tempstore.h"

#include "storage/databasemanager.h"
#include "storage/tokencipher.h"

#include <QSqlQuery>
#include <QStandardPaths>

TempStore::TempStore()
{
    // m_ready stays false, so isValid() also reports a folder that could not be made.
    if (!m_dir.isValid())
        return;
    // Keeps the application data location (.eml store, key file) inside the folder.
    qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
    TokenCipher::useKeyFile(m_dir.filePath(QStringLiteral("keys/token.key")));
    m_ready = DatabaseManager::instance()->initialize(databasePath());
}

void TempStore::clear()
{
    QSqlQuery query(DatabaseManager::instance()->database());
    for (const char *table : {"Account", "Folder", "MailCopy", "Attachment"})
        query.exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
}
