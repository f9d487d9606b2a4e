#include "storage/mimestorage.h"
#include "support/tempstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimeZone>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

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

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QList<QByteArray> headerLines(const QByteArray &eml)
{
    const int end = eml.indexOf("\r\n\r\n");
    return end < 0 ? QList<QByteArray>() : eml.left(end).split('\n');
}

// The path of `path` relative to `root`, or an empty string when it is not inside it.
QString below(const QString &root, const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(root + QLatin1Char('/')))
        return QString();
    return clean.mid(root.size() + 1);
}

int filesOutside(const QString &storeRoot, const QString &tempRoot)
{
    int count = 0;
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
        previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        limit.rlim_cur = bytes;
        active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    bool active = false;

private:
    rlimit saved {};
    void (*previous)(int) = nullptr;
};

} // namespace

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
    void emptyMessageIdGetsFreshName();
    void savingAgainReplaces();
    void lookupReadDelete();
    void lookupIsExact_data();
    void lookupIsExact();
    void hostileFolderNamesStayInside_data();
    void hostileFolderNamesStayInside();
    void lookupsDoNotFollowLinks();
    void linkedFolderIsRefused();
    void foldersAndFilesArePrivate();
    void failedWriteKeepsTheOldFile();
    void readOnlyFolderKeepsTheOldFile();
    void attachments_data();
    void attachments();

private:
    std::unique_ptr<TempStore> store;
    MimeStorageService storage;
    QString root;
};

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
    QVERIFY(!below(store->path(), root).isEmpty());
    QVERIFY(QFileInfo(root).isDir());
}

void TestMimeStorage::emlLayoutByteForByte()
{
    MailItem item = message(QStringLiteral("layout@example.com"),
                            QStringLiteral("Reunión — año 2024 🎉"));
    item.setBodyHtml(QStringLiteral("<p>línea 1\nlínea 2</p>"));
    item.setTo(QStringLiteral("not-written@example.com"));
    item.setAttachments({QStringLiteral("a.pdf")});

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
    QVERIFY(eml.contains("\r\nDate: \r\nMIME-Version: 1.0\r\n"));
    QVERIFY(eml.endsWith("Content-Type: text/html; charset=UTF-8\r\n\r\n\r\n"));

    // A negative offset keeps its sign.
    item.setDate(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), QTimeZone(-5 * 3600)));
    storage.saveEmlFile(QStringLiteral("a"), QStringLiteral("b"), item);
    QVERIFY(storage.readEmlFile(QStringLiteral("nodate")).contains("\r\nDate: 31 Dec 2023 23:59:59 -0500\r\n"));
}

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
    item.setSender(QStringLiteral("ana@example.com\r\nX-Injected: 1"));
    item.setRecipient(QStringLiteral("bo@example.com\nCc: eve@example.com"));
    QCOMPARE(storage.saveEmlFile(QStringLiteral("a"), QStringLiteral("b"), item),
             QStringLiteral("inject"));

    const QList<QByteArray> lines = headerLines(storage.readEmlFile(QStringLiteral("inject")));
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
    QTest::newRow("slashes and backslashes") << QStringLiteral("a/b\\c") << QStringLiteral("a_b_c");
    QTest::newRow("climbs up") << QStringLiteral("../../../evil") << QStringLiteral(".._.._.._evil");
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << QStringLiteral("_etc_passwd");
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("..");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral(".");
    QTest::newRow("NUL") << QString::fromUtf16(u"a\0b", 3) << QStringLiteral("a_b");
    QTest::newRow("angle brackets") << QStringLiteral("<x@y>") << QStringLiteral("<x@y>");
}

void TestMimeStorage::fileNameFromMessageId()
{
    QFETCH(QString, messageId);
    QFETCH(QString, fileName);
    const QString folder = root + QStringLiteral("/names/INBOX");
    QCOMPARE(storage.saveEmlFile(QStringLiteral("names"), QStringLiteral("INBOX"),
                                 message(messageId)),
             fileName);
    // Straight in the message folder, under the returned name.
    QVERIFY(QFileInfo(folder + QLatin1Char('/') + fileName + QStringLiteral(".eml")).isFile());
    QCOMPARE(storage.getEmlFilePath(fileName), folder + QLatin1Char('/') + fileName + QStringLiteral(".eml"));
    QCOMPARE(filesOutside(root, store->path()), 0);
    QVERIFY(storage.deleteEmlFile(fileName));
}

void TestMimeStorage::emptyMessageIdGetsFreshName()
{
    const QString first = storage.saveEmlFile(QStringLiteral("u"), QStringLiteral("v"), message(QString()));
    const QString second = storage.saveEmlFile(QStringLiteral("u"), QStringLiteral("v"), message(QString()));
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
    QCOMPARE(QDir(root + QStringLiteral("/r/s")).entryList(QDir::Files | QDir::Hidden),
             QStringList({QStringLiteral("twice.eml")}));
    QVERIFY(storage.readEmlFile(QStringLiteral("twice")).contains("\r\nSubject: Two\r\n"));
}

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
    storage.saveEmlFile(QStringLiteral("exact"), QStringLiteral("x"), message(QStringLiteral("CaseXId")));
    const QString path = storage.getEmlFilePath(key);
    if (found.isEmpty())
        QCOMPARE(path, QString());
    else
        QCOMPARE(QFileInfo(path).completeBaseName(), found);
}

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
    QVERIFY(storage.deleteEmlFile(key));
}

