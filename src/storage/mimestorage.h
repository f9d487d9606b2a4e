#pragma once

#include "core/mailitem.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

// Keeps messages as .eml files below the application data folder's "mails" folder, and
// attachment contents in its "attachments" folder. A message's key is its message id (a
// fresh UUID when it has none); its file name is the key with "%", "/", "\\" and NUL
// percent-encoded, then ".eml". The file system is the only record, there is no index.
class MimeStorageService : public QObject
{
    Q_OBJECT

public:
    explicit MimeStorageService(QObject *parent = nullptr);
    ~MimeStorageService() override;

    QString storagePath() const;
    // Creates `path` with any missing parents (private to the user) and returns its
    // absolute path, also when creating failed.
    QString ensureDirectory(const QString &path) const;

    // Returns the key, or an empty string on failure.
    QString saveEmlFile(const QString &outerFolder, const QString &innerFolder,
                        const MailItem &item);
    // Lookups by key search the message folders, never the attachments folder; a file an
    // earlier version saved under its old name is still found.
    QString getEmlFilePath(const QString &fileId) const;
    QByteArray readEmlFile(const QString &fileId) const;
    bool deleteEmlFile(const QString &fileId);
    QStringList listAttachments(const QString &fileId) const;
    bool saveAttachment(const QString &fileId, const QString &fileName, const QByteArray &data);
};
