/*
 * Binds each prompt to its static QFileDialog, QInputDialog or QMessageBox call, and holds the
 * recipient test the composers share. Callers go through the function members, and so does
 * checkRecipient with its warning, so replacing a member changes what they all reach.
 */
#include "ui/compose/composeprompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QRegularExpression>

#include <algorithm>

ComposePrompts::ComposePrompts()
    : openFileName([](QWidget *parent, const QString &caption, const QString &filter) {
          return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
      })
    , openFileNames([](QWidget *parent, const QString &caption) {
          return QFileDialog::getOpenFileNames(parent, caption, QString());
      })
    , getInt([](QWidget *parent, const QString &title, const QString &label, int value,
                int minimum, int maximum, int step) -> std::optional<int> {
          // The returned number alone cannot show a cancel, since it may equal the starting value,
          // so ok decides.
          bool ok = false;
          const int chosen =
              QInputDialog::getInt(parent, title, label, value, minimum, maximum, step, &ok);
          if (!ok)
              return std::nullopt;
          return chosen;
      })
    , warning([](QWidget *parent, const QString &title, const QString &text) {
          QMessageBox::warning(parent, title, text, QMessageBox::Ok);
      })
    , question([](QWidget *parent, const QString &title, const QString &text,
                  QMessageBox::StandardButtons buttons,
                  QMessageBox::StandardButton defaultButton) {
          return QMessageBox::question(parent, title, text, buttons, defaultButton);
      })
{
}

// Looks only for text, not for a well-formed address: "; ," splits into three blank parts and
// fails, while " ,bob" passes on its second part.
bool ComposePrompts::checkRecipient(QWidget *parent, QLineEdit *to) const
{
    // Commas and semicolons part the recipients; a part of blanks alone names nobody.
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    const QStringList parts = to->text().split(separators);
    const bool named = std::any_of(parts.cbegin(), parts.cend(),
                                   [](const QString &part) { return !part.trimmed().isEmpty(); });
    if (named)
        return true;
    warning(parent, QStringLiteral("Missing Recipient"),
            QStringLiteral("Please enter at least one recipient."));
    // The real warning blocks until it is closed, so the focus moves afterwards.
    to->setFocus();
    return false;
}
