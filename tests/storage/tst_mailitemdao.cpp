/*
 * Checks MailItemDao against an SQLite file held by one TempStore, comparing what the DAO returns
 * with what raw SQL finds on DatabaseManager's connection. Each test and data row starts with
 * emptied tables and ends with the process's time zone put back, because the date cases write in
 * one zone and read in another. Other cases break the store on purpose, by renaming a table or
 * column or by overwriting a page of its file, and expect a warning together with false, an empty
 * optional or a shortened list. They undo the damage themselves, since the next case uses the same
 * store.
 */
#include "storage/databasemanager.h"
#include "storage/mailitemdao.h"
#include "support/tempstore.h"

#include <QFile>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <memory>

#include <ctime>

namespace {

// POSIX zone rules, so the cases need no zone database. The zone of the whole process
// changes: each case sets its own and the fixture puts the original back.
const char BERLIN[] = "CET-1CEST,M3.5.0,M10.5.0/3";
// POSIX counts offsets westward, so New York has a positive 5 and Tokyo a negative 9. M3.2.0 is
// the second Sunday of March and M11.1.0 the first Sunday of November.
const char NEW_YORK[] = "EST5EDT,M3.2.0,M11.1.0";
const char TOKYO[] = "JST-9";
// The angle brackets are needed because this zone name holds a sign and digits. The offset is not
// a whole number of hours, which catches code that rounds to hours.
const char KATHMANDU[] = "<+0545>-5:45";

// Null and empty differ here: null removes TZ, while an empty array would set it to an empty
// value. qgetenv returns null for an unset variable, so its result can be passed straight back to
// restore the zone.
void setZone(const QByteArray &zone)
{
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    // Makes the C library read TZ again; without it, conversions could go on using the previous
    // zone.
    tzset();
}

// The reads that can stop part-way, and the warning each gives.
enum class Read { All, ByFolder, SinceUid, ById };

// Overwrites the start of one page of the store's file in place, and bumps the file's
// change counter so that the open connection drops its cached pages and reads the damage.
// Puts the page back when it goes.
class DamagedPage
{
public:
    // SQLite numbers pages from 1, so page 3 of 4096-byte pages starts at byte 8192. The flag ok
    // becomes true only when the page and the counter have both been written.
    DamagedPage(const QString &path, qint64 page, qint64 pageSize)
        : file(path), offset((page - 1) * pageSize)
    {
        if (!file.open(QIODevice::ReadWrite) || !file.seek(offset))
            return;
        // Read before the overwrite, and kept even if that write fails. The sixteen bytes cover
        // the header of a leaf page, whose first byte is the page type; 0xFF is not a valid type,
        // so SQLite reports the page as malformed.
        original = file.read(16);
        ok = write(offset, QByteArray(16, '\xff')) && bumpChangeCounter();
    }
    ~DamagedPage()
    {
        // An empty original means that nothing was overwritten. The counter is bumped a second
        // time, after the page is back, so that the connection also drops the damaged copy it has
        // cached.
        if (!original.isEmpty())
            write(offset, original) && bumpChangeCounter();
    }
    bool ok = false;

private:
    bool write(qint64 at, const QByteArray &bytes)
    {
        // The flush hands the bytes to the operating system; left in QFile's buffer, they would
        // not be visible to the database connection.
        return file.seek(at) && file.write(bytes) == bytes.size() && file.flush();
    }
    bool bumpChangeCounter()
    {
        // SQLite keeps the change counter as four big-endian bytes at offset 24, so index 3 is the
        // lowest: 00 00 00 07 becomes 00 00 00 08. A wrap from 255 to 0 does not carry, but the
        // value still differs from the one the connection remembers, which is enough.
        if (!file.seek(24))
            return false;
        QByteArray counter = file.read(4);
        counter[3] = char(counter.at(3) + 1);
        return write(24, counter);
    }

