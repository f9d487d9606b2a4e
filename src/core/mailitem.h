/*
 * A plain value type that serves both stored and composed messages. Changing a message means
 * working on a copy: MailService looks one up, calls a setter and hands the result to the store,
 * and without that last step the change is lost. The constructor covers the header fields, while
 * the body and composing addresses come in through setters.
 */
#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// One message: the header data the store keeps, plus the body and addresses of a message
// being composed, which the store does not keep.
class MailItem
{
public:
    // Gives id 0, folder 0, unread and unflagged, with an invalid date until setDate() is called.
    MailItem() = default;
    MailItem(qint64 id, int folderId, const QString &subject, const QString &sender,
             const QString &recipient, const QDateTime &date, bool read, bool flagged,
             const QList<QString> &attachments, const QString &fileId, qint64 size,
             const QString &messageId);

    qint64 id() const { return m_id; }
    int folderId() const { return m_folderId; }
    QString subject() const { return m_subject; }
    QString sender() const { return m_sender; }
    QString recipient() const { return m_recipient; }
    QDateTime date() const { return m_date; }
    bool isRead() const { return m_read; }
    bool isFlagged() const { return m_flagged; }
    // Holds names alone when the message comes from EmailComposerBridge, with no file contents.
    QList<QString> attachments() const { return m_attachments; }
    QString fileId() const { return m_fileId; }
    qint64 size() const { return m_size; }
    // MailService reports the outcome of sending under this text id and not under the numeric one,
    // so it must be set before a message is sent.
    QString messageId() const { return m_messageId; }
    QString bodyHtml() const { return m_bodyHtml; }

    void setId(qint64 id) { m_id = id; }
    void setFolderId(int folderId) { m_folderId = folderId; }
    void setSubject(const QString &subject) { m_subject = subject; }
    void setSender(const QString &sender) { m_sender = sender; }
    void setRecipient(const QString &recipient) { m_recipient = recipient; }
    void setDate(const QDateTime &date) { m_date = date; }
    void setRead(bool read) { m_read = read; }
    void setFlagged(bool flagged) { m_flagged = flagged; }
    void setAttachments(const QList<QString> &attachments) { m_attachments = attachments; }
    void setFileId(const QString &fileId) { m_fileId = fileId; }
    void setSize(qint64 size) { m_size = size; }
    void setMessageId(const QString &messageId) { m_messageId = messageId; }
    void setBodyHtml(const QString &bodyHtml) { m_bodyHtml = bodyHtml; }
    void setTo(const QString &to) { m_to = to; }
    void setCc(const QString &cc) { m_cc = cc; }
    void setBcc(const QString &bcc) { m_bcc = bcc; }

private:
    qint64 m_id = 0;
    int m_folderId = 0;
    QString m_subject;
    QString m_sender;
    QString m_recipient;
    QDateTime m_date;
    bool m_read = false;
    bool m_flagged = false;
    QList<QString> m_attachments;
    QString m_fileId;
    qint64 m_size = 0;
    QString m_messageId;
    QString m_bodyHtml;
    QString m_to;
    QString m_cc;
    QString m_bcc;
};

// Lets a MailItem be held in a QVariant, as an invokable method's return value may need.
Q_DECLARE_METATYPE(MailItem)
