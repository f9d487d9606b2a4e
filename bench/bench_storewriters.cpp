// Measures the store writers at the sizes a large first synchronisation produces: one batch
// of 10,000 queued new messages against the same inserts run bare in one transaction, and
// saving and finding .eml files at 1,000 and 10,000 files.
#include "core/eventbus.h"
#include "core/events.h"
#include "storage/databasemanager.h"
#include "storage/dbchangeprocessor.h"
#include "storage/mailitemdao.h"
#include "storage/mimestorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace OrvaloMail::Events;

namespace {

// Events queued per round, and also the row count that both measurements expect to find in the
// table afterwards.
const int BATCH_SIZE = 10000;
// Odd, so the median is a round that was really measured.
const int ROUNDS = 3;

// The per-message debug lines would measure the terminal, not the store.
void quiet(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Warnings and errors still get through, on stderr, which keeps them apart from the figures on
    // stdout.
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

MailItem benchItem(int round, int i)
{
    MailItem item;
    item.setId(i + 1);
    item.setFolderId(1 + i % 10);
    item.setMessageId(QStringLiteral("r%1-msg-%2@example.com").arg(round).arg(i));
    item.setSubject(QStringLiteral("Subject of message %1").arg(i));
    item.setSender(QStringLiteral("sender%1@example.com").arg(i % 97));
    item.setRecipient(QStringLiteral("me@example.com"));
    item.setDate(QDateTime(QDate(2024, 1, 1), QTime(8, 0)).addSecs(i * 60));
    item.setSize(2048 + i);
    item.setBodyHtml(QStringLiteral("<p>Hello number %1</p>").arg(i));
    return item;
}

// Deletes the rows but keeps the table, so each measurement starts empty on the schema that
// initialize() made.
void emptyMailTable()
{
    QSqlQuery query(DatabaseManager::instance()->database());
    query.exec(QStringLiteral("DELETE FROM MailCopy"));
}

// Returns -1 when the query fails, a value that cannot be mistaken for a row count by the checks
// after each run.
int mailRows()
{
    QSqlQuery query(DatabaseManager::instance()->database());
    return query.exec(QStringLiteral("SELECT COUNT(*) FROM MailCopy")) && query.next()
        ? query.value(0).toInt()
        : -1;
}

// Baseline for batchMs: the same number of items through MailItemDao::insert, with nothing between
// the loop and the class.
double bareInsertsMs(int round)
{
    emptyMailTable();
    // Built beforehand, as the batch's items are built when they are queued.
    std::vector<MailItem> items;
    items.reserve(BATCH_SIZE);
    for (int i = 0; i < BATCH_SIZE; ++i)
        items.push_back(benchItem(round, i));
    QSqlDatabase &db = DatabaseManager::instance()->database();
    QElapsedTimer clock;
    clock.start();
    db.transaction();
    for (const MailItem &item : items)
        MailItemDao::insert(item);
    db.commit();
    const double ms = clock.nsecsElapsed() / 1e6;
    // Checked after the time has been taken, so the count costs nothing in the figure. A mismatch
    // is reported but does not stop the run.
    if (mailRows() != BATCH_SIZE)
        std::fprintf(stderr, "bare inserts stored %d rows\n", mailRows());
    return ms;
}

// Measures the two halves of the batched path apart: publishing the events goes to queueMs, and
// the one processBatch call is the return value.
double batchMs(int round, double *queueMs)
{
    emptyMailTable();
    // Created before the first publish so that it is there to receive the events, and destroyed at
    // the end of the round, so each round has a processor of its own.
    DbChangeProcessor processor;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < BATCH_SIZE; ++i) {
        MailItemAddedEvent event;
        event.item = benchItem(round, i);
        EventBus::instance()->publish(event);
    }
    *queueMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    // Calls the method by name through the meta-object system. The direct connection runs it in
    // this thread before returning, so the clock covers the whole batch. A name that no longer
    // matches would run nothing, which the row count below would reveal.
    QMetaObject::invokeMethod(&processor, "processBatch", Qt::DirectConnection);
    const double ms = clock.nsecsElapsed() / 1e6;
    if (mailRows() != BATCH_SIZE)
        std::fprintf(stderr, "batch stored %d rows\n", mailRows());
    return ms;
}

// Mean time of an insert with no surrounding transaction. Round 99 lies outside the numbered
// rounds, so its message ids match none of theirs.
double autocommitInsertMs(int count)
{
    emptyMailTable();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i)
        MailItemDao::insert(benchItem(99, i));
    return clock.nsecsElapsed() / 1e6 / count;
}

