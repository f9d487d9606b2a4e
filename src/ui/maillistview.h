#pragma once

#include <QWidget>

class EmailListModel;
class QModelIndex;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

// The message list: a title bar with a compose button over a table of subject, sender and
// date, newest first. Reports clicks, and keyboard moves onto another row, only through its
// signals.
class MailListView : public QWidget
{
    Q_OBJECT

public:
    // What the id signals carry for a row whose id does not fit in an int.
    static constexpr int NO_MAIL = -1;

    explicit MailListView(QWidget *parent = nullptr);

    // The model is not owned.
    void setModel(EmailListModel *model);

signals:
    void emailSelected(int mailId);
    void emailOpenRequested(int mailId);
    void composeRequested();

private slots:
    void onRowSelected(const QModelIndex &index);

private:
    void setupUI();
    int mailIdAt(const QModelIndex &index) const;

    QTableView *tableView = nullptr;
    QSortFilterProxyModel *proxyModel = nullptr;
    QPushButton *composeButton = nullptr;
};
