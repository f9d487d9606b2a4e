#pragma once

#include "core/mailitem.h"

#include <QAbstractListModel>
#include <QList>

// The message headers of one folder (or of every stored message) as a table: column c
// carries role 257 + c, and every role answers on every column of a row.
class EmailListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        SubjectRole,
        SenderRole,
        RecipientRole,
        DateRole,
        ReadRole,
        FlaggedRole,
        AttachmentsRole,
        FileIdRole,
        SizeRole,
        MessageIdRole,
        SenderInitialRole,
    };

    explicit EmailListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setFolderId(int id);
    void refresh();

private:
    QList<MailItem> mailItems;
    int folderId = -1;
    // The rows' dates side by side: sorting reads them millions of times in random order,
    // and this keeps those reads within a small block of memory instead of across the
    // whole list of items.
    QList<QDateTime> dates;
};
