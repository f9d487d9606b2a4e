#pragma once

#include "core/mailitem.h"

#include <QList>

#include <optional>

// Reads and writes the MailCopy table (header data and flags). Stateless: every call runs
// one statement. Bodies, attachment names and To/Cc/Bcc are not stored.
class MailItemDao
{
public:
    MailItemDao() = delete;

    static bool insert(const MailItem &item);
    // An item without attachment names keeps the stored hasAttachment: items read from the
    // store carry no names, and marking one read must not lose the flag.
    static bool update(const MailItem &item);
    // Writes only the columns that `fields` names (column names, such as "read"; also
    // "attachments" for hasAttachment); names of no stored column are passed over.
    static bool updateFields(const MailItem &item, const QList<QString> &fields);
    static bool remove(qint64 id);
    static std::optional<MailItem> findById(qint64 id);
    static QList<MailItem> findAll();
    static QList<MailItem> findByFolderId(int folderId);
    static QList<MailItem> findByFolderIdSinceUid(int folderId, qint64 sinceUid);
};
