/*
 * Exercises the mail store on a real file system by saving messages and attachments, then
 * comparing the returned keys, the paths and the bytes on disk. One storage object and one root
 * folder are shared by all tests, and initTestCase must set them up first. Lookup, reading and
 * deletion take just the key a save returned, not the folders it was saved in, so a message left
 * behind by one test can answer a lookup in another. Tests therefore use ids and folders of their
 * own or clear them around each row. Failures are provoked with links, a file size limit and
 * folder permissions, and the old content must survive them.
 */
#include "storage/mimestorage.h"
#include "support/tempstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimeZone>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Builds the standard message that the expected texts are written against. The date has one-digit
// day, hour, minute and second values, so the result "05 Mar 2024 09:07:03 +0100" also shows zero
// padding and the one-hour offset.
MailItem message(const QString &messageId, const QString &subject = QStringLiteral("Hi"))
{
    MailItem item;
    item.setMessageId(messageId);
    item.setSender(QStringLiteral("ana@example.com"));
    item.setRecipient(QStringLiteral("bo@example.com"));
    item.setSubject(subject);
    item.setDate(QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3), QTimeZone(3600)));
    item.setBodyHtml(QStringLiteral("<p>Body</p>"));
    return item;
}

// An unreadable file yields a marker instead of an empty array, so a missing file can't pass for
// an empty one in a comparison.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Splits the part before the first blank line at LF only. Each line but the last therefore keeps
// its trailing CR, which the expected values must include; the last one loses it because the cut
// falls just before its CRLF. Without a blank line the list is empty.
QList<QByteArray> headerLines(const QByteArray &eml)
{
    const int end = eml.indexOf("\r\n\r\n");
    return end < 0 ? QList<QByteArray>() : eml.left(end).split('\n');
}

// The path of `path` relative to `root`, or an empty string when it is not inside it.
QString below(const QString &root, const QString &path)
{
    // Resolves ".." in the text alone, without looking at the disk, so links are not followed. For
    // root "/t/mails", "/t/mails/a/../b.eml" gives "b.eml" and "/t/mails/../b.eml" gives an empty
    // string.
    const QString clean = QDir::cleanPath(path);
    // The slash belongs to the prefix: without it a sibling such as "/t/mails2" would count as
    // inside "/t/mails". The root must come without a trailing slash.
    if (!clean.startsWith(root + QLatin1Char('/')))
        return QString();
    return clean.mid(root.size() + 1);
}

// Message ids that a careless mapping folds onto one another, with the file name each
// must get. All are saved side by side.
struct NamedId
{
    // Serves both as the data tag and as the subject of the saved message, which lets a test match
    // a file to its row through currentDataTag().
    const char *row;
    QString messageId;
    // Without the ".eml" ending, which the tests append.
    QString fileName;
};

const NamedId LOOK_ALIKES[] = {
    {"slash", QStringLiteral("<a/b@example.org>"), QStringLiteral("<a%2Fb@example.org>")},
    {"underscore", QStringLiteral("<a_b@example.org>"), QStringLiteral("<a_b@example.org>")},
    {"backslash", QStringLiteral("<a\\b@example.org>"), QStringLiteral("<a%5Cb@example.org>")},
    {"NUL", QString::fromUtf16(u"<a\0b@example.org>", 17), QStringLiteral("<a%00b@example.org>")},
    {"percent", QStringLiteral("<a%b@example.org>"), QStringLiteral("<a%25b@example.org>")},
    {"looks escaped", QStringLiteral("<a%2Fb@example.org>"), QStringLiteral("<a%252Fb@example.org>")},
    {"climbs up", QStringLiteral("../../../evil"), QStringLiteral("..%2F..%2F..%2Fevil")},
    {"absolute", QStringLiteral("/etc/passwd"), QStringLiteral("%2Fetc%2Fpasswd")},
    {"dot dot", QStringLiteral(".."), QStringLiteral("..")},
    {"dot", QStringLiteral("."), QStringLiteral(".")},
    {"angle brackets", QStringLiteral("<x@y>"), QStringLiteral("<x@y>")},
};

// Writes `content` to `path`, making its folder; true when every byte was written.
bool writeFile(const QString &path, const QByteArray &content)
{
    // The result can be ignored: if the folder could not be made, opening the file below fails and
    // the function returns false.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Counts message files that ended up beside the store instead of in it. It sees only what lies
// below tempRoot, which has to enclose storeRoot for the count to mean anything.
int filesOutside(const QString &storeRoot, const QString &tempRoot)
{
    int count = 0;
    // Hidden files must be included, because names such as "..eml" begin with a dot. Linked
    // folders are not entered, as the iterator does that only on request.
    QDirIterator it(tempRoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String(".eml")) && below(storeRoot, path).isEmpty())
            ++count;
    }
    return count;
}

