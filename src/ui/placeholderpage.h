#pragma once

#include <QString>

class QWidget;

// Lays out a page that only announces a feature: a large symbol, a title and one line.
void buildPlaceholderPage(QWidget *page, const QString &symbol, const QString &title,
                          const QString &line);
