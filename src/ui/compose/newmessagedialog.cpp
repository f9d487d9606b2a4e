/*
 * Runs a modal-style message window whose input is read back through getters once it has ended.
 * The send slots check the input and record whether a time was chosen, and every ending goes
 * through endWith, which sets the dialog result. Cancelling and closing the window first pass
 * endUnlessKept, which may ask about unsaved input and keep the dialog open. Attachments live in
 * two parallel lists, the paths and the visible rows, which have to change together.
 */
#include "ui/compose/newmessagedialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextList>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Widest an inserted picture may be, in pixels; onInsertImage shrinks anything wider.
constexpr int MaxImageWidth = 600;

const QString CopyButtonStyle = QStringLiteral(
    "QPushButton { border: 1px solid #ccc; border-radius: 4px; padding: 4px 8px; "
    "font-size: 11px; background: #f0f0f0; } QPushButton:hover { background: #e0e0e0; }");
// Marks a copy button whose field is showing; the toggle slots swap it with CopyButtonStyle.
const QString CopyButtonOnStyle = QStringLiteral(
    "QPushButton { border: 1px solid #0078d4; border-radius: 4px; padding: 4px 8px; "
    "font-size: 11px; background: #e8f4ff; color: #0078d4; }");

}

// The accounts fill the sender box in the order given, and the first one starts out selected.
// setupUI has to run first, as it creates every widget used here.
NewMessageDialog::NewMessageDialog(const QList<QString> &accounts, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("New Message"));
    setMinimumSize(750, 600);
    resize(850, 700);
    setupUI();
    fromCombo->addItems(accounts);
    ccEdit->hide();
    bccEdit->hide();
    scheduleEdit->hide();
    // The starting text is the baseline that hasUnsavedChanges compares the body with, so anything
    // that fills in the body beforehand does not count as the user's input.
    initialBody = bodyEdit->toPlainText();
    connect(sendNowButton, &QPushButton::clicked, this, &NewMessageDialog::onSendNow);
    connect(scheduleButton, &QPushButton::clicked, this, &NewMessageDialog::onSendLater);
}

NewMessageDialog::~NewMessageDialog() = default;

