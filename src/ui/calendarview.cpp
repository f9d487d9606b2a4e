/*
 * Shows the calendar page's icon, title and notice, which buildPlaceholderPage puts on the widget
 * during construction.
 */
#include "ui/calendarview.h"

#include "ui/placeholderpage.h"

CalendarView::CalendarView(QWidget *parent)
    : QWidget(parent)
{
    setupUI();
}

void CalendarView::setupUI()
{
    buildPlaceholderPage(this, QStringLiteral("📅"), QStringLiteral("Calendar"),
                         QStringLiteral("Coming soon — integrated calendar with email"));
}