    QFile file;
    qint64 offset = 0;
    QByteArray original;
};

// Builds an unread, unflagged message whose date is fixed in UTC, so it is the same instant under
// whichever zone a case sets. A null messageId is stored as NULL, which the uniqueness cases tell
// apart from an empty one.
MailItem message(int folder, const QString &messageId, const QStringList &attachments = {})
{
    return MailItem(0, folder, "Subject", "from@example.org", "to@example.org",
                    QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC), false, false, attachments,
                    "file-1", 1234, messageId);
}
} // namespace

class TestMailItemDao : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void insertAndReadBack();
    void messageIdUniqueness_data();
    void messageIdUniqueness();
    void updateKeepsHasAttachmentAndNullMessageId();
    void updateToAnotherRowsMessageIdFails();
    void sinceUid();
    void unknownIdsAndEmptyFolders();
    void failedStatementsWarn();
    void datesKeepTheirInstantAcrossZones_data();
    void datesKeepTheirInstantAcrossZones();
    void storedDatesReadAsBefore_data();
    void storedDatesReadAsBefore();
    void datesSortInTimeOrderAcrossOffsetChanges();
    void cleanup();
    void damagedPageStopsReadsWithAWarning_data();
    void damagedPageStopsReadsWithAWarning();
    void missingColumnLogsThePrepareError_data();
    void missingColumnLogsThePrepareError();

private:
    // Read when the test object is constructed, before any case can call setZone.
    QByteArray originalZone = qgetenv("TZ");
    std::unique_ptr<TempStore> store;
    QSqlQuery raw() { return QSqlQuery(DatabaseManager::instance()->database()); }
};

void TestMailItemDao::initTestCase()
{
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
}

void TestMailItemDao::init()
{
    store->clear();
}

// Qt Test runs this after each test function and data row, even when a check failed and returned
// early, so a zone never leaks into the next case.
void TestMailItemDao::cleanup()
{
    setZone(originalZone);
}

void TestMailItemDao::insertAndReadBack()
{
    MailItem item = message(3, "<m1@example.org>", {"a.pdf", "b.png"});
    item.setRead(true);
    // Larger than 4294967295, so a size cut to 32 bits anywhere on the way to the table and back
    // would show.
    item.setSize(Q_INT64_C(5000000000));
    item.setBodyHtml("<p>body</p>");
    item.setTo("x@example.org");
    QVERIFY(MailItemDao::insert(item));

    QSqlQuery q = raw();
    // Moves the only row to an id above 2147483647, the largest int, so that the lookup below
    // proves ids are carried in 64 bits.
    QVERIFY(q.exec("UPDATE MailCopy SET id = 3000000000"));
    QVERIFY(q.exec("SELECT hasAttachment, size FROM MailCopy"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 1);
    QCOMPARE(q.value(1).toLongLong(), Q_INT64_C(5000000000));

    const std::optional<MailItem> back = MailItemDao::findById(Q_INT64_C(3000000000));
    QVERIFY(back);
    QCOMPARE(back->id(), Q_INT64_C(3000000000));
    QCOMPARE(back->folderId(), 3);
    QCOMPARE(back->messageId(), QString("<m1@example.org>"));
    QCOMPARE(back->subject(), QString("Subject"));
    QCOMPARE(back->sender(), QString("from@example.org"));
    QCOMPARE(back->recipient(), QString("to@example.org"));
    QCOMPARE(back->date().toMSecsSinceEpoch(), item.date().toMSecsSinceEpoch());
    QVERIFY(back->isRead());
    QVERIFY(!back->isFlagged());
    QCOMPARE(back->size(), Q_INT64_C(5000000000));
    QCOMPARE(back->fileId(), QString("file-1"));
    // The row records only that there were attachments, through hasAttachment. Their names and the
    // body do not come back with it.
    QVERIFY(back->attachments().isEmpty());
    QVERIFY(back->bodyHtml().isEmpty());
    QCOMPARE(MailItemDao::findAll().size(), 1);
    QCOMPARE(MailItemDao::findByFolderId(3).size(), 1);
}

void TestMailItemDao::messageIdUniqueness_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("bothStored");
    // A UNIQUE column treats NULLs as different from one another, so many messages without an id
    // can be stored. Two empty strings are equal and collide.
    QTest::newRow("two null ids") << QString() << QString() << true;
    QTest::newRow("two empty ids") << QString("") << QString("") << false;
    QTest::newRow("same id") << QString("<x>") << QString("<x>") << false;
    QTest::newRow("different ids") << QString("<x>") << QString("<y>") << true;
}

