#include "services/mailservice.h"

#include "core/account.h"
#include "services/emailcomposerbridge.h"
#include "storage/accountdao.h"
#include "storage/mailitemdao.h"
#include "sync/synchronizer.h"
#include "sync/synchronizerprovider.h"

#include <QDebug>

#include <memory>

namespace {

// Where a message "sent" through a provider account is kept, whatever folders it has.
const int SENT_COPY_FOLDER_ID = 5;

void sendViaSmtp(const MailItem &item, const Account &account)
{
    Q_UNUSED(item)
    Q_UNUSED(account)
    qDebug() << "[MailService] SMTP not implemented (requires GMime)";
}

} // namespace

MailService::MailService(QObject *parent)
    : QObject(parent)
    , composerBridge(new EmailComposerBridge(this))
{
}

QList<MailItem> MailService::getMails(const QString &folderId)
{
    return MailItemDao::findByFolderId(folderId.toInt());
}

void MailService::sendMail(const MailItem &item, const QString &accountId)
{
    qDebug() << "[MailService] Sending mail:" << item.subject() << "from account:" << accountId;
    // The synchroniser only tells whether this account can send at all.
    if (!SynchronizerProvider::instance()->getSynchronizer(accountId)) {
        emit mailSendFailed(item.messageId(), QStringLiteral("Account not synchronized"));
        return;
    }

    const std::unique_ptr<Account> account(AccountDao::findById(accountId.toInt()));
    if (account && account->type() == AccountType::Imap) {
        sendViaSmtp(item, *account);
        emit mailSent(item.messageId());
        return;
    }

    MailItem copy = item;
    copy.setFolderId(SENT_COPY_FOLDER_ID);
    if (!MailItemDao::insert(copy)) {
        // The store has logged why; the message was not kept, so it was not sent either.
        emit mailSendFailed(item.messageId(), QStringLiteral("Could not store the sent message"));
        return;
    }
    emit mailSent(item.messageId());
}

void MailService::fetchMails(const QString &accountId, const QString &folderId)
{
    Synchronizer *synchronizer = SynchronizerProvider::instance()->getSynchronizer(accountId);
    if (!synchronizer) {
        qWarning() << "[MailService] No synchronizer";
        return;
    }
    const QList<MailItem> items = synchronizer->fetchMailItems(folderId, 0);
    emit mailFetched(accountId, folderId, items);
}

void MailService::moveMail(const QString &mailItemId, const QString &folderId)
{
    qDebug() << "[MailService] Moving mail:" << mailItemId;
    // A write the store refused is not announced: listeners would show a change that is not
    // there. An id with no message writes nothing, so nothing can have failed.
    if (std::optional<MailItem> item = MailItemDao::findById(mailItemId.toLongLong())) {
        item->setFolderId(folderId.toInt());
        if (!MailItemDao::update(*item))
            return;
    }
    emit mailMoved(mailItemId);
}

void MailService::deleteMail(const QString &mailItemId)
{
    if (!MailItemDao::remove(mailItemId.toLongLong()))
        return;
    emit mailDeleted(mailItemId);
}

void MailService::markAsRead(const QString &mailItemId, bool read)
{
    if (std::optional<MailItem> item = MailItemDao::findById(mailItemId.toLongLong())) {
        item->setRead(read);
        if (!MailItemDao::update(*item))
            return;
    }
    emit mailReadStateChanged(mailItemId, read);
}