// Makes every write beyond `bytes` fail, as a full disk would, while it lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        // Going past the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write returns an error instead. This must happen before the limit is
        // lowered.
        previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without special rights.
        limit.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back up before the signal handler is restored; in the other order a write
        // in between could still end the process.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    // True once the limit is really in force. Callers check it, since otherwise the writes would
    // succeed and the test would fail for a misleading reason.
    bool active = false;

private:
    rlimit saved {};
    void (*previous)(int) = nullptr;
};

} // namespace

// Qt Test calls initTestCase first and then the other private slots in the order they are declared
// here. A slot ending in _data supplies the rows for the slot of the same name, which runs once
// per row.
class TestMimeStorage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void storeLiesInTheApplicationData();
    void emlLayoutByteForByte();
    void invalidDateAndEmptyBody();
    void headerValuesCannotAddLines_data();
    void headerValuesCannotAddLines();
    void fileNameFromMessageId_data();
    void fileNameFromMessageId();
    void oldFileNamesStillFound_data();
    void oldFileNamesStillFound();
    void emptyMessageIdGetsFreshName();
    void savingAgainReplaces();
    void lookupReadDelete();
    void lookupIsExact_data();
    void lookupIsExact();
    void hostileFolderNamesStayInside_data();
    void hostileFolderNamesStayInside();
    void lookupsDoNotFollowLinks();
    void linkedFolderIsRefused_data();
    void linkedFolderIsRefused();
    void attachmentIsNeverTheMessage_data();
    void attachmentIsNeverTheMessage();
    void foldersAndFilesArePrivate();
    void failedWriteKeepsTheOldFile();
    void readOnlyFolderKeepsTheOldFile();
    void attachments_data();
    void attachments();

private:
    // Held by pointer because it may be created only after the application names are set. It stays
    // alive until the test object goes, and, being declared before the storage object, is
    // destroyed after it.
    std::unique_ptr<TempStore> store;
    MimeStorageService storage;
    // Absolute path of the store without a trailing slash; tests append "/folder/..." to it and
    // below() relies on that form.
    QString root;
};

// The storage member was constructed together with the test object, before the names and the
// temporary store existed. The root is therefore asked for here, as the last step, when the
// application data location depends on both.
void TestMimeStorage::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Orvalo"));
    QCoreApplication::setApplicationName(QStringLiteral("Orvalo Mail"));
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
    root = storage.storagePath();
}

void TestMimeStorage::storeLiesInTheApplicationData()
{
    QCOMPARE(root, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                       + QStringLiteral("/mails"));
    // Guards the other tests: they delete folders below the root recursively, so the root has to
    // be inside the temporary store.
    QVERIFY(!below(store->path(), root).isEmpty());
    // No message has been saved when this slot runs in the normal order, so the folder must exist
    // without a first save.
    QVERIFY(QFileInfo(root).isDir());
}

// Pins the exact file format: header order, CRLF line ends, raw UTF-8 in the subject, and one CRLF
// after the body.
void TestMimeStorage::emlLayoutByteForByte()
{
    MailItem item = message(QStringLiteral("layout@example.com"),
                            QStringLiteral("Reunión — año 2024 🎉"));
    // The bare LF inside the body must come out unchanged; only the header lines and the end of
    // the file use CRLF.
    item.setBodyHtml(QStringLiteral("<p>línea 1\nlínea 2</p>"));
    // The To header is filled from the recipient. Neither this value nor the attachment list may
    // show up in the file, and the byte comparison would reveal them.
    item.setTo(QStringLiteral("not-written@example.com"));
    item.setAttachments({QStringLiteral("a.pdf")});

    // Has to be registered before the call. The text must match exactly, including the quotes that
    // qDebug puts around a string, and the test fails if the message never arrives.
    QTest::ignoreMessage(QtDebugMsg,
                         qPrintable(QStringLiteral("[MimeStorage] Saved .eml: \"%1\"")
                                        .arg(root + QStringLiteral("/acct/INBOX/layout@example.com.eml"))));
    QCOMPARE(storage.saveEmlFile(QStringLiteral("acct"), QStringLiteral("INBOX"), item),
             QStringLiteral("layout@example.com"));

    const QByteArray expected = QByteArray("From: ana@example.com\r\n"
                                           "To: bo@example.com\r\n"
                                           "Subject: ")
        + QStringLiteral("Reunión — año 2024 🎉").toUtf8()
        + QByteArray("\r\n"
                     "Date: 05 Mar 2024 09:07:03 +0100\r\n"
                     "MIME-Version: 1.0\r\n"
                     "Content-Type: text/html; charset=UTF-8\r\n"
                     "\r\n")
        + QStringLiteral("<p>línea 1\nlínea 2</p>").toUtf8() + QByteArray("\r\n");
    QCOMPARE(fileBytes(root + QStringLiteral("/acct/INBOX/layout@example.com.eml")), expected);
    // Reading by key has to return the same bytes as opening the file directly.
    QCOMPARE(storage.readEmlFile(QStringLiteral("layout@example.com")), expected);
}

