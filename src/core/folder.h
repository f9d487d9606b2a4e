/*
 * A plain value type whose setters change one copy in memory and leave saving to the caller. The
 * role flags are separate booleans, so the type itself does not stop a folder from having several
 * roles or none.
 */
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// One mail folder of an account.
class Folder
{
public:
    // Gives id 0 and no roles; FolderService::getFolderById() returns such a folder when the id is
    // not found.
    Folder() = default;
    Folder(int id, int accountId, const QString &name, const QString &parentFolderId, bool isInbox,
           bool isSent, bool isDrafts, bool isTrash, int unreadCount, const QDateTime &lastSynced);

    int id() const { return m_id; }
    int accountId() const { return m_accountId; }
    QString name() const { return m_name; }
    // FolderService compares this together with the name to decide whether a folder is already
    // stored, so changing it makes the folder count as new.
    QString parentFolderId() const { return m_parentFolderId; }
    bool isInbox() const { return m_isInbox; }
    bool isSent() const { return m_isSent; }
    bool isDrafts() const { return m_isDrafts; }
    bool isTrash() const { return m_isTrash; }
    int unreadCount() const { return m_unreadCount; }
    QDateTime lastSynced() const { return m_lastSynced; }

    void setId(int id) { m_id = id; }
    void setAccountId(int accountId) { m_accountId = accountId; }
    void setName(const QString &name) { m_name = name; }
    void setParentFolderId(const QString &parentFolderId) { m_parentFolderId = parentFolderId; }
    void setInbox(bool inbox) { m_isInbox = inbox; }
    void setSent(bool sent) { m_isSent = sent; }
    void setDrafts(bool drafts) { m_isDrafts = drafts; }
    void setTrash(bool trash) { m_isTrash = trash; }
    void setUnreadCount(int count) { m_unreadCount = count; }
    void setLastSynced(const QDateTime &lastSynced) { m_lastSynced = lastSynced; }

private:
    int m_id = 0;
    int m_accountId = 0;
    QString m_name;
    QString m_parentFolderId;
    bool m_isInbox = false;
    bool m_isSent = false;
    bool m_isDrafts = false;
    bool m_isTrash = false;
    int m_unreadCount = 0;
    QDateTime m_lastSynced;
};

Q_DECLARE_METATYPE(Folder)
