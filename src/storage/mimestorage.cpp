#include "storage/mimestorage.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <iterator>

namespace {

const QFile::Permissions PRIVATE_DIR = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions PRIVATE_FILE = QFile::ReadOwner | QFile::WriteOwner;

QString separatorsToUnderscores(QString name)
{
    name.replace(QLatin1Char('/'), QLatin1Char('_'))
        .replace(QLatin1Char('\\'), QLatin1Char('_'))
        .replace(QChar(u'\0'), QLatin1Char('_'));
    return name;
}

// Folder names come from servers: no part may climb out of, or collapse into, the folder
// above it. Separators and NUL become "_", and a part of only dots becomes as many "_".
QString safeFolderPart(const QString &name)
{
    QString part = separatorsToUnderscores(name);
    if (part.isEmpty())
        return QStringLiteral("_");
    if (part == QLatin1String(".") || part == QLatin1String(".."))
        part.fill(QLatin1Char('_'));
    return part;
}

// The characters a file name may not hold ("/", NUL), the other separator, and the escape
// character itself. Every one is written as "%" and two hex digits, so the name of a
// message file gives its key back and no two keys share a name.
constexpr struct
{
    char16_t character;
    const char16_t *code;
} ESCAPES[] = {
    {u'%', u"%25"},
    {u'/', u"%2F"},
    {u'\\', u"%5C"},
    {u'\0', u"%00"},
};

// The ".eml" suffix already keeps "." and ".." from naming a folder.
QString escapedFileName(const QString &key)
{
    QString name;
    name.reserve(key.size());
    for (const QChar c : key) {
        const auto *escape = std::find_if(std::begin(ESCAPES), std::end(ESCAPES),
                                          [c](const auto &e) { return c == e.character; });
        if (escape != std::end(ESCAPES))
            name += QString::fromUtf16(escape->code);
        else
            name += c;
    }
    return name;
}

// True when `name` is what escapedFileName gives for some key: every "%" opens one of the
// escapes.
bool isEscapedName(const QString &name)
{
    for (qsizetype at = name.indexOf(QLatin1Char('%')); at >= 0;
         at = name.indexOf(QLatin1Char('%'), at + 1)) {
        const QStringView code = QStringView(name).mid(at, 3);
        if (std::none_of(std::begin(ESCAPES), std::end(ESCAPES),
                         [code](const auto &e) { return code == QStringView(e.code); }))
            return false;
    }
    return true;
}

QString keyFor(const MailItem &item)
{
    const QString key = item.messageId();
    return key.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : key;
}

// A server-supplied value must not add header lines or end the header block.
QString headerValue(QString value)
{
    for (QChar &c : value) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(u'\0'))
            c = QLatin1Char(' ');
    }
    return value;
}

QByteArray emlContent(const MailItem &item)
{
    const QDateTime date = item.date();
    const QString lines[] = {
        QStringLiteral("From: ") + headerValue(item.sender()),
        QStringLiteral("To: ") + headerValue(item.recipient()),
        QStringLiteral("Subject: ") + headerValue(item.subject()),
        QStringLiteral("Date: ") + (date.isValid() ? date.toString(Qt::RFC2822Date) : QString()),
        QStringLiteral("MIME-Version: 1.0"),
        QStringLiteral("Content-Type: text/html; charset=UTF-8"),
        QString(),
        item.bodyHtml(),
    };
    QByteArray content;
    for (const QString &line : lines) {
        content += line.toUtf8();
        content += "\r\n";
    }
    return content;
}

// True when `folder` is a folder that really lies inside `root`, once symbolic links are
// resolved.
bool insideStore(const QString &root, const QString &folder)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QFileInfo info(folder);
    const QString canonicalFolder = info.canonicalFilePath();
    if (canonicalRoot.isEmpty() || canonicalFolder.isEmpty() || !info.isDir())
        return false;
    return canonicalFolder == canonicalRoot
        || canonicalFolder.startsWith(canonicalRoot + QLatin1Char('/'));
}

