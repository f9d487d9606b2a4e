#include "ui/maildatedelegate.h"

#include <QDateTime>

MailDateDelegate::MailDateDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QString MailDateDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    if (value.metaType().id() != QMetaType::QDateTime)
        return QStyledItemDelegate::displayText(value, locale);
    // The reading pane's format, in English like the rest of the list.
    return QLocale::c().toString(value.toDateTime(), QStringLiteral("ddd, d MMM yyyy hh:mm"));
}