// Sorts its own copy, so the caller's order is kept. Needs at least one value; of 5, 9 and 7 it
// returns 7, and of an even count the upper of the middle two.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Saves the given number of files, then times lookups of keys that exist and keys that do not.
// main has to redirect the data directory first, because everything below storagePath() is deleted
// here.
void benchEml(int files)
{
    MimeStorageService storage;
    QDir(storage.storagePath()).removeRecursively();

    QStringList keys;
    keys.reserve(files);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < files; ++i) {
        MailItem item = benchItem(0, i);
        // Spreads the files over ten accounts of ten folders: i = 37 goes to account7, folder3.
        // That is 10 files per folder at 1,000 files and 100 at 10,000.
        keys << storage.saveEmlFile(QStringLiteral("account%1").arg(i % 10),
                                    QStringLiteral("folder%1").arg(i / 10 % 10), item);
    }
    const double saveMs = clock.nsecsElapsed() / 1e6;

    const int lookups = 100;
    // A fixed seed, so repeated runs look up the same sequence of keys.
    QRandomGenerator random(42);
    int found = 0;
    clock.restart();
    // bounded(files) stays below files, so the index is always valid. Counting the hits also shows
    // whether the lookups found what was saved.
    for (int i = 0; i < lookups; ++i)
        found += storage.getEmlFilePath(keys.at(random.bounded(files))).isEmpty() ? 0 : 1;
    const double hitMs = clock.nsecsElapsed() / 1e6 / lookups;

    const int misses = 20;
    clock.restart();
    // These keys were never saved. A lookup that found one anyway would push the printed count
    // above the number of real lookups.
    for (int i = 0; i < misses; ++i)
        found += storage.getEmlFilePath(QStringLiteral("missing-%1").arg(i)).isEmpty() ? 0 : 1;
    const double missMs = clock.nsecsElapsed() / 1e6 / misses;

    std::printf("eml %6d files: save %8.1f ms (%.3f ms/file), lookup found %6.2f ms, "
                "lookup missing %6.2f ms (%d of %d found)\n",
                files, saveMs, saveMs / files, hitMs, missMs, found, lookups);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // Set before the application object and the storage exist, so that paths derived from the data
    // directory lead into the temporary folder.
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Orvalo"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvalo Mail"));
    // Installed before the store is opened, so its debug output is already dropped during
    // initialisation and all measurements.
    qInstallMessageHandler(quiet);
    if (!DatabaseManager::instance()->initialize(dir.filePath(QStringLiteral("bench.sqlite"))))
        return 1;

    std::vector<double> bare, batch, queue;
    for (int round = 0; round < ROUNDS; ++round) {
        double queued = 0;
        // Each round runs the batch and the bare inserts back to back, so a machine that slows
        // down during the run affects both medians.
        batch.push_back(batchMs(round, &queued));
        queue.push_back(queued);
        bare.push_back(bareInsertsMs(round));
    }
    const double bareMedian = median(bare);
    const double batchMedian = median(batch);
    std::printf("store batch of %d MailItemAddedEvents (median of %d rounds):\n", BATCH_SIZE, ROUNDS);
    std::printf("  bare inserts in one transaction: %8.1f ms\n", bareMedian);
    std::printf("  processBatch:                    %8.1f ms  (%.2fx the bare inserts)\n",
                batchMedian, batchMedian / bareMedian);
    std::printf("  queuing the events (publish):    %8.1f ms\n", median(queue));
    std::printf("  one insert outside a transaction: %7.3f ms (200 measured)\n",
                autocommitInsertMs(200));

    // Ten times the files in the second call: a lookup time that grows with it shows a search
    // through the files.
    benchEml(1000);
    benchEml(10000);
    return 0;
}