void TestMimeStorage::lookupsDoNotFollowLinks()
{
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QFile secret(outside.filePath(QStringLiteral("secret.eml")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("private");
    secret.close();

    QVERIFY(QFile::link(outside.path(), root + QStringLiteral("/linked-folder")));
    QVERIFY(QFile::link(secret.fileName(), root + QStringLiteral("/linked.eml")));

    QCOMPARE(storage.getEmlFilePath(QStringLiteral("secret")), QString());
    QCOMPARE(storage.getEmlFilePath(QStringLiteral("linked")), QString());
    QCOMPARE(storage.readEmlFile(QStringLiteral("linked")), QByteArray());
    QVERIFY(!storage.deleteEmlFile(QStringLiteral("secret")));
    QVERIFY(QFileInfo::exists(secret.fileName()));

    QFile::remove(root + QStringLiteral("/linked-folder"));
    QFile::remove(root + QStringLiteral("/linked.eml"));
}

void TestMimeStorage::linkedFolderIsRefused()
{
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    QVERIFY(QFile::link(outside.path(), root + QStringLiteral("/escape")));

    const QString path = root + QStringLiteral("/escape/INBOX/m1.eml");
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("[MimeStorage] Failed to save .eml: \"%1\"").arg(path)));
    QCOMPARE(storage.saveEmlFile(QStringLiteral("escape"), QStringLiteral("INBOX"),
                                 message(QStringLiteral("m1"))),
             QString());
    QVERIFY(!QFileInfo::exists(outside.filePath(QStringLiteral("INBOX/m1.eml"))));

    // A file name that is a link out of the store is not written through either.
    QFile target(outside.filePath(QStringLiteral("target.txt")));
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("untouched");
    target.close();
    QDir().mkpath(root + QStringLiteral("/plain/INBOX"));
    QVERIFY(QFile::link(target.fileName(), root + QStringLiteral("/plain/INBOX/m2.eml")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[MimeStorage\\] Failed to save \\.eml: .*m2\\.eml\"$")));
    QCOMPARE(storage.saveEmlFile(QStringLiteral("plain"), QStringLiteral("INBOX"),
                                 message(QStringLiteral("m2"))),
             QString());
    QCOMPARE(fileBytes(target.fileName()), QByteArray("untouched"));

    QFile::remove(root + QStringLiteral("/escape"));
    QFile::remove(root + QStringLiteral("/plain/INBOX/m2.eml"));
}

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
        const QFile::Permissions p = QFileInfo(folder).permissions();
        QVERIFY2((p & privateDir) == privateDir && !(p & others), qPrintable(folder));
    }
    for (const QString &file : {storage.getEmlFilePath(key), root + QStringLiteral("/attachments/private.bin")}) {
        const QFile::Permissions p = QFileInfo(file).permissions();
        QVERIFY2((p & privateFile) == privateFile && !(p & (others | QFile::ExeOwner)), qPrintable(file));
    }
}

void TestMimeStorage::failedWriteKeepsTheOldFile()
{
    const QString key = storage.saveEmlFile(QStringLiteral("full"), QStringLiteral("disk"),
                                            message(QStringLiteral("keep"), QStringLiteral("Old")));
    const QString path = storage.getEmlFilePath(key);
    const QByteArray before = fileBytes(path);
    QVERIFY(storage.saveAttachment(QString(), QStringLiteral("keep.bin"), "old attachment"));

    MailItem large = message(QStringLiteral("keep"), QStringLiteral("New"));
    large.setBodyHtml(QString(256 * 1024, QLatin1Char('x')));
    {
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
    if (geteuid() == 0)
        QSKIP("the superuser writes into read-only folders");
    const QString key = storage.saveEmlFile(QStringLiteral("ro"), QStringLiteral("box"),
                                            message(QStringLiteral("kept"), QStringLiteral("Old")));
    const QString path = storage.getEmlFilePath(key);
    const QByteArray before = fileBytes(path);
    const QString folder = root + QStringLiteral("/ro/box");
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    QTest::ignoreMessage(QtWarningMsg,
                         qPrintable(QStringLiteral("[MimeStorage] Failed to save .eml: \"%1\"").arg(path)));
    const QString result = storage.saveEmlFile(QStringLiteral("ro"), QStringLiteral("box"),
                                               message(QStringLiteral("kept"), QStringLiteral("New")));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(result, QString());
    QCOMPARE(fileBytes(path), before);
}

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
    const QByteArray data("\x00\x01 binary \r\n data", 17);

    const bool saved = storage.saveAttachment(QStringLiteral("ignored/../.."), fileName, data);
    QCOMPARE(saved, !stored.isEmpty());
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files, stored.isEmpty() ? QStringList() : QStringList({stored}));
    if (saved)
        QCOMPARE(fileBytes(folder + QLatin1Char('/') + stored), data);
    QCOMPARE(filesOutside(root, store->path()), 0);
}

QTEST_GUILESS_MAIN(TestMimeStorage)
#include "tst_mimestorage.moc"