void TestMimeStorage::invalidDateAndEmptyBody()
{
    MailItem item = message(QStringLiteral("nodate"));
    item.setDate(QDateTime());
    item.setBodyHtml(QString());
    QCOMPARE(storage.saveEmlFile(QStringLiteral("a"), QStringLiteral("b"), item),
             QStringLiteral("nodate"));
    const QByteArray eml = storage.readEmlFile(QStringLiteral("nodate"));
    // An invalid date leaves the header in place with an empty value, so the set of header lines
    // doesn't depend on the date.
    QVERIFY(eml.contains("\r\nDate: \r\nMIME-Version: 1.0\r\n"));
    // The three line ends are those of the Content-Type line, the blank line that closes the
    // headers, and the one written after the empty body.
    QVERIFY(eml.endsWith("Content-Type: text/html; charset=UTF-8\r\n\r\n\r\n"));

    // A negative offset keeps its sign.
    item.setDate(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), QTimeZone(-5 * 3600)));
    // The same id and folders again, so this replaces the file saved above and the read below sees
    // the new date.
    storage.saveEmlFile(QStringLiteral("a"), QStringLiteral("b"), item);
    QVERIFY(storage.readEmlFile(QStringLiteral("nodate")).contains("\r\nDate: 31 Dec 2023 23:59:59 -0500\r\n"));
}

// Every CR, LF and NUL is replaced by one space of its own, not merged: CRLF gives two spaces and
// "\r\n\r\n" gives four. The text after the break stays visible but remains part of the subject
// value.
void TestMimeStorage::headerValuesCannotAddLines_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QByteArray>("subjectLine");
    QTest::newRow("CRLF and a header") << QStringLiteral("Hi\r\nBcc: evil@example.com")
                                       << QByteArray("Subject: Hi  Bcc: evil@example.com");
    QTest::newRow("bare LF") << QStringLiteral("a\nb") << QByteArray("Subject: a b");
    QTest::newRow("bare CR") << QStringLiteral("a\rb") << QByteArray("Subject: a b");
    QTest::newRow("ends the header block") << QStringLiteral("x\r\n\r\n<script>")
                                           << QByteArray("Subject: x    <script>");
    QTest::newRow("NUL") << QString::fromUtf16(u"a\0b", 3) << QByteArray("Subject: a b");
}

void TestMimeStorage::headerValuesCannotAddLines()
{
    QFETCH(QString, subject);
    QFETCH(QByteArray, subjectLine);
    MailItem item = message(QStringLiteral("inject"), subject);
    // Sender and recipient carry line breaks in every row, so all three free-text headers are
    // covered and not just the subject.
    item.setSender(QStringLiteral("ana@example.com\r\nX-Injected: 1"));
    item.setRecipient(QStringLiteral("bo@example.com\nCc: eve@example.com"));
    QCOMPARE(storage.saveEmlFile(QStringLiteral("a"), QStringLiteral("b"), item),
             QStringLiteral("inject"));

    const QList<QByteArray> lines = headerLines(storage.readEmlFile(QStringLiteral("inject")));
    // From, To, Subject, Date, MIME-Version and Content-Type. An injected header would raise the
    // number, while a blank line let through in the subject would end the block early and drop the
    // last three.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.at(0), QByteArray("From: ana@example.com  X-Injected: 1\r"));
    QCOMPARE(lines.at(1), QByteArray("To: bo@example.com Cc: eve@example.com\r"));
    QCOMPARE(lines.at(2), subjectLine + '\r');
    QCOMPARE(lines.at(3), QByteArray("Date: 05 Mar 2024 09:07:03 +0100\r"));
}

void TestMimeStorage::fileNameFromMessageId_data()
{
    QTest::addColumn<QString>("messageId");
    QTest::addColumn<QString>("fileName");
    for (const NamedId &id : LOOK_ALIKES)
        QTest::newRow(id.row) << id.messageId << id.fileName;
}

