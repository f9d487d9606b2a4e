#include "storage/mimestorage.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

namespace {

const QFile::Permissions PRIVATE_DIR = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions PRIVATE_FILE = QFile::ReadOwner | QFile::WriteOwner;

// Folder names come from servers: no part may climb out of, or collapse into, the folder
// above it. Separators and NUL become "_", and a part of only dots becomes as many "_".
QString safeFolderPart(QString part)
{
    part.replace(QLatin1Char('/'), QLatin1Char('_'))
        .replace(QLatin1Char('\\'), QLatin1Char('_'))
        .replace(QChar(u'\0'), QLatin1Char('_'));
    if (part.isEmpty())
        return QStringLiteral("_");
    if (part == QLatin1String(".") || part == QLatin1String(".."))
        part.fill(QLatin1Char('_'));
    return part;
}

// The ".eml" suffix already keeps "." and ".." from naming a folder.
QString fileNameFor(const MailItem &item)
{
    QString name = item.messageId();
    if (name.isEmpty())
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    name.replace(QLatin1Char('/'), QLatin1Char('_'))
        .replace(QLatin1Char('\\'), QLatin1Char('_'))
        .replace(QChar(u'\0'), QLatin1Char('_'));
    return name;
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

// True when `folder` really lies inside `root`, once symbolic links are resolved, and the
// file to write there is not itself a link to somewhere else.
bool insideStore(const QString &root, const QString &folder, const QString &file)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalRoot.isEmpty() || canonicalFolder.isEmpty())
        return false;
    if (canonicalFolder != canonicalRoot
        && !canonicalFolder.startsWith(canonicalRoot + QLatin1Char('/')))
        return false;
    return !QFileInfo(file).isSymLink();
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
    const QString folder = ensureDirectory(root + QLatin1Char('/') + safeFolderPart(outerFolder)
                                           + QLatin1Char('/') + safeFolderPart(innerFolder));
    const QString name = fileNameFor(item);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".eml");

    if (!insideStore(root, folder, path) || !writeAtomically(path, emlContent(item))) {
        qWarning() << "[MimeStorage] Failed to save .eml:" << path;
        return QString();
    }
    qDebug() << "[MimeStorage] Saved .eml:" << path;
    return name;
}

QString MimeStorageService::getEmlFilePath(const QString &fileId) const
{
    const QString wanted = fileId + QStringLiteral(".eml");
    // Links are neither followed into folders nor returned as files: a lookup never leaves
    // the store.
    QDirIterator it(storagePath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName() == wanted)
            return it.fileInfo().absoluteFilePath();
    }
    return QString();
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
    const QString folder = ensureDirectory(root + QStringLiteral("/attachments"));
    const QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    // What follows the last "/" must name a file of that folder and nothing else.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QChar(u'\0')))
        return false;
    const QString path = folder + QLatin1Char('/') + name;
    return insideStore(root, folder, path) && writeAtomically(path, data);
}
