/*
 * Answers each request with a fixed result and ignores its arguments, so no call here reads,
 * stores or sends mail.
 */
#include "services/emailmanager.h"

#include <QDebug>

EmailManager::EmailManager(QObject *parent)
    : QObject(parent)
{
}

MailItem EmailManager::getMailItemById(qint64 id) const
{
    Q_UNUSED(id)
    qDebug() << "[EmailManager] getMailItemById (stub)";
    // The default item has id 0 and empty fields, whatever id was asked for.
    return MailItem();
}

QString EmailManager::getStorageDirectory() const
{
    qDebug() << "[EmailManager] getStorageDirectory (stub)";
    return QString();
}

QString EmailManager::getEmailHtmlById(qint64 id) const
{
    Q_UNUSED(id)
    qDebug() << "[EmailManager] getEmailHtmlById (stub)";
    // Unlike the other text results this one is not empty, so a check for an empty string does not
    // detect the missing message.
    return QStringLiteral("<html><body><p>GMime not available</p></body></html>");
}

QString EmailManager::convertEmlToHtml(const QString &emlPath) const
{
    Q_UNUSED(emlPath)
    qDebug() << "[EmailManager] convertEmlToHtml (stub)";
    return QString();
}

bool EmailManager::sendEmail(const QString &to, const QString &subject, const QString &body)
{
    Q_UNUSED(to)
    Q_UNUSED(subject)
    Q_UNUSED(body)
    qDebug() << "[EmailManager] sendEmail (stub)";
    // False tells the caller that nothing was sent.
    return false;
}
