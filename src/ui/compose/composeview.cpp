/*
 * Builds the compose page and turns its fields into signals. Both ways of sending meet in
 * emitSend, which checks the recipient, copies the fields, empties the page through
 * initializeComposition and only then emits sendRequested. Discarding empties the page in the same
 * order before its signal. The ccVisible and bccVisible flags decide whether a copy line is sent,
 * so they have to change together with the rows and toggle buttons they describe.
 */
#include "ui/compose/composeview.h"

#include "ui/compose/richtexteditor.h"

#include <QAction>
#include <QDateTimeEdit>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The line is created without a parent; the layout it is added to makes it a child of the page,
// which then deletes it.
QFrame *separatorLine()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #e0e0e0;"));
    return line;
}

const QString HideButtonStyle = QStringLiteral(
    "QPushButton { background: transparent; border: none; color: #999; font-weight: bold; }"
    "QPushButton:hover { color: #333; }");

}

ComposeView::ComposeView(QWidget *parent)
    : QWidget(parent)
{
    setupUI();
}

ComposeView::~ComposeView() = default;

// Runs once, from the constructor. Most widgets are created without a parent and become children
// of the page when their layout is attached to it, so a widget left out of every layout would have
// no owner.
void ComposeView::setupUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 15, 20, 15);
    layout->setSpacing(8);
    // Set on the page, this style sheet also reaches the child editors, including the copy lines
    // built further down.
    setStyleSheet(QStringLiteral(
        "QLineEdit, QTextEdit { border: 1px solid #d1d1d6; border-radius: 4px; padding: 8px; "
        "font-family: 'Segoe UI', Helvetica; font-size: 13px; }"
        "QLineEdit:focus, QTextEdit:focus { border-color: #1976D2; }"));

    auto *header = new QHBoxLayout;
    subjectEdit = new QLineEdit;
    subjectEdit->setPlaceholderText(QStringLiteral("Subject"));
    subjectEdit->setFixedHeight(40);
    QFont subjectFont = subjectEdit->font();
    subjectFont.setPointSize(14);
    subjectFont.setBold(true);
    subjectEdit->setFont(subjectFont);
    header->addWidget(subjectEdit, 1);

    detachButton = new QPushButton(QStringLiteral("\u21E5 Detach"));
    detachButton->setToolTip(QStringLiteral("Open compose window in a separate window"));
    detachButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: 1px solid #d1d1d6; border-radius: 4px; "
        "padding: 6px 12px; color: #555; font-size: 12px; }"
        "QPushButton:hover { background: #f0f0f0; }"));
    header->addWidget(detachButton, 0);
    connect(detachButton, &QPushButton::clicked, this, &ComposeView::onDetachClicked);
    layout->addLayout(header);

    layout->addWidget(separatorLine());

    auto *toLine = new QHBoxLayout;
    auto *toLabel = new QLabel(QStringLiteral("To:"));
    // The Cc and Bcc labels use the same width of 40, so the three address fields start at the
    // same place.
    toLabel->setFixedWidth(40);
    toLabel->setStyleSheet(QStringLiteral("font-weight: bold; color: #555;"));
    toLine->addWidget(toLabel);
    toEdit = new QLineEdit;
    toEdit->setPlaceholderText(QStringLiteral("Recipients (comma separated)"));
    toLine->addWidget(toEdit, 1);
    const QString toggleStyle = QStringLiteral(
        "QPushButton { background: #e0e0e0; border: 1px solid #ccc; border-radius: 3px; "
        "font-size: 11px; padding: 2px; }"
        "QPushButton:hover { background: #d0d0d0; }");
    ccToggleButton = new QPushButton(QStringLiteral("Cc"));
    ccToggleButton->setFixedWidth(32);
    ccToggleButton->setStyleSheet(toggleStyle);
    toLine->addWidget(ccToggleButton);
    bccToggleButton = new QPushButton(QStringLiteral("Bcc"));
    bccToggleButton->setFixedWidth(36);
    bccToggleButton->setStyleSheet(toggleStyle);
    toLine->addWidget(bccToggleButton);
    connect(ccToggleButton, &QPushButton::clicked, this, &ComposeView::onCcToggle);
    connect(bccToggleButton, &QPushButton::clicked, this, &ComposeView::onBccToggle);
    layout->addLayout(toLine);

    // Builds one copy line. The edit and hide parameters are references to the member pointers, so
    // the call itself fills in ccEdit and hideCcButton, or their Bcc counterparts; they are null
    // until then and can be connected only afterwards.
    const auto buildCopyRow = [&](const QString &label, const QString &placeholder,
                                  const QString &hideTip, QLineEdit *&edit, QPushButton *&hide) {
        auto *row = new QWidget;
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *rowLabel = new QLabel(label);
        rowLabel->setFixedWidth(40);
        rowLabel->setStyleSheet(QStringLiteral("color: #555;"));
        rowLayout->addWidget(rowLabel);
        edit = new QLineEdit;
        edit->setPlaceholderText(placeholder);
        rowLayout->addWidget(edit, 1);
        hide = new QPushButton(QStringLiteral("x"));
        hide->setFixedSize(20, 20);
        hide->setToolTip(hideTip);
        hide->setStyleSheet(HideButtonStyle);
        rowLayout->addWidget(hide);
        // An explicit hide survives the page being shown later, so the line stays closed until its
        // toggle opens it. This matches the flags, which start as false.
        row->hide();
        layout->addWidget(row);
        return row;
    };
    ccRow = buildCopyRow(QStringLiteral("Cc:"), QStringLiteral("Carbon copy"),
                         QStringLiteral("Hide Cc"), ccEdit, hideCcButton);
    // The x button shares its slot with the Cc button. Only one of the two is showing at a time,
    // so a plain flip always does what the visible button offers.
    connect(hideCcButton, &QPushButton::clicked, this, &ComposeView::onCcToggle);
    bccRow = buildCopyRow(QStringLiteral("Bcc:"), QStringLiteral("Blind carbon copy"),
                          QStringLiteral("Hide Bcc"), bccEdit, hideBccButton);
    connect(hideBccButton, &QPushButton::clicked, this, &ComposeView::onBccToggle);

    layout->addWidget(separatorLine());

    bodyEditor = new RichTextEditor;
    // The toolbar gets the page layout before the editor is added to it, so whatever it appends
    // there comes above the text.
    bodyEditor->setupToolbar(layout);
    layout->addWidget(bodyEditor, 1);

    scheduleRow = new QWidget;
    auto *scheduleLayout = new QHBoxLayout(scheduleRow);
    scheduleLayout->setContentsMargins(0, 0, 0, 0);
    auto *sendAtLabel = new QLabel(QStringLiteral("Send at:"));
    sendAtLabel->setStyleSheet(QStringLiteral("color: #555; font-weight: bold;"));
    scheduleLayout->addWidget(sendAtLabel);
    // Proposes one hour after the page is built: 3600 seconds on from 14:20 gives 15:20.
    scheduleEdit = new QDateTimeEdit(QDateTime::currentDateTime().addSecs(3600));
    scheduleEdit->setCalendarPopup(true);
    scheduleEdit->setDisplayFormat(QStringLiteral("dd/MM/yyyy hh:mm AP"));
    scheduleLayout->addWidget(scheduleEdit);
    scheduleLayout->addStretch();
    scheduleSendButton = new QPushButton(QStringLiteral("Schedule Send"));
    scheduleSendButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #1976D2; color: white; border: none; border-radius: 4px; "
        "padding: 6px 16px; font-weight: bold; }"
        "QPushButton:hover { background-color: #1565C0; }"));
    scheduleLayout->addWidget(scheduleSendButton);
    connect(scheduleSendButton, &QPushButton::clicked, this, &ComposeView::onScheduleClicked);
    scheduleRow->hide();
    layout->addWidget(scheduleRow);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    discardButton = new QPushButton(QStringLiteral("Discard"));
    discardButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: 1px solid #d1d1d6; border-radius: 4px; "
        "padding: 8px 20px; color: #555; }"
        "QPushButton:hover { background: #f5f5f5; }"));
    connect(discardButton, &QPushButton::clicked, this, &ComposeView::onDiscardClicked);
    bottom->addWidget(discardButton);

    sendMenu = new QMenu(this);
    sendNowAction = sendMenu->addAction(QStringLiteral("Send Now"));
    connect(sendNowAction, &QAction::triggered, this, &ComposeView::onSendClicked);
    scheduleLaterAction = sendMenu->addAction(QStringLiteral("Schedule for later..."));
    // Only opens the time line; the message goes out when "Schedule Send" is pressed there. The
    // connection needs scheduleRow to exist, so the menu is built after it.
    connect(scheduleLaterAction, &QAction::triggered, scheduleRow, &QWidget::show);

    sendButton = new QToolButton;
    sendButton->setText(QStringLiteral("Send"));
    sendButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Splits the button in two: the main part emits clicked and sends at once, while the arrow
    // opens the menu.
    sendButton->setPopupMode(QToolButton::MenuButtonPopup);
    sendButton->setMenu(sendMenu);
    sendButton->setStyleSheet(QStringLiteral(
        "QToolButton { background-color: #1976D2; color: white; border: none; border-radius: 4px; "
        "padding: 8px 24px; font-weight: bold; }"
        "QToolButton:hover { background-color: #1565C0; }"
        "QToolButton::menu-button { border-left: 1px solid rgba(255,255,255,0.3); "
        "padding-left: 8px; padding-right: 8px; }"
        "QToolButton::menu-button:hover { background-color: #1565C0; "
        "border-top-right-radius: 4px; border-bottom-right-radius: 4px; }"));
    connect(sendButton, &QToolButton::clicked, this, &ComposeView::onSendClicked);
    bottom->addWidget(sendButton);
    layout->addLayout(bottom);
}