// Saves the whole table for every row, then looks up, reads and deletes the one message of that
// row. The other messages must neither be found in its place nor vanish with it.
void TestMimeStorage::fileNameFromMessageId()
{
    QFETCH(QString, messageId);
    QFETCH(QString, fileName);
    const QString folder = root + QStringLiteral("/names/INBOX");
    QDir(root + QStringLiteral("/names")).removeRecursively();
    // Runs on a failed check too, since the check macros return from the function. Leftovers would
    // disturb oldFileNamesStillFound, which looks up some of the same ids in another folder.
    const auto clean =
        qScopeGuard([this] { QDir(root + QStringLiteral("/names")).removeRecursively(); });
    // Each message carries its own id as subject, so a file shows whose it is.
    for (const NamedId &id : LOOK_ALIKES) {
        // The save returns the id as given, not the escaped file name; the escaping stays inside
        // the store.
        QCOMPARE(storage.saveEmlFile(QStringLiteral("names"), QStringLiteral("INBOX"),
                                     message(id.messageId, QString::fromLatin1(id.row))),
                 id.messageId);
    }
    // Two ids mapped to one name would overwrite each other and make this number smaller than the
    // table. The Hidden flag is needed for the "." and ".." rows.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(),
             int(std::size(LOOK_ALIKES)));
    QCOMPARE(filesOutside(root, store->path()), 0);

    // Straight in the message folder, under its escaped name.
    const QString path = folder + QLatin1Char('/') + fileName + QStringLiteral(".eml");
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(storage.getEmlFilePath(messageId), path);
    const QByteArray subject = QByteArray("\r\nSubject: ") + QTest::currentDataTag() + "\r\n";
    QVERIFY(storage.readEmlFile(messageId).contains(subject));

    QVERIFY(storage.deleteEmlFile(messageId));
    QVERIFY(!QFileInfo::exists(path));
    // Once deleted, the key gives an empty path and empty content, and a second delete reports
    // false instead of removing a look-alike.
    QCOMPARE(storage.getEmlFilePath(messageId), QString());
    QCOMPARE(storage.readEmlFile(messageId), QByteArray());
    QVERIFY(!storage.deleteEmlFile(messageId));

    // Every look-alike is still there, and still its own.
    for (const NamedId &id : LOOK_ALIKES) {
        if (id.messageId == messageId)
            continue;
        QCOMPARE(storage.getEmlFilePath(id.messageId),
                 folder + QLatin1Char('/') + id.fileName + QStringLiteral(".eml"));
        QVERIFY2(storage.readEmlFile(id.messageId)
                     .contains(QByteArray("\r\nSubject: ") + id.row + "\r\n"),
                 id.row);
    }
}

// Rows: the key an earlier version handed out or a caller holds, the name under which that
// version wrote the file, whether the key finds it, and whether today's name for the key
// differs. A name that is today the name of another key belongs to that key.
void TestMimeStorage::oldFileNamesStillFound_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("oldName");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("renamed");
    QTest::newRow("plain") << QStringLiteral("<plain@example.org>")
                           << QStringLiteral("<plain@example.org>") << true << false;
    QTest::newRow("key handed out for a slash")
        << QStringLiteral("<a_b@example.org>") << QStringLiteral("<a_b@example.org>") << true
        << false;
    QTest::newRow("percent") << QStringLiteral("<50%@example.org>")
                             << QStringLiteral("<50%@example.org>") << true << true;
    QTest::newRow("percent and slash") << QStringLiteral("<5%/b@example.org>")
                                       << QStringLiteral("<5%_b@example.org>") << true << true;
    QTest::newRow("percent and NUL") << QString::fromUtf16(u"<5%\0b@example.org>", 18)
                                     << QStringLiteral("<5%_b@example.org>") << true << true;
    QTest::newRow("slash: the old name is another key's")
        << QStringLiteral("<a/b@example.org>") << QStringLiteral("<a_b@example.org>") << false
        << true;
}

void TestMimeStorage::oldFileNamesStillFound()
{
    QFETCH(QString, key);
    QFETCH(QString, oldName);
    QFETCH(bool, found);
    QFETCH(bool, renamed);
    const QString folder = root + QStringLiteral("/old/INBOX");
    QDir(root + QStringLiteral("/old")).removeRecursively();
    const QString path = folder + QLatin1Char('/') + oldName + QStringLiteral(".eml");
    // Written directly and not through the store, which would use today's name. The content is no
    // real message, so it is easy to tell from a newly saved one.
    QVERIFY(writeFile(path, "old file"));

    QCOMPARE(storage.getEmlFilePath(key), found ? path : QString());
    QCOMPARE(storage.readEmlFile(key), found ? QByteArray("old file") : QByteArray());
    // The old file belongs to another key here. It must not be found, and a delete with this key
    // must leave it on disk.
    if (!found) {
        QVERIFY(!storage.deleteEmlFile(key));
        QVERIFY(QFileInfo::exists(path));
        return;
    }

    // Saved again, the message is found under today's name; an old file of another name is
    // left, and found once the new one is gone.
    QCOMPARE(storage.saveEmlFile(QStringLiteral("old"), QStringLiteral("INBOX"),
                                 message(key, QStringLiteral("New"))),
             key);
    QVERIFY(storage.readEmlFile(key).contains("\r\nSubject: New\r\n"));
    // If the name is unchanged the save has overwritten the old file and the path is the same;
    // otherwise both files now exist and the new one wins.
    QCOMPARE(storage.getEmlFilePath(key) != path, renamed);
    QVERIFY(storage.deleteEmlFile(key));
    // With two files, the first delete took only the new one, so the old one shows up again and
    // needs a delete of its own.
    if (renamed) {
        QCOMPARE(storage.readEmlFile(key), QByteArray("old file"));
        QVERIFY(storage.deleteEmlFile(key));
    }
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(storage.getEmlFilePath(key), QString());
}

