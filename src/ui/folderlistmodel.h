#pragma once

#include <QAbstractItemModel>
#include <QList>
#include <QVariant>

class AccountService;

// One node of the folder tree: an account (also the kind of the invisible root) or a
// folder. Owns its children.
class FolderTreeItem
{
public:
    enum Type { AccountItem = 0, FolderItem = 1 };

    // Does not add itself to the parent: the caller does that with appendChild.
    FolderTreeItem(Type type, const QVariant &data, FolderTreeItem *parent);
    ~FolderTreeItem();

    FolderTreeItem(const FolderTreeItem &) = delete;
    FolderTreeItem &operator=(const FolderTreeItem &) = delete;

    void appendChild(FolderTreeItem *child);
    void clearChildren();
    FolderTreeItem *child(int row);
    int childCount() const;
    int row() const;
    FolderTreeItem *parentItem();
    Type type() const { return itemType; }
    QVariant data() const { return itemData; }

private:
    Type itemType;
    QVariant itemData;
    QList<FolderTreeItem *> childItems;
    FolderTreeItem *parentNode;
};

// The folder tree of the mail page: one node per account and under it one per stored
// folder. Built once, from the accounts the service lists; with no account it shows a
// sample one, and an account without folders shows five default ones (neither stored).
class FolderListModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Roles {
        ItemTypeRole = Qt::UserRole + 1,
        AccountIdRole,
        FolderIdRole,
        NameRole,
        UnreadCountRole,
    };

    // The service is not owned and must outlive the model.
    FolderListModel(AccountService *accountService, QObject *parent = nullptr);
    ~FolderListModel() override;

    QModelIndex index(int row, int column,
                      const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &index) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QHash<int, QByteArray> roleNames() const override;

    void refresh();

private:
    void setupModelData();
    void clearModel();
    FolderTreeItem *nodeAt(const QModelIndex &index) const;

    FolderTreeItem *rootItem;
    AccountService *accountService;
};
