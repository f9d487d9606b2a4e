/*
 * Gathers composed fields into a message and announces it, and separately turns plain text into
 * HTML. The two steps are not linked: createMailItem() stores the body as given, so plain text
 * must go through renderBodyToHtml() first.
 */
#include "services/emailcomposerbridge.h"

#include <QDateTime>
#include <QDebug>
#include <QUuid>

EmailComposerBridge::EmailComposerBridge(QObject *parent)
    : QObject(parent)
{
}

MailItem EmailComposerBridge::createMailItem(const QString &to, const QString &cc,
                                             const QString &bcc, const QString &subject,
                                             const QString &bodyHtml, const QString &from,
                                             const QList<EmailComposerBridge::Attachment> &attachments)
{
    MailItem item;
    item.setSubject(subject);
    item.setSender(from);
    item.setTo(to);
    item.setCc(cc);
    item.setBcc(bcc);
    item.setBodyHtml(bodyHtml);
    item.setDate(QDateTime::currentDateTime());
    // A fresh random UUID identifies the message before any store has given it a number.
    item.setMessageId(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QList<QString> names;
    names.reserve(attachments.size());
    for (const Attachment &attachment : attachments)
        names.append(attachment.fileName);
    item.setAttachments(names);

    qDebug() << "[EmailComposerBridge] Created mail:" << subject << "to:" << to;
    // Directly connected slots run here, before the caller receives the returned item.
    emit mailReadyToSend(item);
    return item;
}

QString EmailComposerBridge::renderBodyToHtml(const QString &plainText) const
{
    QString text = plainText;
    // "&" first, so the entities made next are not escaped again.
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    // CRLF goes before the lone line feed, or a carriage return would remain before each break:
    // "a<b\r\nc" becomes "a&lt;b<br>c".
    text.replace(QLatin1String("\r\n"), QLatin1String("<br>"));
    text.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return QLatin1String("<html><body>") + text + QLatin1String("</body></html>");
}
