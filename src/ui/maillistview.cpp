/*
 * Shows the messages of an EmailListModel in a table in which each column stands for one model
 * role, counted from IdRole. A sorting proxy sits between the table and the model, so the indexes
 * the table reports belong to the proxy and have to be mapped back before an id is read. setupUI
 * builds the widgets and the proxy once; setModel may follow at any later time and then picks the
 * visible columns and the first sort order. Clicks and keyboard moves meet in onRowSelected, which
 * turns the row into an id through mailIdAt and emits it.
 */
#include "ui/maillistview.h"

#include "ui/emaillistmodel.h"
#include "ui/keyselectview.h"
#include "ui/maildatedelegate.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include <limits>

namespace {

// Orders the rows of a column by that column's own value (role 257 + column): texts without
// regard to case, dates by instant with undated messages below every dated one.
class ColumnSortProxy : public QSortFilterProxyModel
{
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override
    {
        // Both indexes belong to the source model and share a column, so one role serves both
        // sides: a cell of column 4 is compared by role IdRole + 4, whatever text the cell
        // displays.
        const int role = EmailListModel::IdRole + left.column();
        const QVariant a = left.data(role);
        const QVariant b = right.data(role);
        if (a.metaType().id() == QMetaType::QString)
            return a.toString().compare(b.toString(), sortCaseSensitivity()) < 0;
        // Values that QVariant cannot order against each other are not Less in either direction,
        // so the sort treats them as equal.
        return QVariant::compare(a, b) == QPartialOrdering::Less;
    }
};

// Whole rows are selected, so Home and End go to the first and the last message rather than
// to the first and the last column of the current one.
class MessageTable : public KeySelectView<QTableView>
{
public:
    using KeySelectView::KeySelectView;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        // For QTableView, Home alone stays in the current row and Ctrl+Home goes to the first row.
        // Adding the modifier turns the first into the second; with Ctrl already held nothing
        // changes.
        if (action == MoveHome || action == MoveEnd)
            modifiers |= Qt::ControlModifier;
        return KeySelectView::moveCursor(action, modifiers);
    }
};

} // namespace

MailListView::MailListView(QWidget *parent)
    : QWidget(parent)
{
    setupUI();
}

void MailListView::setupUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *titleBar = new QWidget(this);
    titleBar->setFixedHeight(48);
    titleBar->setStyleSheet(QStringLiteral("background-color: #1976D2;"));
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(16, 0, 10, 0);

    auto *title = new QLabel(QStringLiteral("Orvalo Mail"), titleBar);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 18px; font-weight: bold;"));
    titleLayout->addWidget(title);
    titleLayout->addStretch();

    composeButton = new QPushButton(QStringLiteral("\u270E"), titleBar);
    composeButton->setFixedSize(36, 36);
    composeButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #e0e0e0; border-radius: 4px; font-size: 18px; "
        "color: #333; }"
        "QPushButton:hover { background-color: #d0d0d0; }"));
    titleLayout->addWidget(composeButton);
    connect(composeButton, &QPushButton::clicked, this, &MailListView::composeRequested);
    layout->addWidget(titleBar);

    auto *table = new MessageTable(this);
    // The table emits clicked for the mouse only, so keyboard moves need this second way into the
    // same slot.
    table->setKeyMoveHandler([this](const QModelIndex &index) { onRowSelected(index); });
    tableView = table;
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView->setShowGrid(false);
    // One line per row, cut with an ellipsis: the row's height holds no second line.
    tableView->setWordWrap(false);
    tableView->setTextElideMode(Qt::ElideRight);
    tableView->setAlternatingRowColors(true);
    tableView->verticalHeader()->hide();
    tableView->horizontalHeader()->setStretchLastSection(true);
    tableView->horizontalHeader()->setSectionsClickable(true);
    // A click on a header sorts the table's model, which is the proxy, so the source model keeps
    // its own row order.
    tableView->setSortingEnabled(true);
    tableView->setFrameShape(QFrame::NoFrame);
    tableView->setStyleSheet(QStringLiteral(
        "QTableView { background-color: #ffffff; alternate-background-color: #f9f9fb; "
        "border: none; }"
        "QTableView::item { padding: 8px; border-bottom: 1px solid #e8e8ed; }"
        "QTableView::item:selected { background-color: #e3f2fd; color: #1a1a2e; }"
        "QHeaderView::section { background-color: #f5f5f7; padding: 8px; border: none; "
        "border-bottom: 1px solid #d1d1d6; font-weight: 600; color: #555; }"));
    // The column number is the role's distance from IdRole, the same rule that lessThan and
    // setModel use. The view does not take ownership of a delegate, so the table is made its
    // parent.
    tableView->setItemDelegateForColumn(EmailListModel::DateRole - EmailListModel::IdRole,
                                        new MailDateDelegate(tableView));
    layout->addWidget(tableView);

    proxyModel = new ColumnSortProxy(this);
    proxyModel->setSortCaseSensitivity(Qt::CaseInsensitive);
    // Rows that are added or changed later move to their sorted place without another sort call,
    // so a row number is no lasting handle on a message.
    proxyModel->setDynamicSortFilter(true);
    tableView->setModel(proxyModel);

    // The first click of a double click is reported too, so emailSelected goes out before
    // emailOpenRequested for the same row.
    connect(tableView, &QTableView::clicked, this, &MailListView::onRowSelected);
    connect(tableView, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            emit emailOpenRequested(mailIdAt(index));
    });
}

void MailListView::setModel(EmailListModel *model)
{
    // This has to come first: without a source the proxy has no columns, so the loop would hide
    // nothing and the header calls below would address sections that do not exist. The model needs
    // at least five columns, since column 4 is the highest one used.
    proxyModel->setSourceModel(model);
    for (int column = 0; column < proxyModel->columnCount(); ++column) {
        const int role = EmailListModel::IdRole + column;
        const bool shown = role == EmailListModel::SubjectRole
            || role == EmailListModel::SenderRole || role == EmailListModel::DateRole;
        tableView->setColumnHidden(column, !shown);
    }
    tableView->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    tableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    // Descending by time puts the newest message on top and undated ones at the bottom.
    tableView->sortByColumn(4, Qt::DescendingOrder);
}

void MailListView::onRowSelected(const QModelIndex &index)
{
    // A row whose id does not fit still emits, carrying NO_MAIL, so receivers must expect a
    // selection that names no message.
    if (index.isValid())
        emit emailSelected(mailIdAt(index));
}

int MailListView::mailIdAt(const QModelIndex &index) const
{
    // The signals carry ids as int although the store's are 64-bit. Cut down to an int, a
    // larger id would name another message, so it names none.
    const qlonglong id = proxyModel->mapToSource(index).data(EmailListModel::IdRole).toLongLong();
    // The check comes before the cast: 2147483647 passes unchanged, while 2147483648 and any
    // negative id become NO_MAIL.
    return id >= 0 && id <= std::numeric_limits<int>::max() ? int(id) : NO_MAIL;
}