void TestMailItemDao::messageIdUniqueness()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, bothStored);
    QVERIFY(MailItemDao::insert(message(1, first)));
    // Registered only for the refused rows, because an expected warning that never comes would
    // fail the others.
    if (!bothStored)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to insert mail item: \".*UNIQUE.*\"$"));
    QCOMPARE(MailItemDao::insert(message(1, second)), bothStored);
    QCOMPARE(MailItemDao::findByFolderId(1).size(), bothStored ? 2 : 1);
}

void TestMailItemDao::updateKeepsHasAttachmentAndNullMessageId()
{
    QVERIFY(MailItemDao::insert(message(1, QString(), {"a.pdf"})));
    QVERIFY(MailItemDao::insert(message(1, QString())));

    // Items read from the store carry no names and a null id; marking them read keeps both.
    for (MailItem item : MailItemDao::findByFolderId(1)) {
        QVERIFY(item.messageId().isNull());
        item.setRead(true);
        QVERIFY(MailItemDao::update(item));
    }
    QSqlQuery q = raw();
    QVERIFY(q.exec("SELECT hasAttachment, messageId IS NULL, read FROM MailCopy ORDER BY id"));
    QVERIFY(q.next());
    // This row was inserted with a.pdf and then updated from an item whose attachment list was
    // empty. The flag must stay 1, so update may not take an empty list to mean that there are no
    // attachments.
    QCOMPARE(q.value(0).toInt(), 1);
    QCOMPARE(q.value(1).toInt(), 1);
    QCOMPARE(q.value(2).toInt(), 1);
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 0);
    QCOMPARE(q.value(1).toInt(), 1);

    // An item that does name attachments sets the flag.
    MailItem second = MailItemDao::findByFolderId(1).at(1);
    second.setAttachments({"c.txt"});
    QVERIFY(MailItemDao::update(second));
    QVERIFY(q.exec("SELECT hasAttachment FROM MailCopy ORDER BY id"));
    // Steps to the second row in id order, the one stored without attachments, whose flag has to
    // go from 0 to 1.
    QVERIFY(q.next() && q.next());
    QCOMPARE(q.value(0).toInt(), 1);
}

void TestMailItemDao::updateToAnotherRowsMessageIdFails()
{
    QVERIFY(MailItemDao::insert(message(1, "<a>")));
    QVERIFY(MailItemDao::insert(message(1, "<b>")));
    MailItem b = MailItemDao::findByFolderId(1).at(1);
    b.setMessageId("<a>");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to update mail item: \".*UNIQUE.*\"$"));
    QVERIFY(!MailItemDao::update(b));
    // The refused update must leave the row as it was, with its old message id.
    QCOMPARE(MailItemDao::findById(b.id())->messageId(), QString("<b>"));
}

void TestMailItemDao::sinceUid()
{
    for (int i = 0; i < 3; ++i)
        QVERIFY(MailItemDao::insert(message(4, QString("<%1>").arg(i))));
    QVERIFY(MailItemDao::insert(message(5, "<other>")));
    // The bound is compared with the row id and is exclusive. Passing 0 gives the whole folder,
    // the first id leaves two of the three messages and the last id leaves none. The message in
    // folder 5 must not appear in any of these lists.
    const QList<MailItem> all = MailItemDao::findByFolderIdSinceUid(4, 0);
    QCOMPARE(all.size(), 3);
    QVERIFY(all[0].id() < all[1].id() && all[1].id() < all[2].id());
    QCOMPARE(MailItemDao::findByFolderIdSinceUid(4, all[0].id()).size(), 2);
    QVERIFY(MailItemDao::findByFolderIdSinceUid(4, all[2].id()).isEmpty());
}