// A message without an id gets a generated key, a new one for every save, so two such messages
// never replace each other.
void TestMimeStorage::emptyMessageIdGetsFreshName()
{
    const QString first = storage.saveEmlFile(QStringLiteral("u"), QStringLiteral("v"), message(QString()));
    const QString second = storage.saveEmlFile(QStringLiteral("u"), QStringLiteral("v"), message(QString()));
    // The length of a UUID without braces: 32 hex digits and 4 hyphens.
    QCOMPARE(first.size(), 36);
    QVERIFY(!QUuid::fromString(first).isNull());
    QVERIFY(first != second);
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/u/v/") + first + QStringLiteral(".eml")));
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/u/v/") + second + QStringLiteral(".eml")));
    // The generated name is not written into the file.
    QVERIFY(!storage.readEmlFile(first).contains(first.toUtf8()));
}

void TestMimeStorage::savingAgainReplaces()
{
    storage.saveEmlFile(QStringLiteral("r"), QStringLiteral("s"), message(QStringLiteral("twice"), QStringLiteral("One")));
    storage.saveEmlFile(QStringLiteral("r"), QStringLiteral("s"), message(QStringLiteral("twice"), QStringLiteral("Two")));
    // Hidden files are listed too, so a leftover temporary file would be noticed as well as a
    // second copy of the message.
    QCOMPARE(QDir(root + QStringLiteral("/r/s")).entryList(QDir::Files | QDir::Hidden),
             QStringList({QStringLiteral("twice.eml")}));
    QVERIFY(storage.readEmlFile(QStringLiteral("twice")).contains("\r\nSubject: Two\r\n"));
}

// Follows one key through its life. After the delete, each method must answer with its empty
// value: no path, no bytes, false, and no attachments.
void TestMimeStorage::lookupReadDelete()
{
    const QString key = storage.saveEmlFile(QStringLiteral("deep"), QStringLiteral("er"),
                                            message(QStringLiteral("found")));
    const QString path = root + QStringLiteral("/deep/er/found.eml");
    QCOMPARE(storage.getEmlFilePath(key), path);
    QCOMPARE(storage.readEmlFile(key), fileBytes(path));
    QVERIFY(storage.deleteEmlFile(key));
    QVERIFY(!QFileInfo::exists(path));

    QCOMPARE(storage.getEmlFilePath(key), QString());
    QCOMPARE(storage.readEmlFile(key), QByteArray());
    QVERIFY(!storage.deleteEmlFile(key));
    QVERIFY(storage.listAttachments(key).isEmpty());
}

// The stored id contains a literal "*". The key must be compared as a whole and with case, never
// as a pattern, a prefix, a path or a name with its ending.
void TestMimeStorage::lookupIsExact_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("found");
    QTest::newRow("exact") << QStringLiteral("Case*Id") << QStringLiteral("Case*Id");
    QTest::newRow("other case") << QStringLiteral("case*id") << QString();
    QTest::newRow("wildcard") << QStringLiteral("*") << QString();
    QTest::newRow("question mark") << QStringLiteral("Case?Id") << QString();
    QTest::newRow("prefix") << QStringLiteral("Case") << QString();
    QTest::newRow("with extension") << QStringLiteral("Case*Id.eml") << QString();
    QTest::newRow("path") << QStringLiteral("exact/x/Case*Id") << QString();
}

void TestMimeStorage::lookupIsExact()
{
    QFETCH(QString, key);
    QFETCH(QString, found);
    storage.saveEmlFile(QStringLiteral("exact"), QStringLiteral("x"), message(QStringLiteral("Case*Id")));
    // A decoy: if "Case*Id" were used as a name filter, this file would match too and could be
    // returned in its place.
    storage.saveEmlFile(QStringLiteral("exact"), QStringLiteral("x"), message(QStringLiteral("CaseXId")));
    const QString path = storage.getEmlFilePath(key);
    if (found.isEmpty())
        QCOMPARE(path, QString());
    else
        QCOMPARE(QFileInfo(path).completeBaseName(), found);
}

