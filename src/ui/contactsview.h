#pragma once

#include <QWidget>

// Placeholder page of the main window until contacts are built.
class ContactsView : public QWidget
{
    Q_OBJECT

public:
    explicit ContactsView(QWidget *parent = nullptr);

private:
    void setupUI();
};
