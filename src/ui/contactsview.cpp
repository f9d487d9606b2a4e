/*
 * Fills the widget, as soon as it is constructed, with an icon, a title and a coming-soon line.
 */
#include "ui/contactsview.h"

#include "ui/placeholderpage.h"

ContactsView::ContactsView(QWidget *parent)
    : QWidget(parent)
{
    setupUI();
}

void ContactsView::setupUI()
{
    buildPlaceholderPage(this, QStringLiteral("👥"), QStringLiteral("Contacts"),
                         QStringLiteral("Coming soon — manage your contacts here"));
}
