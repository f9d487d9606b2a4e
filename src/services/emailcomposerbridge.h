#pragma once

#include "core/mailitem.h"

#include <QList>
#include <QObject>
#include <QString>

// Turns the fields of a composed message into a MailItem ready to be sent.
class EmailComposerBridge : public QObject
{
    Q_OBJECT

public:
    struct Attachment
    {
        QString fileName; // becomes the entry in the message's attachment list
    };

    explicit EmailComposerBridge(QObject *parent);

    MailItem createMailItem(const QString &to, const QString &cc, const QString &bcc,
                            const QString &subject, const QString &bodyHtml, const QString &from,
                            const QList<EmailComposerBridge::Attachment> &attachments);
    QString renderBodyToHtml(const QString &plainText) const;

signals:
    void mailReadyToSend(const MailItem &mail);
    void mailSendFailed(const QString &errorMessage);
};
