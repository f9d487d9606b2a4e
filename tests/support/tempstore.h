#pragma once

#include <QString>
#include <QTemporaryDir>

// A real SQLite store in a temporary folder for one test process: opens the database
// there, points the token key and the application data location into it, and can empty
// every table between cases. The store's connection is process-wide, so make one per
// test program (in initTestCase) and keep it to the end.
class TempStore
{
public:
    TempStore();

    bool isValid() const { return m_ready; }
    QString path() const { return m_dir.path(); }
    QString databasePath() const { return m_dir.filePath(QStringLiteral("orvalo-mail.sqlite")); }

    // Deletes every row of the four tables.
    void clear();

private:
    QTemporaryDir m_dir;
    bool m_ready = false;
};
