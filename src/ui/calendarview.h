#pragma once

#include <QWidget>

// Placeholder page of the main window until calendar are built.
class CalendarView : public QWidget
{
    Q_OBJECT

public:
    explicit CalendarView(QWidget *parent = nullptr);

private:
    void setupUI();
};
