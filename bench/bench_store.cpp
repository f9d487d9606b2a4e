// Store and event-bus figures: run by hand, prints ratios measured in one run.
#include "core/eventbus.h"
#include "core/events.h"
#include "storage/databasemanager.h"
#include "storage/mailitemdao.h"
#include "storage/tokencipher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

// Rows written by each insert run. Folders 1 and 2 each receive this many, and the later read,
// update and memory figures all work on folder 1.
constexpr int COUNT = 100000;

MailItem sample(int i)
{
    return MailItem(0, 1, QStringLiteral("Subject number %1").arg(i),
                    QStringLiteral("sender%1@example.org").arg(i % 100), QStringLiteral("me@example.org"),
                    QDateTime::currentDateTimeUtc().addSecs(-i), i % 2, false, {},
                    QStringLiteral("file-%1").arg(i), 1000 + i, QStringLiteral("<%1@example.org>").arg(i));
}

// The named placeholders have to match the bindValue calls in bareInserts one for one; a column
// added here needs a binding there as well.
const char INSERT_SQL[] =
    "INSERT INTO MailCopy (folderId, messageId, subject, sender, recipient, date, read, flagged, "
    "hasAttachment, size, fileId) VALUES (:folderId, :messageId, :subject, :sender, :recipient, "
    ":date, :read, :flagged, :hasAttachment, :size, :fileId)";

// Baseline for daoInserts: the same rows through one hand-bound statement. Building each sample is
// inside the measured time here and there, so that cost weighs on both sides of the ratio.
double bareInserts(QSqlDatabase &db, int folder)
{
    QElapsedTimer timer;
    timer.start();
    // One transaction around the loop. Without it each insert would commit on its own, and the
    // commits rather than the statements would be measured.
    db.transaction();
    QSqlQuery q(db);
    // Prepared once, outside the loop; each pass only binds new values and executes again.
    q.prepare(QLatin1String(INSERT_SQL));
    for (int i = 0; i < COUNT; ++i) {
        const MailItem item = sample(i);
        q.bindValue(":folderId", folder);
        q.bindValue(":messageId", item.messageId() + QString::number(folder));
        q.bindValue(":subject", item.subject());
        q.bindValue(":sender", item.sender());
        q.bindValue(":recipient", item.recipient());
        q.bindValue(":date", item.date());
        q.bindValue(":read", item.isRead() ? 1 : 0);
        q.bindValue(":flagged", item.isFlagged() ? 1 : 0);
        q.bindValue(":hasAttachment", 0);
        q.bindValue(":size", item.size());
        q.bindValue(":fileId", item.fileId());
        q.exec();
    }
    // The commit comes before the clock is read, so the cost of making the rows durable is part of
    // the figure.
    db.commit();
    return timer.nsecsElapsed() / 1e6;
}

// Counterpart of bareInserts through the data-access class. insert() is given no handle, so db has
// to be the connection that class writes through, or the transaction would not cover its inserts.
double daoInserts(QSqlDatabase &db, int folder)
{
    QElapsedTimer timer;
    timer.start();
    db.transaction();
    for (int i = 0; i < COUNT; ++i) {
        MailItem item = sample(i);
        item.setFolderId(folder);
        item.setMessageId(item.messageId() + QString::number(folder));
        MailItemDao::insert(item);
    }
    db.commit();
    return timer.nsecsElapsed() / 1e6;
}

// Rows changed by each update run: a tenth of the folder.
constexpr int UPDATES = 10000;

// COALESCE keeps the stored hasAttachment when NULL is bound for it, so an update that does not
// know the value leaves it as it was.
const char UPDATE_SQL[] =
    "UPDATE MailCopy SET folderId = :folderId, messageId = :messageId, subject = :subject, "
    "sender = :sender, recipient = :recipient, date = :date, read = :read, flagged = :flagged, "
    "hasAttachment = COALESCE(:hasAttachment, hasAttachment), size = :size, fileId = :fileId "
    "WHERE id = :id";

