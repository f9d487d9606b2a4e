/*
 * Builds the reading pane once, in the constructor, and afterwards only rewrites its texts.
 * setupUI() creates the header labels, the button row and the body browser; setMailItem() then
 * fills those same widgets, either from a message or with the texts of the empty state, so it
 * depends on setupUI() having run. A click on the detach button leaves the pane as a signal, for
 * the owner to act on.
 */
#include "ui/readerview.h"

#include "ui/headerlabel.h"
#include "ui/mailbodybrowser.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

ReaderView::ReaderView(QWidget *parent)
    : QWidget(parent)
{
    setupUI();
}

void ReaderView::setupUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(10);

    auto *header = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setSpacing(5);

    // Subjects, senders and dates come from servers: shown as typed, never as markup, and
    // never wider than the pane.
    subjectLabel = new HeaderLabel(HeaderLabel::Fit::Wrap, QStringLiteral("No subject"), header);
    subjectLabel->setObjectName(QStringLiteral("subjectLabel"));
    QFont subjectFont = subjectLabel->font();
    subjectFont.setBold(true);
    subjectFont.setPointSize(14);
    subjectLabel->setFont(subjectFont);
    headerLayout->addWidget(subjectLabel);

    fromLabel = new HeaderLabel(HeaderLabel::Fit::Elide, QStringLiteral("From: "), header);
    fromLabel->setObjectName(QStringLiteral("fromLabel"));
    headerLayout->addWidget(fromLabel);

    dateLabel = new HeaderLabel(HeaderLabel::Fit::Elide, QStringLiteral("Date: "), header);
    dateLabel->setObjectName(QStringLiteral("dateLabel"));
    dateLabel->setStyleSheet(QStringLiteral("color: gray; font-style: italic;"));
    headerLayout->addWidget(dateLabel);

    // Created without a parent: addLayout() below hands the row to the main layout, which then
    // owns it.
    auto *buttons = new QHBoxLayout;
    replyButton = new QPushButton(QStringLiteral("Reply"), this);
    forwardButton = new QPushButton(QStringLiteral("Forward"), this);
    auto *detachButton = new QPushButton(QStringLiteral("\u2197 Abrir en ventana"), this);
    detachButton->setToolTip(QStringLiteral("Abrir este correo en una ventana independiente"));
    deleteButton = new QPushButton(QStringLiteral("Delete"), this);
    deleteButton->setStyleSheet(QStringLiteral("color: red;"));
    buttons->addWidget(replyButton);
    buttons->addWidget(forwardButton);
    buttons->addWidget(detachButton);
    // Takes up the spare width, which keeps Delete at the right edge, apart from the other
    // buttons.
    buttons->addStretch();
    buttons->addWidget(deleteButton);

    bodyBrowser = new MailBodyBrowser(this);
    bodyBrowser->setFrameShape(QFrame::NoFrame);

    layout->addWidget(header);
    layout->addLayout(buttons);
    layout->addWidget(bodyBrowser);

    connect(detachButton, &QPushButton::clicked, this, &ReaderView::detachRequested);
    // Replying is not wired to anything yet.
    connect(replyButton, &QPushButton::clicked, this, [] {});
}

void ReaderView::setMailItem(const MailItem *item)
{
    // All four fields are overwritten here, so nothing of the message shown before stays on
    // screen.
    if (!item) {
        subjectLabel->setHeaderText(QStringLiteral("No mail selected"));
        fromLabel->setHeaderText(QStringLiteral("From: "));
        dateLabel->setHeaderText(QStringLiteral("Date: "));
        bodyBrowser->setHtml(QStringLiteral("<i>Please select a message to read</i>"));
        return;
    }
    subjectLabel->setHeaderText(item->subject());
    fromLabel->setHeaderText(QStringLiteral("From: %1").arg(item->sender()));
    // The C locale keeps day and month names in English whatever the system language. A message of
    // 5 March 2024, 09:07 reads "Date: Tue, 5 Mar 2024 09:07".
    dateLabel->setHeaderText(
        QStringLiteral("Date: %1")
            .arg(QLocale::c().toString(item->date(), QStringLiteral("ddd, d MMM yyyy hh:mm"))));
    // The member is declared as QTextBrowser, so the cast is needed to reach setBody(). It holds
    // only because setupUI() assigns a MailBodyBrowser; putting another kind of widget there would
    // make this call undefined behaviour.
    static_cast<MailBodyBrowser *>(bodyBrowser)->setBody(item->bodyHtml());
}