// Folder names are folded, not escaped like message ids: slash, backslash and NUL become "_", as
// do an empty name and ".", while ".." becomes "__". Different names can therefore share a folder.
// Dots are harmless within a longer name, so "../../.." becomes the single folder ".._.._.." and
// ".hidden" is kept.
void TestMimeStorage::hostileFolderNamesStayInside_data()
{
    QTest::addColumn<QString>("outer");
    QTest::addColumn<QString>("inner");
    QTest::addColumn<QString>("relative");
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("..") << QStringLiteral("__/__");
    QTest::newRow("climbing path") << QStringLiteral("../../..") << QStringLiteral("a/../../b")
                                   << QStringLiteral(".._.._../a_.._.._b");
    QTest::newRow("absolute") << QStringLiteral("/etc") << QStringLiteral("/tmp") << QStringLiteral("_etc/_tmp");
    QTest::newRow("empty") << QString() << QString() << QStringLiteral("_/_");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("INBOX") << QStringLiteral("_/INBOX");
    QTest::newRow("backslash") << QStringLiteral("..\\..") << QStringLiteral("x") << QStringLiteral(".._../x");
    QTest::newRow("NUL") << QString::fromUtf16(u"a\0/..", 5) << QStringLiteral("y") << QStringLiteral("a__../y");
    QTest::newRow("hidden name") << QStringLiteral(".hidden") << QStringLiteral("..x") << QStringLiteral(".hidden/..x");
}

void TestMimeStorage::hostileFolderNamesStayInside()
{
    QFETCH(QString, outer);
    QFETCH(QString, inner);
    QFETCH(QString, relative);
    const QString key = storage.saveEmlFile(outer, inner, message(QStringLiteral("hostile")));
    QCOMPARE(key, QStringLiteral("hostile"));
    const QString path = storage.getEmlFilePath(key);
    QCOMPARE(below(root, path), relative + QStringLiteral("/hostile.eml"));
    QCOMPARE(filesOutside(root, store->path()), 0);
    // Every row saves the same id in other folders. Without this delete the next row's lookup
    // could return the file of this one.
    QVERIFY(storage.deleteEmlFile(key));
}

// Places two links in the store, one to a folder and one to a file outside. Lookup, reading and
// deletion must act as if neither were there.
void TestMimeStorage::lookupsDoNotFollowLinks()
{
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QFile secret(outside.filePath(QStringLiteral("secret.eml")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("private");
    // Closing flushes the content, so the file is complete before anything tries to reach it.
    secret.close();

    QVERIFY(QFile::link(outside.path(), root + QStringLiteral("/linked-folder")));
    QVERIFY(QFile::link(secret.fileName(), root + QStringLiteral("/linked.eml")));

    QCOMPARE(storage.getEmlFilePath(QStringLiteral("secret")), QString());
    QCOMPARE(storage.getEmlFilePath(QStringLiteral("linked")), QString());
    QCOMPARE(storage.readEmlFile(QStringLiteral("linked")), QByteArray());
    QVERIFY(!storage.deleteEmlFile(QStringLiteral("secret")));
    QVERIFY(QFileInfo::exists(secret.fileName()));

    // Removes the links themselves, not their targets. They would otherwise dangle in the shared
    // store once the outside folder is deleted at the end of this function.
    QFile::remove(root + QStringLiteral("/linked-folder"));
    QFile::remove(root + QStringLiteral("/linked.eml"));
}

// Rows: where below the store a link is placed, what it points to below a folder outside
// (empty: that folder itself; a missing name: nothing), and what is saved through it.
void TestMimeStorage::linkedFolderIsRefused_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("outer");
    QTest::addColumn<QString>("inner");
    QTest::newRow("outer folder") << "escape" << QString() << "escape" << "INBOX";
    QTest::newRow("inner folder") << "plain/INBOX" << QString() << "plain" << "INBOX";
    QTest::newRow("dangling outer folder") << "dangling" << "missing" << "dangling" << "INBOX";
    QTest::newRow("message file") << "plain/Sent/m.eml" << "target.txt" << "plain" << "Sent";
    QTest::newRow("attachments folder") << "attachments" << QString() << QString() << QString();
    QTest::newRow("attachment file") << "attachments/m.eml" << "target.txt" << QString()
                                     << QString();
}

// Saving must fail at a link, wherever on the path it sits, and must neither write through it nor
// create anything at its target. Rows without an outer folder test saveAttachment, the others
// saveEmlFile.
void TestMimeStorage::linkedFolderIsRefused()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(QString, outer);
    QFETCH(QString, inner);
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QVERIFY(writeFile(outside.filePath(QStringLiteral("target.txt")), "untouched"));

    const QString linkPath = root + QLatin1Char('/') + link;
    // Earlier tests may have created this folder, and a link can't be made where a name is already
    // taken.
    QDir(root + QStringLiteral("/attachments")).removeRecursively();
    QVERIFY(QDir().mkpath(QFileInfo(linkPath).path()));
    QVERIFY(QFile::link(target.isEmpty() ? outside.path() : outside.filePath(target), linkPath));
    // Declared after the outside folder and so run before that is deleted. Removing the link also
    // lets later tests create a real folder in its place.
    const auto unlink = qScopeGuard([&linkPath] { QFile::remove(linkPath); });

    if (outer.isEmpty()) {
        QVERIFY(!storage.saveAttachment(QString(), QStringLiteral("m.eml"), "attachment"));
    } else {
        const QString path = root + QLatin1Char('/') + outer + QLatin1Char('/') + inner
            + QStringLiteral("/m.eml");
        // The warning names the path inside the store, not the place the link leads to.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("[MimeStorage] Failed to save .eml: \"%1\"")
                                            .arg(path)));
        QCOMPARE(storage.saveEmlFile(outer, inner, message(QStringLiteral("m"))), QString());
    }
    // Nothing was made or changed outside, not even an empty folder.
    QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                            | QDir::System),
             QStringList({QStringLiteral("target.txt")}));
    QCOMPARE(fileBytes(outside.filePath(QStringLiteral("target.txt"))), QByteArray("untouched"));
    QCOMPARE(storage.getEmlFilePath(QStringLiteral("m")), QString());
}

