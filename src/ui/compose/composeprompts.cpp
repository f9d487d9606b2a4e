/*
 * Binds each prompt to the matching static Qt dialog, which blocks until the user answers, and
 * tests a recipient line. That test raises its message through the replaceable `warning` member,
 * so a substitute receives it too. A member set to an empty function throws std::bad_function_call
 * when invoked.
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
          bool ok = false;
          const int chosen =
              QInputDialog::getInt(parent, title, label, value, minimum, maximum, step, &ok);
          // On cancel getInt still returns an ordinary int, so only `ok` tells it from a chosen
          // number.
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

namespace {

// Blanks and format characters (zero-width spaces, joiners, byte order marks, direction
// marks), which a paste from a web page or a chat often carries, draw nothing and name nobody.
bool namesSomeone(const QString &part)
{
    // Whole code points, because a format character beyond U+FFFF would otherwise arrive as two
    // surrogates, whose category is not Other_Format, and count as a name.
    const QList<uint> characters = part.toUcs4();
    return std::any_of(characters.cbegin(), characters.cend(), [](uint c) {
        return !QChar::isSpace(c) && QChar::category(c) != QChar::Other_Format;
    });
}

} // namespace

bool ComposePrompts::checkRecipient(QWidget *parent, QLineEdit *to) const
{
    // Commas and semicolons part the recipients.
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    // Empty parts are kept but harmless: " ; ," gives " ", " " and "", none of which names anyone,
    // while ";x" passes on its second part. Address syntax is not checked.
    const QStringList parts = to->text().split(separators);
    const bool named = std::any_of(parts.cbegin(), parts.cend(), namesSomeone);
    if (named)
        return true;
    warning(parent, QStringLiteral("Missing Recipient"),
            QStringLiteral("Please enter at least one recipient."));
    // Comes after the modal warning has returned, so the closing box does not take the focus back.
    to->setFocus();
    return false;
}