void TestMailItemDao::unknownIdsAndEmptyFolders()
{
    QVERIFY(MailItemDao::insert(message(1, "<keep>")));
    QTest::failOnWarning(QRegularExpression(".*"));
    MailItem ghost = message(1, "<ghost>");
    // No row has id 777. Update and remove count that as success and stay silent, and the size
    // check shows that the update did not insert the ghost.
    ghost.setId(777);
    QVERIFY(MailItemDao::update(ghost));
    QVERIFY(MailItemDao::remove(777));
    QVERIFY(!MailItemDao::findById(777));
    QVERIFY(MailItemDao::findByFolderId(2).isEmpty());
    QCOMPARE(MailItemDao::findAll().size(), 1);

    QVERIFY(MailItemDao::remove(MailItemDao::findAll().first().id()));
    QVERIFY(MailItemDao::findAll().isEmpty());
}

void TestMailItemDao::failedStatementsWarn()
{
    QSqlQuery q = raw();
    QVERIFY(q.exec("ALTER TABLE MailCopy RENAME TO MailAway"));
    // One expected warning for each of the DAO calls below; if a call fails without logging, its
    // message stays unmatched and the test fails.
    for (const char *text : {"Failed to insert mail item:", "Failed to update mail item:",
                             "Failed to delete mail item:", "Failed to find mail item by id:",
                             "Failed to fetch all mail items:", "Failed to fetch mail items by folder id:",
                             "Failed to fetch mail items by folder id since uid:"})
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QString("^%1 \".+\"$").arg(text)));
    const MailItem item = message(1, "<f>");
    QVERIFY(!MailItemDao::insert(item));
    QVERIFY(!MailItemDao::update(item));
    QVERIFY(!MailItemDao::remove(1));
    QVERIFY(!MailItemDao::findById(1));
    QVERIFY(MailItemDao::findAll().isEmpty());
    QVERIFY(MailItemDao::findByFolderId(1).isEmpty());
    QVERIFY(MailItemDao::findByFolderIdSinceUid(1, 0).isEmpty());
    QVERIFY(q.exec("ALTER TABLE MailAway RENAME TO MailCopy"));
}

void TestMailItemDao::datesKeepTheirInstantAcrossZones_data()
{
    QTest::addColumn<QByteArray>("writeZone");
    QTest::addColumn<QByteArray>("readZone");
    QTest::addColumn<QDateTime>("local"); // a wall-clock time in the writing zone
    // 09:30 in Berlin in January is stored as 08:30Z and read in New York as 03:30.
    QTest::newRow("Berlin winter, read in New York")
        << QByteArray(BERLIN) << QByteArray(NEW_YORK) << QDateTime(QDate(2026, 1, 15), QTime(9, 30));
    // 23:45:01.250 summer time is 21:45:01.250Z, which is already 2 July in Tokyo. The 250 ms show
    // that fractions of a second survive.
    QTest::newRow("Berlin summer, read in Tokyo")
        << QByteArray(BERLIN) << QByteArray(TOKYO) << QDateTime(QDate(2026, 7, 1), QTime(23, 45, 1, 250));
    // 06:00 in Kathmandu is 00:15Z, 45 minutes before Berlin moves to summer time that same day,
    // so Berlin's offset must still be one hour.
    QTest::newRow("Kathmandu, read in Berlin")
        << QByteArray(KATHMANDU) << QByteArray(BERLIN) << QDateTime(QDate(2026, 3, 29), QTime(6, 0));
    QTest::newRow("Tokyo, read in UTC")
        << QByteArray(TOKYO) << QByteArray("UTC0") << QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59));
}