void NewMessageDialog::setupUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);

    auto *header = new QVBoxLayout;
    header->setSpacing(6);
    // Adds a label and a stretching field as one line of the header. The row is returned so that
    // the To line can take its CC and BCC buttons as well.
    const auto addRow = [this, header](const QString &label, QWidget *field) {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(label, this));
        row->addWidget(field, 1);
        header->addLayout(row);
        return row;
    };
    const auto lineEdit = [this](const QString &placeholder) {
        auto *edit = new QLineEdit(this);
        edit->setPlaceholderText(placeholder);
        return edit;
    };

    fromCombo = new QComboBox(this);
    fromCombo->setMinimumWidth(400);
    addRow(QStringLiteral("From:"), fromCombo);

    toEdit = lineEdit(QStringLiteral("To"));
    QHBoxLayout *toRow = addRow(QStringLiteral("To:"), toEdit);
    ccButton = new QPushButton(QStringLiteral("CC"), this);
    ccButton->setFixedWidth(48);
    ccButton->setStyleSheet(CopyButtonStyle);
    bccButton = new QPushButton(QStringLiteral("BCC"), this);
    bccButton->setFixedWidth(48);
    bccButton->setStyleSheet(ccButton->styleSheet());
    toRow->addWidget(ccButton);
    toRow->addWidget(bccButton);
    connect(ccButton, &QPushButton::clicked, this, &NewMessageDialog::toggleCc);
    connect(bccButton, &QPushButton::clicked, this, &NewMessageDialog::toggleBcc);

    ccEdit = lineEdit(QStringLiteral("Cc"));
    addRow(QStringLiteral("Cc:"), ccEdit);
    bccEdit = lineEdit(QStringLiteral("Bcc"));
    addRow(QStringLiteral("Bcc:"), bccEdit);
    subjectEdit = lineEdit(QStringLiteral("Subject"));
    addRow(QStringLiteral("Subject:"), subjectEdit);
    layout->addLayout(header);

    formatToolBar = new QToolBar(QStringLiteral("Format"), this);
    formatToolBar->setIconSize(QSize(16, 16));
    formatToolBar->setStyleSheet(QStringLiteral(
        "QToolBar { border: 1px solid #d1d1d6; border-radius: 4px; background: #f9f9f9; "
        "spacing: 4px; padding: 2px; }"));

    // The editor is created before setupRichTextToolbar runs because the undo button connects
    // straight to it, although the toolbar is placed above it in the layout.
    bodyEdit = new QTextEdit(this);
    bodyEdit->setAcceptRichText(true);
    bodyEdit->setPlaceholderText(QStringLiteral("Write your message..."));
    bodyEdit->setFrameShape(QFrame::StyledPanel);
    bodyEdit->setStyleSheet(QStringLiteral(
        "QTextEdit { border: 1px solid #d1d1d6; border-radius: 4px; padding: 8px; font-size: 13px; "
        "font-family: 'Segoe UI', Roboto, Helvetica; }"
        "QTextEdit:focus { border-color: #0078d4; }"));
    // Keeps the bold, italic and underline buttons in step with the text at the cursor.
    connect(bodyEdit, &QTextEdit::currentCharFormatChanged, this,
            &NewMessageDialog::currentCharFormatChanged);

    setupRichTextToolbar(formatToolBar);
    layout->addWidget(formatToolBar, 0);
    layout->addWidget(bodyEdit, 1);

    auto *attachRow = new QHBoxLayout;
    attachButton = new QPushButton(QStringLiteral("Attach Files..."), this);
    attachButton->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #ccc; border-radius: 4px; padding: 6px 12px; "
        "font-size: 12px; background: #f0f0f0; } QPushButton:hover { background: #e0e0e0; }"));
    attachRow->addWidget(attachButton, 0);
    attachmentList = new QListWidget(this);
    attachmentList->setMaximumHeight(60);
    attachmentList->setMinimumWidth(300);
    attachmentList->setStyleSheet(QStringLiteral(
        "QListWidget { border: 1px solid #e0e0e0; border-radius: 4px; font-size: 11px; }"));
    // The list takes up room only while there is something attached; onAttachFile and
    // removeAttachment show or hide it.
    attachmentList->hide();
    attachRow->addWidget(attachmentList, 1);
    connect(attachButton, &QPushButton::clicked, this, &NewMessageDialog::onAttachFile);
    // A double click on a row removes that attachment.
    connect(attachmentList, &QListWidget::itemDoubleClicked, this,
            &NewMessageDialog::removeAttachment);
    layout->addLayout(attachRow);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    discardButton = new QPushButton(QStringLiteral("Discard"), this);
    discardButton->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #ccc; border-radius: 6px; padding: 8px 20px; "
        "font-size: 13px; font-weight: bold; background: #f0f0f0; color: #333; } "
        "QPushButton:hover { background: #e0e0e0; }"));
    // The explicit Discard is the one way out that does not ask.
    connect(discardButton, &QPushButton::clicked, this, [this] { endWith(QDialog::Rejected); });
    buttonRow->addWidget(discardButton, 0);

    // The time of a scheduled send; it appears beside "Schedule..." once the user asks to
    // schedule, so the proposed time can be checked and changed before it is taken.
    scheduleEdit = new QDateTimeEdit(QDateTime::currentDateTime().addSecs(3600), this);
    // The editor starts one hour ahead of the moment the dialog is built, for example 15:00 for a
    // dialog built at 14:00.
    scheduleEdit->setCalendarPopup(true);
    scheduleEdit->setDisplayFormat(QStringLiteral("dd/MM/yyyy hh:mm AP"));
    scheduleEdit->setStyleSheet(QStringLiteral(
        "QDateTimeEdit { border: 1px solid #ccc; border-radius: 4px; padding: 6px 8px; "
        "font-size: 12px; }"));
    buttonRow->addWidget(scheduleEdit, 0);

    scheduleButton = new QPushButton(QStringLiteral("Schedule..."), this);
    scheduleButton->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #0078d4; border-radius: 6px; padding: 8px 20px; "
        "font-size: 13px; font-weight: bold; background: #ffffff; color: #0078d4; } "
        "QPushButton:hover { background: #e8f4ff; }"));
    buttonRow->addWidget(scheduleButton, 0);
    sendNowButton = new QPushButton(QStringLiteral("Send Now"), this);
    sendNowButton->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; border-radius: 6px; padding: 8px 24px; font-size: 13px; "
        "font-weight: bold; background: #0078d4; color: white; } "
        "QPushButton:hover { background: #106ebe; }"));
    buttonRow->addWidget(sendNowButton, 0);
    layout->addLayout(buttonRow);

    // No button is the dialog's default: Return in a field would otherwise press one of
    // them ("CC" first of all) and open, send or close without being asked.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(false);
}

