#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLineEdit;
class QWidget;

// The modal questions the composers put to the user: file choosers, number prompts and
// message boxes. Each one is a replaceable function, so a test can answer in the user's
// place without a real dialog ever opening. A default-constructed set asks the real dialogs.
class ComposePrompts
{
public:
    ComposePrompts();

    // Caption, filter; an empty path means the user cancelled.
    std::function<QString(QWidget *parent, const QString &caption, const QString &filter)>
        openFileName;
    // Caption; an empty list means the user cancelled.
    std::function<QStringList(QWidget *parent, const QString &caption)> openFileNames;
    // Title, label, value, minimum, maximum, step; no value means the user cancelled.
    std::function<std::optional<int>(QWidget *parent, const QString &title, const QString &label,
                                     int value, int minimum, int maximum, int step)>
        getInt;
    std::function<void(QWidget *parent, const QString &title, const QString &text)> warning;
    std::function<QMessageBox::StandardButton(QWidget *parent, const QString &title,
                                              const QString &text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton)>
        question;

    // The composers' one recipient test: true when some part of `to` between commas and
    // semicolons holds more than blanks and format characters. Otherwise the "Missing
    // Recipient" warning goes up over `parent` and the focus moves to `to`.
    bool checkRecipient(QWidget *parent, QLineEdit *to) const;
};