// Rows: the folders the message is saved in, or none: an attachment that bears a message
// file's name is never what a lookup by message id finds, reads or deletes.
void TestMimeStorage::attachmentIsNeverTheMessage_data()
{
    QTest::addColumn<QString>("outer");
    QTest::newRow("no message") << QString();
    QTest::newRow("message saved") << QStringLiteral("fwd");
    // Here the message is at attachments/INBOX/ and the attachment directly in attachments/. The
    // lookup therefore can't skip everything below that folder; it has to tell the two levels
    // apart.
    QTest::newRow("message in a folder called attachments") << QStringLiteral("attachments");
}

void TestMimeStorage::attachmentIsNeverTheMessage()
{
    QFETCH(QString, outer);
    const QString key = QStringLiteral("<fwd@example.org>");
    const QString attachment = root + QStringLiteral("/attachments/") + key + QStringLiteral(".eml");
    QDir(root + QStringLiteral("/attachments")).removeRecursively();
    QDir(root + QStringLiteral("/fwd")).removeRecursively();
    QVERIFY(storage.saveAttachment(QString(), key + QStringLiteral(".eml"), "attached message"));
    QVERIFY(QFileInfo(attachment).isFile());

    // Stays empty when the row saves no message, and is then the expected lookup result as it
    // stands.
    QString path;
    if (!outer.isEmpty()) {
        QCOMPARE(storage.saveEmlFile(outer, QStringLiteral("INBOX"), message(key)), key);
        path = root + QLatin1Char('/') + outer + QStringLiteral("/INBOX/") + key
            + QStringLiteral(".eml");
    }
    QCOMPARE(storage.getEmlFilePath(key), path);
    QCOMPARE(storage.readEmlFile(key), path.isEmpty() ? QByteArray() : fileBytes(path));
    QCOMPARE(storage.deleteEmlFile(key), !path.isEmpty());
    // With the message gone, a second delete must not fall back to the attachment of the same
    // name.
    QVERIFY(!storage.deleteEmlFile(key));
    QCOMPARE(fileBytes(attachment), QByteArray("attached message"));
}

// Folders must be open to the owner alone, files readable and writable by the owner and not
// executable. This covers the root and each level the store creates.
void TestMimeStorage::foldersAndFilesArePrivate()
{
    const QFile::Permissions privateDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions privateFile = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const QString key = storage.saveEmlFile(QStringLiteral("perm"), QStringLiteral("box"),
                                            message(QStringLiteral("private")));
    QVERIFY(storage.saveAttachment(QString(), QStringLiteral("private.bin"), "data"));

    for (const QString &folder : {root, root + QStringLiteral("/perm"), root + QStringLiteral("/perm/box"),
                                  root + QStringLiteral("/attachments")}) {
        // Tested with masks and not for equality, because Qt also reports separate flags for the
        // current user next to those of the owner.
        const QFile::Permissions p = QFileInfo(folder).permissions();
        QVERIFY2((p & privateDir) == privateDir && !(p & others), qPrintable(folder));
    }
    for (const QString &file : {storage.getEmlFilePath(key), root + QStringLiteral("/attachments/private.bin")}) {
        const QFile::Permissions p = QFileInfo(file).permissions();
        QVERIFY2((p & privateFile) == privateFile && !(p & (others | QFile::ExeOwner)), qPrintable(file));
    }
}