// Flips the flag first and derives the row and the button from it, so exactly one of them is
// offered. The flag is kept apart from the widget's own visibility, because isVisible() is also
// false while the whole page is hidden.
void ComposeView::onCcToggle()
{
    ccVisible = !ccVisible;
    ccRow->setVisible(ccVisible);
    ccToggleButton->setVisible(!ccVisible);
    if (ccVisible)
        ccEdit->setFocus();
}

// Works as onCcToggle does, on the Bcc line. The two flags are independent, so both lines can be
// open together.
void ComposeView::onBccToggle()
{
    bccVisible = !bccVisible;
    bccRow->setVisible(bccVisible);
    bccToggleButton->setVisible(!bccVisible);
    if (bccVisible)
        bccEdit->setFocus();
}

// The common end of both send paths, which differ only in the time they pass. If the recipient
// test fails, nothing is cleared or emitted.
void ComposeView::emitSend(const QDateTime &scheduleTime)
{
    // A message without a recipient is no send: it stays on the page to be addressed.
    if (!pagePrompts.checkRecipient(this, toEdit))
        return;
    // A hidden copy line keeps its text but does not send it.
    const QString to = toEdit->text();
    const QString cc = ccVisible ? ccEdit->text() : QString();
    const QString bcc = bccVisible ? bccEdit->text() : QString();
    const QString subject = subjectEdit->text();
    // The body is taken as HTML so that its formatting survives. Like the other fields it has to
    // be read before the page is emptied below.
    const QString body = bodyEditor->toHtml();
    // The next message starts before the receiver hears of this one, so that what the
    // receiver prepares on the page stays there and a receiver may delete the page.
    initializeComposition();
    // The arguments are local copies, independent of the cleared fields, and no member is used
    // after the emit. Code added behind this line could run on a deleted page.
    emit sendRequested(to, cc, bcc, subject, body, scheduleTime);
}