// The first UPDATES rows of the folder, changed the way a reader marks them read.
QList<MailItem> toUpdate(int folder, bool read)
{
    // Loads the whole folder and cuts it down afterwards. mid() stops at the end of the list, so a
    // shorter folder yields fewer items rather than an error.
    QList<MailItem> items = MailItemDao::findByFolderId(folder).mid(0, UPDATES);
    for (MailItem &item : items)
        item.setRead(read);
    return items;
}

// One prepared statement, bound as the data-access class binds it (the date as UTC text).
double bareUpdates(QSqlDatabase &db, const QList<MailItem> &items)
{
    // The items arrive ready made, so loading them and changing the read mark stay outside the
    // measured time.
    QElapsedTimer timer;
    timer.start();
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QLatin1String(UPDATE_SQL));
    for (const MailItem &item : items) {
        q.bindValue(":id", item.id());
        q.bindValue(":folderId", item.folderId());
        q.bindValue(":messageId", item.messageId());
        q.bindValue(":subject", item.subject());
        q.bindValue(":sender", item.sender());
        q.bindValue(":recipient", item.recipient());
        q.bindValue(":date", item.date().toUTC().toString(Qt::ISODateWithMs));
        q.bindValue(":read", item.isRead() ? 1 : 0);
        q.bindValue(":flagged", item.isFlagged() ? 1 : 0);
        // A variant that has the type int but no value is bound as NULL, which makes the COALESCE
        // in UPDATE_SQL keep the column.
        q.bindValue(":hasAttachment", QVariant(QMetaType::fromType<int>()));
        q.bindValue(":size", item.size());
        q.bindValue(":fileId", item.fileId());
        q.exec();
    }
    db.commit();
    return timer.nsecsElapsed() / 1e6;
}

// Takes the same kind of list as bareUpdates and wraps it in one transaction too, which leaves the
// way a row is written as the difference between the two.
double daoUpdates(QSqlDatabase &db, const QList<MailItem> &items)
{
    QElapsedTimer timer;
    timer.start();
    db.transaction();
    for (const MailItem &item : items)
        MailItemDao::update(item);
    db.commit();
    return timer.nsecsElapsed() / 1e6;
}

// Baseline for findByFolderId. It fills a complete list of MailItems instead of just stepping over
// the rows, so the ratio compares two loads that both end in objects.
double bareRead(QSqlDatabase &db, int folder, qsizetype *rows)
{
    QElapsedTimer timer;
    timer.start();
    QSqlQuery q(db);
    // Has to be set before the query is executed. It tells the driver that rows are visited once
    // and in order, so it need not keep earlier ones.
    q.setForwardOnly(true);
    q.prepare("SELECT id, folderId, messageId, subject, sender, recipient, date, read, flagged, "
              "hasAttachment, size, fileId FROM MailCopy WHERE folderId = :folderId");
    q.bindValue(":folderId", folder);
    q.exec();
    QList<MailItem> items;
    // A fresh result stands before its first row, so next() comes before any value() call; it
    // returns false after the last row, or at once for an empty folder.
    while (q.next()) {
        MailItem item;
        item.setId(q.value(0).toLongLong());
        item.setFolderId(q.value(1).toInt());
        item.setMessageId(q.value(2).toString());
        item.setSubject(q.value(3).toString());
        item.setSender(q.value(4).toString());
        item.setRecipient(q.value(5).toString());
        item.setDate(q.value(6).toDateTime());
        item.setRead(q.value(7).toBool());
        item.setFlagged(q.value(8).toBool());
        // Positions follow the column list of the SELECT. Index 9 is hasAttachment, so size is 10
        // and fileId 11; a reordered column list means renumbering these calls.
        item.setSize(q.value(10).toLongLong());
        item.setFileId(q.value(11).toString());
        items.append(item);
    }
    *rows = items.size();
    return timer.nsecsElapsed() / 1e6;
}