void TestMailItemDao::datesKeepTheirInstantAcrossZones()
{
    QFETCH(QByteArray, writeZone);
    QFETCH(QByteArray, readZone);
    QFETCH(QDateTime, local);

    setZone(writeZone);
    // The table's QDateTime was made while another zone was in force. Building it again from its
    // date and time gives the instant that this wall-clock time has in the writing zone.
    const QDateTime written(local.date(), local.time(), Qt::LocalTime);
    const qint64 instant = written.toMSecsSinceEpoch();
    MailItem item = message(1, "<zone@example.org>");
    item.setDate(written);
    QVERIFY(MailItemDao::insert(item));
    QSqlQuery q = raw();
    QVERIFY(q.exec("SELECT id, date FROM MailCopy"));
    QVERIFY(q.next());
    const qint64 id = q.value(0).toLongLong();
    // The stored text is checked as well as the instant: UTC, with milliseconds and a closing Z.
    // With one fixed layout, the column sorts by time as plain text.
    QCOMPARE(q.value(1).toString(),
             QDateTime::fromMSecsSinceEpoch(instant, Qt::UTC).toString("yyyy-MM-ddTHH:mm:ss.zzzZ"));

    setZone(readZone);
    const std::optional<MailItem> back = MailItemDao::findById(id);
    QVERIFY(back);
    QCOMPARE(back->date().toMSecsSinceEpoch(), instant);
    // Shown in the reading zone's own time.
    QCOMPARE(back->date().offsetFromUtc(), QDateTime::fromMSecsSinceEpoch(instant).offsetFromUtc());

    // An update writes the same instant again, whatever the zone now.
    QVERIFY(MailItemDao::update(*back));
    // The update ran under the reading zone; reading after the switch back shows that it did not
    // shift the instant.
    setZone(writeZone);
    QCOMPARE(MailItemDao::findAll().value(0).date().toMSecsSinceEpoch(), instant);
}

void TestMailItemDao::storedDatesReadAsBefore_data()
{
    // Rows as earlier versions stored them: a local time without an offset, a UTC time.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("expected");
    // On this day neither Berlin nor New York has summer time yet, so 10:00 without an offset
    // means 09:00Z in Berlin and 15:00Z in New York. With a trailing Z it stays 10:00Z, even when
    // read in Tokyo.
    const QDate day(2026, 3, 1);
    QTest::newRow("no offset, in Berlin") << "2026-03-01T10:00:00.000" << QByteArray(BERLIN)
                                          << QDateTime(day, QTime(10, 0), Qt::OffsetFromUTC, 3600);
    QTest::newRow("no offset, in New York") << "2026-03-01T10:00:00.000" << QByteArray(NEW_YORK)
                                            << QDateTime(day, QTime(10, 0), Qt::OffsetFromUTC, -5 * 3600);
    QTest::newRow("UTC, in Tokyo") << "2026-03-01T10:00:00.000Z" << QByteArray(TOKYO)
                                   << QDateTime(day, QTime(10, 0), Qt::UTC);
    QTest::newRow("empty") << "" << QByteArray(BERLIN) << QDateTime();
}

