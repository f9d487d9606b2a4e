#pragma once

#include <QStyledItemDelegate>

// Shows a message date as text in the list while the model keeps the QDateTime, so that
// sorting stays by time.
class MailDateDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit MailDateDelegate(QObject *parent = nullptr);

    QString displayText(const QVariant &value, const QLocale &locale) const override;
};