// Asks no question: the input is gone before discardRequested is emitted, so a receiver can no
// longer read it from the page.
void ComposeView::onDiscardClicked()
{
    initializeComposition();
    emit discardRequested();
}

// Serves both the main part of the Send button and the "Send Now" menu entry; the default-built
// time is null.
void ComposeView::onSendClicked()
{
    emitSend(QDateTime());
}

// An editor's date and time is never null, which is how a receiver tells this send from an
// immediate one.
void ComposeView::onScheduleClicked()
{
    emitSend(scheduleEdit->dateTime());
}

// Passes the page itself and leaves its text alone; moving it to another window is up to the
// receiver.
void ComposeView::onDetachClicked()
{
    emit detachRequested(this);
}

// Brings the page back to the state setupUI leaves it in, apart from the time in scheduleEdit,
// which is kept. It can be called in any state and emits none of the page's own signals.
void ComposeView::initializeComposition()
{
    toEdit->clear();
    ccEdit->clear();
    bccEdit->clear();
    subjectEdit->clear();
    bodyEditor->clear();

    // The rows and flags are set outright instead of through the toggle slots, since a toggle
    // would open a line that is already closed.
    ccRow->hide();
    bccRow->hide();
    scheduleRow->hide();
    ccVisible = false;
    bccVisible = false;
    ccToggleButton->show();
    bccToggleButton->show();

    toEdit->setFocus();
}

// Drops whatever is on the page without asking. An empty recipient leaves the To field blank.
void ComposeView::startNewEmail(const QString &initialRecipient)
{
    initializeComposition();
    if (!initialRecipient.isEmpty())
        toEdit->setText(initialRecipient);
    toEdit->setFocus();
}

// Replaces this one field and leaves the rest alone, as setSubject and setBody do. Call the three
// after startNewEmail, which would wipe their values.
void ComposeView::setTo(const QString &to)
{
    toEdit->setText(to);
}

void ComposeView::setSubject(const QString &subject)
{
    subjectEdit->setText(subject);
}

// Expects HTML, the same form emitSend reads back, so plain text containing < or & has to be
// escaped first.
void ComposeView::setBody(const QString &body)
{
    bodyEditor->setHtml(body);
}