// Reads the process's resident memory from the Linux proc file system, in kB. Returns -1 when the
// file cannot be opened or holds no such entry.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // Cuts the six characters of the label, trims the padding and keeps the text before the
        // unit: "VmRSS:   51200 kB" yields 51200.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Removed with its contents when main returns, so each run starts from an empty store.
    QTemporaryDir dir;
    TokenCipher::useKeyFile(dir.filePath(QStringLiteral("token.key")));
    if (!DatabaseManager::instance()->initialize(dir.filePath(QStringLiteral("bench.sqlite"))))
        return 1;
    QSqlDatabase &db = DatabaseManager::instance()->database();

    const double bareInsertMs = bareInserts(db, 1);
    const double daoInsertMs = daoInserts(db, 2);
    std::printf("insert %d in one transaction: bare %.1f ms, MailItemDao %.1f ms, ratio %.2f (target <= 1.30)\n",
                COUNT, bareInsertMs, daoInsertMs, daoInsertMs / bareInsertMs);

    // Warm the page cache once, then take the better of three runs for each.
    qsizetype rows = 0;
    // Its time is thrown away; this pass only warms up for the measured ones.
    bareRead(db, 1, &rows);
    // Larger than any real run, so the first measurement always replaces it in std::min.
    double bareMs = 1e18, daoMs = 1e18;
    for (int run = 0; run < 3; ++run) {
        bareMs = std::min(bareMs, bareRead(db, 1, &rows));
        QElapsedTimer timer;
        timer.start();
        const QList<MailItem> items = MailItemDao::findByFolderId(1);
        daoMs = std::min(daoMs, timer.nsecsElapsed() / 1e6);
        rows = items.size();
    }
    std::printf("read folder of %lld: bare forward-only %.1f ms, findByFolderId %.1f ms, ratio %.2f (target <= 1.30)\n",
                static_cast<long long>(rows), bareMs, daoMs, daoMs / bareMs);

    // Alternate the two, each changing the rows back and forth, and keep the better of three.
    double bareUpdateMs = 1e18, daoUpdateMs = 1e18;
    for (int run = 0; run < 3; ++run) {
        // The list is built as an argument, before the called function starts its clock, so its
        // full folder read is not counted.
        bareUpdateMs = std::min(bareUpdateMs, bareUpdates(db, toUpdate(1, run % 2 == 0)));
        daoUpdateMs = std::min(daoUpdateMs, daoUpdates(db, toUpdate(1, run % 2 != 0)));
    }
    std::printf("update %d in one transaction: bare prepared %.1f ms, MailItemDao::update %.1f ms, ratio %.2f (target <= 1.20)\n",
                UPDATES, bareUpdateMs, daoUpdateMs, daoUpdateMs / bareUpdateMs);

    const long before = residentKb();
    // Stays in scope past the second memory reading, so its items are still allocated when that
    // reading is taken.
    QList<MailItem> held = MailItemDao::findByFolderId(1);
    const long after = residentKb();
    std::printf("resident memory: %.1f MB for %lld loaded MailItems (process total %.1f MB, target < 100)\n",
                (after - before) / 1024.0, static_cast<long long>(held.size()), after / 1024.0);

    long long received = 0;
    // The handler holds a reference to the counter, which must therefore outlive the publishing
    // below. The count is printed so that the reader can see whether the handler ran for each
    // event.
    EventBus::instance()->subscribe<OrvaloMail::Events::MailItemAddedEvent>(
        [&received](const OrvaloMail::Events::MailItemAddedEvent &) { ++received; });
    OrvaloMail::Events::MailItemAddedEvent event;
    // One event is filled beforehand and published again and again, so building it is not part of
    // the time per event.
    event.item = sample(1);
    constexpr int PUBLISHES = 1000000;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < PUBLISHES; ++i)
        EventBus::instance()->publish(event);
    // Total nanoseconds over the number of publishes: 250 ms for 1,000,000 events is 250 ns each.
    const double perEventNs = double(timer.nsecsElapsed()) / PUBLISHES;
    std::printf("EventBus::publish to one handler: %.0f ns per event over %lld events (target < 1000)\n",
                perEventNs, received);
    return 0;
}