// A write that breaks off halfway must leave the earlier message and the earlier attachment byte
// for byte as they were.
void TestMimeStorage::failedWriteKeepsTheOldFile()
{
    const QString key = storage.saveEmlFile(QStringLiteral("full"), QStringLiteral("disk"),
                                            message(QStringLiteral("keep"), QStringLiteral("Old")));
    const QString path = storage.getEmlFilePath(key);
    const QByteArray before = fileBytes(path);
    QVERIFY(storage.saveAttachment(QString(), QStringLiteral("keep.bin"), "old attachment"));

    MailItem large = message(QStringLiteral("keep"), QStringLiteral("New"));
    // 262144 characters, far beyond the 4096 bytes allowed below, so the write is certain to hit
    // the limit.
    large.setBodyHtml(QString(256 * 1024, QLatin1Char('x')));
    {
        // Lives only in this block, so the checks after it run with the normal limit.
        FileSizeLimit limit(4096);
        QVERIFY(limit.active);
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("[MimeStorage] Failed to save .eml: \"%1\"").arg(path)));
        QCOMPARE(storage.saveEmlFile(QStringLiteral("full"), QStringLiteral("disk"), large), QString());
        QVERIFY(!storage.saveAttachment(QString(), QStringLiteral("keep.bin"), QByteArray(256 * 1024, 'y')));
    }
    QCOMPARE(fileBytes(path), before);
    QCOMPARE(fileBytes(root + QStringLiteral("/attachments/keep.bin")), QByteArray("old attachment"));
    // No half-written temporary file is left beside them.
    QCOMPARE(QDir(root + QStringLiteral("/full/disk")).entryList(QDir::Files | QDir::Hidden),
             QStringList({QStringLiteral("keep.eml")}));
}

void TestMimeStorage::readOnlyFolderKeepsTheOldFile()
{
    // Permissions don't hold back the superuser, so the save would succeed and the test would
    // prove nothing.
    if (geteuid() == 0)
        QSKIP("the superuser writes into read-only folders");
    const QString key = storage.saveEmlFile(QStringLiteral("ro"), QStringLiteral("box"),
                                            message(QStringLiteral("kept"), QStringLiteral("Old")));
    const QString path = storage.getEmlFilePath(key);
    const QByteArray before = fileBytes(path);
    const QString folder = root + QStringLiteral("/ro/box");
    // Takes away only the right to create or rename entries in the folder; the file itself is left
    // as it was. The save has to fail all the same and must not overwrite the file in place.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("[MimeStorage] Failed to save .eml: \"%1\"").arg(path)));
    const QString result = storage.saveEmlFile(QStringLiteral("ro"), QStringLiteral("box"),
                                               message(QStringLiteral("kept"), QStringLiteral("New")));
    // Restored before any check, because a failing check returns at once and would leave a
    // read-only folder in the temporary store.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(result, QString());
    QCOMPARE(fileBytes(path), before);
}

// Only the part after the last slash counts. If that is empty, "." or "..", or contains a NUL, the
// attachment is refused, which an empty second column stands for. A backslash is no separator here
// and is kept, unlike in message ids and folder names.
void TestMimeStorage::attachments_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("stored");
    QTest::newRow("plain") << QStringLiteral("report.pdf") << QStringLiteral("report.pdf");
    QTest::newRow("folder parts") << QStringLiteral("a/b/c/photo.jpg") << QStringLiteral("photo.jpg");
    QTest::newRow("climbing") << QStringLiteral("../../../etc/evil") << QStringLiteral("evil");
    QTest::newRow("ends with slash") << QStringLiteral("a/b/") << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("dot dot") << QStringLiteral("x/..") << QString();
    QTest::newRow("dot") << QStringLiteral(".") << QString();
    QTest::newRow("NUL") << QString::fromUtf16(u"a\0b", 3) << QString();
    QTest::newRow("backslash stays") << QStringLiteral("a\\b.txt") << QStringLiteral("a\\b.txt");
}

void TestMimeStorage::attachments()
{
    QFETCH(QString, fileName);
    QFETCH(QString, stored);
    const QString folder = root + QStringLiteral("/attachments");
    QDir(folder).removeRecursively();
    // The length is passed because the data starts with a NUL. The NUL and the CRLF would show any
    // handling as text.
    const QByteArray data("\x00\x01 binary \r\n data", 17);

    // The first argument has no influence on the place: the file must land directly in the
    // attachments folder even with a climbing path.
    const bool saved = storage.saveAttachment(QStringLiteral("ignored/../.."), fileName, data);
    QCOMPARE(saved, !stored.isEmpty());
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // A refused name must leave no file at all, not even under a substitute name.
    QCOMPARE(files, stored.isEmpty() ? QStringList() : QStringList({stored}));
    if (saved)
        QCOMPARE(fileBytes(folder + QLatin1Char('/') + stored), data);
    QCOMPARE(filesOutside(root, store->path()), 0);
}

// Runs the tests with a core application, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMimeStorage)
#include "tst_mimestorage.moc"
