/*
 * Holds the messages of the chosen folder in memory and answers views from there, so the storage
 * is read only in refresh. That method fills the item list and the date list together, in the same
 * order, and data relies on a row meaning the same message in both. Changing the folder goes
 * through refresh too, as a full model reset.
 */
#include "ui/emaillistmodel.h"

#include "storage/mailitemdao.h"
#include "ui/headertext.h"

#include <QDebug>

namespace {

// Must equal the number of entries in Roles, since each column maps to one role; a new role needs
// this raised as well.
constexpr int COLUMN_COUNT = 12;

} // namespace

EmailListModel::EmailListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // -1 selects the messages of all folders. The refresh below queries at once, so the storage
    // must be ready before the model is created.
    folderId = -1;
    refresh();
}

int EmailListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(mailItems.size());
}

int EmailListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant EmailListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= mailItems.size())
        return QVariant();
    // Calls itself once with the column's own role: column 4 asks for IdRole + 4, which is
    // DateRole. Only strings are cleaned; dates, numbers and flags pass through unchanged.
    if (role == Qt::DisplayRole) {
        // What the list draws is cleaned for one line; the role values stay as stored.
        const QVariant value = data(index, IdRole + index.column());
        return value.userType() == QMetaType::QString ? displayHeaderText(value.toString()) : value;
    }

    // A reference: sorting a large folder calls this millions of times.
    const MailItem &item = mailItems.at(index.row());
    switch (role) {
    case IdRole:
        return qlonglong(item.id());
    case SubjectRole:
        return item.subject();
    case SenderRole:
        return item.sender();
    case RecipientRole:
        return item.recipient();
    case DateRole:
        return dates.at(index.row());
    case ReadRole:
        return item.isRead();
    case FlaggedRole:
        return item.isFlagged();
    case AttachmentsRole:
        return QVariant::fromValue(item.attachments());
    case FileIdRole:
        return item.fileId();
    case SizeRole:
        return qlonglong(item.size());
    case MessageIdRole:
        return item.messageId();
    case SenderInitialRole: {
        const QString sender = item.sender();
        // The check comes first because an empty string has no character 0.
        return sender.isEmpty() ? QString() : QString(sender.at(0).toUpper());
    }
    default:
        return QVariant();
    }
}

QVariant EmailListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        // Section 1 gives SubjectRole, by the same mapping as the columns. Untitled sections fall
        // through to the base class, which numbers them from 1.
        switch (section + IdRole) {
        case SubjectRole:
            return tr("Subject");
        case SenderRole:
            return tr("From");
        case DateRole:
            return tr("Date");
        default:
            break;
        }
    }
    return QAbstractListModel::headerData(section, orientation, role);
}

QHash<int, QByteArray> EmailListModel::roleNames() const
{
    return {
        {IdRole, "id"},
        {SubjectRole, "subject"},
        {SenderRole, "sender"},
        {RecipientRole, "recipient"},
        {DateRole, "date"},
        {ReadRole, "read"},
        {FlaggedRole, "flagged"},
        {AttachmentsRole, "attachments"},
        {FileIdRole, "fileId"},
        {SizeRole, "size"},
        {MessageIdRole, "messageId"},
        {SenderInitialRole, "senderInitial"},
    };
}

void EmailListModel::setFolderId(int id)
{
    // Choosing the current folder again does not reload it; call refresh to pick up new messages.
    if (id == folderId)
        return;
    folderId = id;
    refresh();
}

void EmailListModel::refresh()
{
    // Both lists must change between the begin and end calls, so no view reads rows while they
    // differ in length.
    beginResetModel();
    mailItems = folderId == -1 ? MailItemDao::findAll() : MailItemDao::findByFolderId(folderId);
    dates.clear();
    dates.reserve(mailItems.size());
    for (const MailItem &item : std::as_const(mailItems))
        dates.append(item.date());
    endResetModel();
    qDebug() << "EmailListModel refreshed with" << mailItems.size() << "emails for folderId"
             << folderId;
}