// Makes each of `parts` below `root` in turn and checks it before anything is made inside
// it, so a folder that links out of the store gets nothing created below it. Returns the
// innermost folder, or an empty string when one of them is refused or cannot be made.
QString storeFolder(const QString &root, const QStringList &parts)
{
    QString folder = root;
    for (const QString &part : parts) {
        folder += QLatin1Char('/') + part;
        const QFileInfo info(folder);
        // exists() follows a link; a dangling link must not be made into a folder either.
        if (!info.exists() && !info.isSymLink())
            QDir().mkdir(folder, PRIVATE_DIR);
        if (!insideStore(root, folder))
            return QString();
    }
    return folder;
}

// Replaces `path` only once every byte is written and the commit succeeded, so a failed
// write leaves the earlier file as it was.
bool writeAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!file.setPermissions(PRIVATE_FILE) || file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace

MimeStorageService::MimeStorageService(QObject *parent)
    : QObject(parent)
{
}

MimeStorageService::~MimeStorageService() = default;

QString MimeStorageService::storagePath() const
{
    return ensureDirectory(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                           + QStringLiteral("/mails"));
}

QString MimeStorageService::ensureDirectory(const QString &path) const
{
    const QString absolute = QDir(path).absolutePath();
    // Every folder made here is private to the user, parents included.
    QStringList missing;
    for (QString current = QDir::cleanPath(absolute); !QFileInfo::exists(current);) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    QDir dir;
    for (const QString &folder : std::as_const(missing)) {
        if (!dir.mkdir(folder, PRIVATE_DIR))
            break;
    }
    return absolute;
}

QString MimeStorageService::saveEmlFile(const QString &outerFolder, const QString &innerFolder,
                                        const MailItem &item)
{
    const QString root = storagePath();
    const QStringList parts = {safeFolderPart(outerFolder), safeFolderPart(innerFolder)};
    const QString folder = storeFolder(root, parts);
    const QString key = keyFor(item);
    const QString path = root + QLatin1Char('/') + parts.join(QLatin1Char('/')) + QLatin1Char('/')
        + escapedFileName(key) + QStringLiteral(".eml");

    if (folder.isEmpty() || QFileInfo(path).isSymLink()
        || !writeAtomically(path, emlContent(item))) {
        qWarning() << "[MimeStorage] Failed to save .eml:" << path;
        return QString();
    }
    qDebug() << "[MimeStorage] Saved .eml:" << path;
    return key;
}

QString MimeStorageService::getEmlFilePath(const QString &fileId) const
{
    const QString root = storagePath();
    const QString attachments = root + QStringLiteral("/attachments");
    const QString wanted = escapedFileName(fileId) + QStringLiteral(".eml");
    // A file saved by an earlier version is taken under its old name only when no key has
    // that name today; else it could be another message's file.
    const QString legacyName = separatorsToUnderscores(fileId);
    const QString legacy =
        isEscapedName(legacyName) ? QString() : legacyName + QStringLiteral(".eml");

    QString legacyPath;
    // Links are neither followed into folders nor returned as files: a lookup never leaves
    // the store.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // Attachment files may carry any name, a message file's included.
        if (it.fileInfo().absolutePath() == attachments)
            continue;
        if (it.fileName() == wanted)
            return it.fileInfo().absoluteFilePath();
        if (legacyPath.isEmpty() && !legacy.isEmpty() && it.fileName() == legacy)
            legacyPath = it.fileInfo().absoluteFilePath();
    }
    return legacyPath;
}

QByteArray MimeStorageService::readEmlFile(const QString &fileId) const
{
    const QString path = getEmlFilePath(fileId);
    if (path.isEmpty())
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool MimeStorageService::deleteEmlFile(const QString &fileId)
{
    const QString path = getEmlFilePath(fileId);
    if (path.isEmpty())
        return false;
    return QFile::remove(path);
}

QStringList MimeStorageService::listAttachments(const QString &) const
{
    return QStringList();
}

bool MimeStorageService::saveAttachment(const QString &, const QString &fileName,
                                        const QByteArray &data)
{
    const QString root = storagePath();
    const QString folder = storeFolder(root, {QStringLiteral("attachments")});
    const QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    // What follows the last "/" must name a file of that folder and nothing else.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QChar(u'\0')))
        return false;
    const QString path = folder + QLatin1Char('/') + name;
    return !folder.isEmpty() && !QFileInfo(path).isSymLink() && writeAtomically(path, data);
}