void TestMailItemDao::storedDatesReadAsBefore()
{
    QFETCH(QString, stored);
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, expected);
    setZone(zone);
    QSqlQuery q = raw();
    // Written past the DAO, which would put its own date format in place of the text under test.
    q.prepare("INSERT INTO MailCopy (id, folderId, date) VALUES (5, 1, :date)");
    q.bindValue(":date", stored);
    QVERIFY(q.exec());
    const std::optional<MailItem> back = MailItemDao::findById(5);
    QVERIFY(back);
    QCOMPARE(back->date().isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(back->date().toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

void TestMailItemDao::datesSortInTimeOrderAcrossOffsetChanges()
{
    // Around the night Berlin turns its clocks back (02:00-03:00 runs twice), and across a
    // move of the machine to New York: wall-clock text would put these out of order.
    const qint64 change = QDateTime(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
    // Minutes are counted from the moment of the change, 01:00Z, and are deliberately out of time
    // order, so that insertion order cannot pass for sorted order.
    const struct { const char *zone; qint64 minutes; } writes[] = {
        {BERLIN, 10},   // 02:10 CET, the second time round
        {BERLIN, -50},  // 02:10 CEST
        {NEW_YORK, 5},  // 21:05 EDT the day before
        {BERLIN, -20},  // 02:40 CEST
        {NEW_YORK, -70} // 19:50 EDT the day before
    };
    // QMap keeps its keys sorted, so its values are the message ids in true time order: those for
    // -70, -50, -20, 5 and 10 minutes.
    QMap<qint64, QString> byInstant;
    for (const auto &write : writes) {
        setZone(write.zone);
        const qint64 instant = change + write.minutes * 60000;
        const QString messageId = QString("<%1@example.org>").arg(write.minutes);
        MailItem item = message(2, messageId);
        item.setDate(QDateTime::fromMSecsSinceEpoch(instant, Qt::LocalTime));
        QVERIFY(MailItemDao::insert(item));
        byInstant.insert(instant, messageId);
    }

    // No row was written in this zone, so the order has to come from the stored text alone.
    setZone(TOKYO);
    QSqlQuery q = raw();
    QVERIFY(q.exec("SELECT messageId FROM MailCopy ORDER BY date"));
    QStringList sorted;
    while (q.next())
        sorted << q.value(0).toString();
    QCOMPARE(sorted, byInstant.values());

    QList<qint64> read;
    for (const MailItem &item : MailItemDao::findByFolderId(2))
        read << item.date().toMSecsSinceEpoch();
    // The folder list is not expected in date order here, so the instants are sorted before they
    // are compared with the map's keys.
    std::sort(read.begin(), read.end());
    QCOMPARE(read, byInstant.keys());

    // Read back in Berlin, each shows the offset Berlin had at its instant.
    setZone(BERLIN);
    for (const MailItem &item : MailItemDao::findByFolderId(2)) {
        // The three messages before the change fall in summer time, two hours ahead of UTC; the
        // two after it are one hour ahead.
        const int expected = item.date().toMSecsSinceEpoch() < change ? 7200 : 3600;
        QCOMPARE(item.date().offsetFromUtc(), expected);
    }
}

void TestMailItemDao::damagedPageStopsReadsWithAWarning_data()
{
    QTest::addColumn<Read>("read");
    QTest::addColumn<QString>("warning");
    QTest::newRow("all") << Read::All << "Failed to fetch all mail items:";
    QTest::newRow("by folder") << Read::ByFolder << "Failed to fetch mail items by folder id:";
    QTest::newRow("since uid") << Read::SinceUid
                               << "Failed to fetch mail items by folder id since uid:";
    // This read fetches a single row, so it fails only when asked for a message on the damaged
    // page itself, and then returns nothing.
    QTest::newRow("one message on the page") << Read::ById << "Failed to find mail item by id:";
}

void TestMailItemDao::damagedPageStopsReadsWithAWarning()
{
    QFETCH(Read, read);
    QFETCH(QString, warning);

    // One transaction for all 500 rows, committed before the file is changed from outside.
    QVERIFY(DatabaseManager::instance()->database().transaction());
    for (int i = 0; i < 500; ++i) {
        MailItem item = message(1, QString("<m%1@example.org>").arg(i));
        // The padding makes each row long enough for the table to spread over more than ten leaf
        // pages, as checked below.
        item.setSubject(QString("Subject %1 ").arg(i) + QString(150, 'x'));
        QVERIFY(MailItemDao::insert(item));
    }
    QVERIFY(DatabaseManager::instance()->database().commit());

    // A leaf page of the table half-way along it.
    QSqlQuery q = raw();
    QVERIFY(q.exec("PRAGMA page_size") && q.next());
    const qint64 pageSize = q.value(0).toLongLong();
    // Ordering by path lists the leaves as they follow one another in the tree, so the middle
    // entry holds messages from about half-way through the table.
    QVERIFY(q.exec("SELECT pageno FROM dbstat WHERE name = 'MailCopy' AND pagetype = 'leaf' "
                   "ORDER BY path"));
    QList<qint64> leaves;
    while (q.next())
        leaves << q.value(0).toLongLong();
    QVERIFY(leaves.size() > 10);
    // Leaves no read open on the connection. SQLite compares the change counter when a new read
    // begins, so an open one could go on using cached pages.
    q.finish();

    // Undone before the next case's clear, which could not delete on a damaged page.
    DamagedPage damage(store->databasePath(), leaves.at(leaves.size() / 2), pageSize);
    QVERIFY(damage.ok);

    // The first message the damage hides, as a plain walk over the table finds it.
    QVERIFY(q.exec("SELECT id, subject FROM MailCopy"));
    qint64 lastRead = 0;
    int readable = 0;
    for (; q.next(); ++readable)
        lastRead = q.value(0).toLongLong();
    // Some rows must come before the damage and some must be lost to it; otherwise the cases below
    // would not test a read that stops part-way.
    QVERIFY(readable > 0 && readable < 500);
    // A false from next() can also mean the normal end of the rows; only the error tells the two
    // apart.
    QVERIFY2(q.lastError().isValid(), "the damage does not show");
    q.finish();

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QString("^%1 \".*malformed.*\"$").arg(warning)));
    QTest::failOnWarning(QRegularExpression(".*"));
    // The list reads keep the rows they got before the error, so each must return exactly as many
    // as the plain walk did.
    switch (read) {
    case Read::All:
        QCOMPARE(MailItemDao::findAll().size(), readable);
        break;
    case Read::ByFolder:
        QCOMPARE(MailItemDao::findByFolderId(1).size(), readable);
        break;
    case Read::SinceUid:
        QCOMPARE(MailItemDao::findByFolderIdSinceUid(1, 0).size(), readable);
        break;
    case Read::ById:
        // The ids run without gaps, so the one after the last readable row is the first on the
        // damaged page.
        QVERIFY(!MailItemDao::findById(lastRead + 1));
        break;
    }
}

void TestMailItemDao::missingColumnLogsThePrepareError_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("warning");
    QTest::newRow("insert") << "insert" << "Failed to insert mail item:";
    QTest::newRow("update") << "update" << "Failed to update mail item:";
    QTest::newRow("update of named fields") << "updateFields" << "Failed to update mail item:";
    QTest::newRow("lookup") << "findById" << "Failed to find mail item by id:";
    QTest::newRow("folder list") << "findByFolderId" << "Failed to fetch mail items by folder id:";
}

