/*
 * Builds a two-level tree of accounts and folders and exposes it to Qt's item views. Each model
 * index carries a raw pointer to its node, which nodeAt turns back into the node for the other
 * methods. Those pointers are valid only until refresh deletes the nodes, so the rebuild runs
 * inside a model reset, which makes views drop their indexes. The hidden root outlives each
 * rebuild and stands for the invalid index.
 */
#include "ui/folderlistmodel.h"

#include "auth/accountservice.h"
#include "core/account.h"
#include "core/folder.h"
#include "storage/folderdao.h"

#include <QDebug>

namespace {

const QString SAMPLE_EMAIL = QStringLiteral("brumi@example.com");

// Falls back to the address, so an account without a display name still gets a label.
QString accountName(const Account &account)
{
    return account.displayName().isEmpty() ? account.email() : account.displayName();
}

} // namespace

FolderTreeItem::FolderTreeItem(Type type, const QVariant &data, FolderTreeItem *parent)
    : itemType(type)
    , itemData(data)
    , parentNode(parent)
{
}

// Deleting a node deletes its whole subtree, as each child does the same in its own destructor.
FolderTreeItem::~FolderTreeItem()
{
    qDeleteAll(childItems);
}

// Takes ownership of the child, which must have been constructed with this node as its parent;
// otherwise its row() would search the wrong list.
void FolderTreeItem::appendChild(FolderTreeItem *child)
{
    childItems.append(child);
}

void FolderTreeItem::clearChildren()
{
    qDeleteAll(childItems);
    // Drops the dangling pointers, which the destructor would otherwise delete a second time.
    childItems.clear();
}

FolderTreeItem *FolderTreeItem::child(int row)
{
    if (row < 0 || row >= childItems.size())
        return nullptr;
    return childItems.at(row);
}

int FolderTreeItem::childCount() const
{
    return int(childItems.size());
}

// Searches the parent's list on each call. A node that was given a parent but not appended to it
// yields -1. The cast only matches the list's pointer type; nothing is modified.
int FolderTreeItem::row() const
{
    if (!parentNode)
        return 0;
    return int(parentNode->childItems.indexOf(const_cast<FolderTreeItem *>(this)));
}

FolderTreeItem *FolderTreeItem::parentItem()
{
    return parentNode;
}

FolderListModel::FolderListModel(AccountService *accountService, QObject *parent)
    : QAbstractItemModel(parent)
    , rootItem(new FolderTreeItem(FolderTreeItem::AccountItem, QStringLiteral("Root"), nullptr))
    , accountService(accountService)
{
    refresh();
}

FolderListModel::~FolderListModel()
{
    delete rootItem;
}

// Mapping the invalid index to the root lets index and rowCount treat the top level like any
// other.
FolderTreeItem *FolderListModel::nodeAt(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<FolderTreeItem *>(index.internalPointer()) : rootItem;
}

QModelIndex FolderListModel::index(int row, int column, const QModelIndex &parent) const
{
    // Rejects rows and columns outside the counts reported by rowCount and columnCount.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    FolderTreeItem *child = nodeAt(parent)->child(row);
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex FolderListModel::parent(const QModelIndex &index) const
{
    if (!index.isValid())
        return QModelIndex();
    FolderTreeItem *parentNode = nodeAt(index)->parentItem();
    // Accounts are top-level rows, so the root must not show up as their parent.
    if (!parentNode || parentNode == rootItem)
        return QModelIndex();
    // The row is the parent's own place among its siblings: a folder of the second account gets a
    // parent index with row 1.
    return createIndex(parentNode->row(), 0, parentNode);
}

int FolderListModel::rowCount(const QModelIndex &parent) const
{
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0)
        return 0;
    return nodeAt(parent)->childCount();
}

int FolderListModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant FolderListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const FolderTreeItem *node = nodeAt(index);
    const QVariant payload = node->data();
    const bool isAccount = node->type() == FolderTreeItem::AccountItem;

    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return isAccount ? accountName(payload.value<Account>()) : payload.value<Folder>().name();
    case ItemTypeRole:
        return int(node->type());
    case AccountIdRole:
        // An id that does not apply to the node's kind comes back as an invalid QVariant, so
        // callers can tell it from a real id.
        return isAccount ? QVariant(payload.value<Account>().id()) : QVariant();
    case FolderIdRole:
        return isAccount ? QVariant() : QVariant(payload.value<Folder>().id());
    case UnreadCountRole:
        return isAccount ? QVariant() : QVariant(payload.value<Folder>().unreadCount());
    default:
        return QVariant();
    }
}

Qt::ItemFlags FolderListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QHash<int, QByteArray> FolderListModel::roleNames() const
{
    return {
        {ItemTypeRole, "itemType"},
        {AccountIdRole, "accountId"},
        {FolderIdRole, "folderId"},
        {NameRole, "name"},
        {UnreadCountRole, "unreadCount"},
    };
}

void FolderListModel::refresh()
{
    beginResetModel();
    clearModel();
    setupModelData();
    endResetModel();
    qDebug() << "FolderListModel refreshed";
}

void FolderListModel::clearModel()
{
    // Keeps the root itself, so rootItem stays valid while the tree is empty.
    rootItem->clearChildren();
}

void FolderListModel::setupModelData()
{
    QList<Account> accounts = accountService->getAllAccounts();
    if (accounts.isEmpty()) {
        accounts.append(Account(1, SAMPLE_EMAIL, QStringLiteral("Brumi's Email"), AccountType::Imap,
                                QString(), QString(), QDateTime()));
    }

    for (const Account &account : std::as_const(accounts)) {
        auto *accountNode =
            new FolderTreeItem(FolderTreeItem::AccountItem, QVariant::fromValue(account), rootItem);
        // The constructor set only the link up to the parent; this adds the link down, and the
        // order of appending fixes the row.
        rootItem->appendChild(accountNode);

        QList<Folder> folders = FolderDao::findByAccountId(account.id());
        if (folders.isEmpty()) {
            for (const char *name : {"Inbox", "Sent", "Drafts", "Trash", "Spam"}) {
                Folder folder;
                folder.setName(QString::fromLatin1(name));
                folder.setAccountId(account.id());
                folders.append(folder);
            }
        }
        for (const Folder &folder : std::as_const(folders)) {
            accountNode->appendChild(new FolderTreeItem(FolderTreeItem::FolderItem,
                                                        QVariant::fromValue(folder), accountNode));
        }
    }
}
