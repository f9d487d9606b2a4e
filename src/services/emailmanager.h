#pragma once

#include "core/mailitem.h"

#include <QObject>
#include <QString>

// Front of a MIME message back end that this program does not have: every operation
// answers empty (or no) and says so in the debug log.
class EmailManager : public QObject
{
    Q_OBJECT

public:
    explicit EmailManager(QObject *parent);

    Q_INVOKABLE MailItem getMailItemById(qint64 id) const;
    Q_INVOKABLE QString getStorageDirectory() const;
    Q_INVOKABLE QString getEmailHtmlById(qint64 id) const;
    QString convertEmlToHtml(const QString &emlPath) const;
    Q_INVOKABLE bool sendEmail(const QString &to, const QString &subject, const QString &body);
};