void TestMailItemDao::missingColumnLogsThePrepareError()
{
    QFETCH(QString, operation);
    QFETCH(QString, warning);

    QSqlQuery q = raw();
    // With the table still there and only a column missing, SQLite rejects the statement when it
    // is prepared, before looking at any row. The empty table therefore does not matter.
    QVERIFY(q.exec("ALTER TABLE MailCopy RENAME COLUMN subject TO topic"));
    // A failed check returns from the function at once; the guard still gives the column its name
    // back for the next row.
    const auto restore = qScopeGuard([&] { q.exec("ALTER TABLE MailCopy RENAME COLUMN topic TO subject"); });

    // SQLite words the error differently for a column in an INSERT list and for one used
    // elsewhere, so both forms are accepted. Either way the warning must name the column, so an
    // error from a later step would not match.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
        QString("^%1 \".*(no such column: subject|no column named subject).*\"$").arg(warning)));
    QTest::failOnWarning(QRegularExpression(".*"));
    const MailItem item = message(1, "<p@example.org>");
    if (operation == "insert")
        QVERIFY(!MailItemDao::insert(item));
    else if (operation == "update")
        QVERIFY(!MailItemDao::update(item));
    else if (operation == "updateFields")
        QVERIFY(!MailItemDao::updateFields(item, {"subject", "read"}));
    else if (operation == "findById")
        QVERIFY(!MailItemDao::findById(1));
    else
        QVERIFY(MailItemDao::findByFolderId(1).isEmpty());
}

QTEST_GUILESS_MAIN(TestMailItemDao)
#include "tst_mailitemdao.moc"
