/*
 * Builds its three labels as children of the widget passed in, so that widget owns them and the
 * caller gets nothing back to keep or free.
 */
#include "ui/placeholderpage.h"

#include <QLabel>
#include <QVBoxLayout>

void buildPlaceholderPage(QWidget *page, const QString &symbolText, const QString &titleText,
                          const QString &lineText)
{
    // Constructing the layout with page installs it there. A QWidget holds one layout at a time,
    // so page must arrive without one; a second call on the same page would not replace the first
    // layout.
    auto *layout = new QVBoxLayout(page);
    layout->setAlignment(Qt::AlignCenter);

    auto *symbol = new QLabel(symbolText, page);
    symbol->setAlignment(Qt::AlignCenter);
    QFont symbolFont = symbol->font();
    symbolFont.setPointSize(48);
    symbol->setFont(symbolFont);

    auto *title = new QLabel(titleText, page);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPointSize(20);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: #333;"));

    auto *line = new QLabel(lineText, page);
    line->setAlignment(Qt::AlignCenter);
    line->setStyleSheet(QStringLiteral("color: #888; font-size: 13px;"));

    layout->addWidget(symbol);
    layout->addWidget(title);
    layout->addWidget(line);
}