// Fills the toolbar. The three character formats are checkable and show a state, while the list,
// table and image entries just act once per click.
void NewMessageDialog::setupRichTextToolbar(QToolBar *toolbar)
{
    // Ties a new toolbar entry to one of the dialog's slots. The action is returned so that the
    // format entries can be made checkable.
    const auto addTool = [this, toolbar](const QString &text, const QString &tip,
                                         void (NewMessageDialog::*slot)()) {
        QAction *action = toolbar->addAction(text);
        action->setToolTip(tip);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    // Builds a label font that shows the format it stands for. It takes a plain function pointer,
    // so the lambdas passed in cannot capture anything.
    const auto labelFont = [](void (*style)(QFont &)) {
        QFont font(QStringLiteral("Segoe UI"), 11);
        style(font);
        return font;
    };

    boldAction = addTool(QStringLiteral("B"), QStringLiteral("Bold (Ctrl+B)"),
                         &NewMessageDialog::onFormatBold);
    // Without this isChecked() would stay false, and onFormatBold would set normal weight on each
    // click.
    boldAction->setCheckable(true);
    boldAction->setFont(labelFont([](QFont &f) { f.setWeight(QFont::Bold); }));
    italicAction = addTool(QStringLiteral("I"), QStringLiteral("Italic (Ctrl+I)"),
                           &NewMessageDialog::onFormatItalic);
    italicAction->setCheckable(true);
    italicAction->setFont(labelFont([](QFont &f) { f.setItalic(true); }));
    underlineAction = addTool(QStringLiteral("U"), QStringLiteral("Underline (Ctrl+U)"),
                              &NewMessageDialog::onFormatUnderline);
    underlineAction->setCheckable(true);
    underlineAction->setFont(labelFont([](QFont &f) { f.setUnderline(true); }));

    toolbar->addSeparator();
    addTool(QStringLiteral("\u2022 List"), QStringLiteral("Bullet list"),
            &NewMessageDialog::onInsertBulletList);
    addTool(QStringLiteral("1. List"), QStringLiteral("Numbered list"),
            &NewMessageDialog::onInsertNumberedList);

    toolbar->addSeparator();
    addTool(QStringLiteral("\u25A6 Table"), QStringLiteral("Insert table"),
            &NewMessageDialog::onInsertTable);
    addTool(QStringLiteral("\U0001F5BC Image"), QStringLiteral("Insert image"),
            &NewMessageDialog::onInsertImage);

    toolbar->addSeparator();
    QAction *undoAction = toolbar->addAction(QStringLiteral("\u21B6"));
    undoAction->setToolTip(QStringLiteral("Undo"));
    // Goes to the editor directly, since addTool accepts only slots of this dialog.
    connect(undoAction, &QAction::triggered, bodyEdit, &QTextEdit::undo);
}

// Empty when the dialog was given no accounts.
QString NewMessageDialog::fromAccount() const
{
    return fromCombo->currentText();
}

// Reads the live field, so the value is still there after the dialog has ended, for as long as the
// object exists.
QString NewMessageDialog::to() const
{
    return toEdit->text().trimmed();
}

QString NewMessageDialog::cc() const
{
    return ccEdit->text().trimmed();
}

QString NewMessageDialog::bcc() const
{
    return bccEdit->text().trimmed();
}

QString NewMessageDialog::subject() const
{
    return subjectEdit->text().trimmed();
}

// Returns a whole HTML document, which is not empty even when nothing was typed; test for content
// with the plain text, as hasUnsavedChanges does.
QString NewMessageDialog::body() const
{
    return bodyEdit->toHtml();
}

// Decides whether closing has to ask first. Blanks alone do not count as input, so a subject of
// three spaces is treated as empty.
bool NewMessageDialog::hasUnsavedChanges() const
{
    if (!toEdit->text().trimmed().isEmpty())
        return true;
    if (!subjectEdit->text().trimmed().isEmpty())
        return true;
    const QString text = bodyEdit->toPlainText();
    // The body has to differ from the baseline and also hold more than blanks. An inserted picture
    // counts, because it appears in the plain text as a placeholder character that trimmed()
    // keeps.
    if (text != initialBody && !text.trimmed().isEmpty())
        return true;
    return !attachmentPaths.isEmpty();
}

// The one place that calls done(). Ending the dialog can itself cause a close event, and the flag
// lets closeEvent accept that one without asking again. The flag is written once more after done()
// returns, so a slot connected to finished() must use deleteLater() rather than delete the dialog
// directly.
void NewMessageDialog::endWith(int result)
{
    ending = true;
    done(result);
    ending = false;
}

// Returns true when the dialog has ended and false when the user wants to stay. With nothing
// entered it ends as rejected without a question.
bool NewMessageDialog::endUnlessKept()
{
    if (!hasUnsavedChanges()) {
        endWith(QDialog::Rejected);
        return true;
    }
    // Save is the default answer, so pressing Return straight away does not throw the input away.
    const QMessageBox::StandardButton answer = dialogPrompts.question(
        this, QStringLiteral("Unsaved Changes"),
        QStringLiteral("You have unsaved changes. Would you like to save to drafts before closing?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    switch (answer) {
    case QMessageBox::Save:
        // There is no drafts store: the input stays readable through the getters and the
        // caller learns from the result that it was kept rather than sent.
        endWith(SavedForLater);
        return true;
    case QMessageBox::Discard:
        endWith(QDialog::Rejected);
        return true;
    default:
        // Cancel, or the question itself closed without an answer: keep everything.
        return false;
    }
}

// Escape arrives here through QDialog. The base version is not called, because it would end the
// dialog without the question; endWith does the ending if the user agrees.
void NewMessageDialog::reject()
{
    endUnlessKept();
}

// Handles the window's close button. The event has to mirror the answer: accepted if the dialog
// ended, ignored if the user chose to stay, as the window would otherwise disappear despite the
// cancel.
void NewMessageDialog::closeEvent(QCloseEvent *event)
{
    // A close that follows the dialog ending itself, or of a dialog already hidden, asks nothing.
    if (ending || !isVisible()) {
        event->accept();
        return;
    }
    if (endUnlessKept())
        event->accept();
    else
        event->ignore();
}

// The flag is flipped first, and the field's visibility and the button's style both follow from
// it. Typed text stays in the field while it is hidden.
void NewMessageDialog::toggleCc()
{
    ccVisible = !ccVisible;
    ccEdit->setVisible(ccVisible);
    ccButton->setStyleSheet(ccVisible ? CopyButtonOnStyle : CopyButtonStyle);
}

void NewMessageDialog::toggleBcc()
{
    bccVisible = !bccVisible;
    bccEdit->setVisible(bccVisible);
    bccButton->setStyleSheet(bccVisible ? CopyButtonOnStyle : CopyButtonStyle);
}

// Without a recipient the dialog stays open with its input untouched.
void NewMessageDialog::onSendNow()
{
    if (!dialogPrompts.checkRecipient(this, toEdit))
        return;
    // Set before the dialog ends, because slots of accepted() and finished() run inside done() and
    // may already ask for it. It also clears the mark left by an earlier scheduled ending of the
    // same object.
    scheduled = false;
    endWith(QDialog::Accepted);
}

// Takes at least two clicks. The recipient is tested on each of them, so the time field does not
// even appear while the To line is blank.
void NewMessageDialog::onSendLater()
{
    if (!dialogPrompts.checkRecipient(this, toEdit))
        return;
    // The first request shows the proposed time; the next one takes it.
    if (scheduleEdit->isHidden()) {
        // isHidden() reports the explicit hide made in the constructor, so this branch runs until
        // the field has been shown once.
        scheduleEdit->show();
        scheduleEdit->setFocus();
        return;
    }
    // The clock is read again at the click: a proposal of 15:00 taken at 15:05 is refused, and so
    // is a time equal to now. The field stays open, so the next click tests the corrected time.
    if (scheduleEdit->dateTime() <= QDateTime::currentDateTime()) {
        dialogPrompts.warning(this, QStringLiteral("Invalid Time"),
                              QStringLiteral("Scheduled time must be in the future."));
        return;
    }
    scheduled = true;
    // Stored before the dialog ends, for the same reason as the flag in onSendNow.
    scheduledTime = scheduleEdit->dateTime();
    endWith(QDialog::Accepted);
}

// Each path gets a row at the same position in the list, and removeAttachment relies on that
// match, so the list must not be sorted. Only the file name is shown. A file chosen twice is
// listed twice.
void NewMessageDialog::onAttachFile()
{
    const QStringList paths = dialogPrompts.openFileNames(this, QStringLiteral("Attach Files"));
    if (paths.isEmpty())
        return;
    for (const QString &path : paths) {
        attachmentPaths.append(path);
        attachmentList->addItem(QFileInfo(path).fileName());
    }
    attachmentList->setVisible(!attachmentPaths.isEmpty());
}

// Takes no item from the signal; the double click has already made its row the current one. With
// the files a, b and c, a double click on b gives row 1, and index 1 leaves both lists.
void NewMessageDialog::removeAttachment()
{
    QListWidgetItem *item = attachmentList->currentItem();
    if (!item)
        return;
    const int row = attachmentList->row(item);
    if (row >= 0 && row < attachmentPaths.size())
        attachmentPaths.removeAt(row);
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete attachmentList->takeItem(row);
    attachmentList->setVisible(!attachmentPaths.isEmpty());
}

// A checkable action changes state before it emits triggered, so isChecked() is already the wanted
// state. The format carries the weight alone, and merging it leaves italics, colour and the rest
// as they were.
void NewMessageDialog::onFormatBold()
{
    QTextCharFormat format;
    format.setFontWeight(boldAction->isChecked() ? 700 : 400);
    mergeFormatOnWordOrSelection(format);
}

void NewMessageDialog::onFormatItalic()
{
    QTextCharFormat format;
    format.setFontItalic(italicAction->isChecked());
    mergeFormatOnWordOrSelection(format);
}

void NewMessageDialog::onFormatUnderline()
{
    QTextCharFormat format;
    format.setFontUnderline(underlineAction->isChecked());
    mergeFormatOnWordOrSelection(format);
}

// Applies the format to the selection or, without one, to the word around the cursor: with the
// cursor inside "hello" the whole word changes.
void NewMessageDialog::mergeFormatOnWordOrSelection(const QTextCharFormat &fmt)
{
    // This is a copy of the editor's cursor, so selecting the word below does not show up as a
    // selection on screen.
    QTextCursor cursor = bodyEdit->textCursor();
    if (!cursor.hasSelection())
        cursor.select(QTextCursor::WordUnderCursor);
    cursor.mergeCharFormat(fmt);
    // Sets the format for text typed next, which matters when there is no word under the cursor.
    bodyEdit->mergeCurrentCharFormat(fmt);
}

// setChecked() emits toggled but not triggered, so updating the buttons does not run the format
// slots and change the text in turn.
void NewMessageDialog::currentCharFormatChanged(const QTextCharFormat &fmt)
{
    // A threshold rather than an exact match: pasted text of weight 900 counts as bold, weight 600
    // does not.
    boldAction->setChecked(fmt.fontWeight() >= 700);
    italicAction->setChecked(fmt.fontItalic());
    underlineAction->setChecked(fmt.fontUnderline());
}

// insertList starts a new block at the cursor as the first item of a new list; it does not turn
// the current paragraph into an item. The cursor is a copy, but edits made through it reach the
// document.
void NewMessageDialog::onInsertBulletList()
{
    bodyEdit->textCursor().insertList(QTextListFormat::ListDisc);
}

void NewMessageDialog::onInsertNumberedList()
{
    bodyEdit->textCursor().insertList(QTextListFormat::ListDecimal);
}

// The size is fixed at three rows by three columns, nine empty cells.
void NewMessageDialog::onInsertTable()
{
    bodyEdit->textCursor().insertTable(3, 3);
}

// A cancelled chooser or a file that cannot be read as an image leaves the document unchanged,
// with no message.
void NewMessageDialog::onInsertImage()
{
    const QString path = dialogPrompts.openFileName(
        this, QStringLiteral("Insert Image"),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp)"));
    if (path.isEmpty())
        return;
    QImage image(path);
    if (image.isNull())
        return;
    // Height follows width: 1200 by 800 becomes 600 by 400, while a picture 500 wide keeps its
    // size.
    if (image.width() > MaxImageWidth)
        image = image.scaledToWidth(MaxImageWidth, Qt::SmoothTransformation);
    // The image data goes into the document, so the message no longer needs the file.
    bodyEdit->textCursor().insertImage(image, QString());
}
