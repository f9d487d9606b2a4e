#include "ui/contactsview.h"

#include <QLabel>
#include <QVBoxLayout>

ContactsView::ContactsView(QWidget *parent)
    : QWidget(parent)
{
    setupUI();
}

void ContactsView::setupUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);

    auto *symbol = new QLabel(QStringLiteral("👥"), this);
    symbol->setAlignment(Qt::AlignCenter);
    QFont symbolFont = symbol->font();
    symbolFont.setPointSize(48);
    symbol->setFont(symbolFont);

    auto *title = new QLabel(QStringLiteral("Contacts"), this);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPointSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: #333;"));

    auto *line = new QLabel(QStringLiteral("Coming soon — manage your contacts here"), this);
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("color: #888; font-size: 13px;"));

    layout->addWidget(symbol);
    layout->addWidget(title);
    layout->addWidget(line);
}
