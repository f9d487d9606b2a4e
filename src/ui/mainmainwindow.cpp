/*
 * Builds the main window and carries the user's choices between its rail, pages, models and
 * message windows. The constructor creates the widgets first and the services and models second,
 * because connectModels hands the models to views that must already exist. Navigation from the
 * rail, the toolbar and the pages ends in switchToPage, which keeps the page stack and the rail's
 * highlight in step. Choosing a folder fills the message list, choosing a message loads it from
 * the store into the reader, and both choices are remembered for the toolbar's actions. The
 * compose page can move to a window of its own, so code that needs it calls ensureComposePage
 * first.
 */
#include "ui/mainmainwindow.h"

#include "auth/accountservice.h"
#include "auth/accountsetupdialog.h"
#include "core/mailitem.h"
#include "services/mailservice.h"
#include "storage/mailitemdao.h"
#include "ui/calendarview.h"
#include "ui/compose/composeview.h"
#include "ui/contactsview.h"
#include "ui/emaillistmodel.h"
#include "ui/folderlistmodel.h"
#include "ui/headertext.h"
#include "ui/keyselectview.h"
#include "ui/maillistview.h"
#include "ui/readerview.h"
#include "ui/settingsview.h"

#include <QAction>
#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeView>

namespace {

// The two roles and FOLDER_NODE are used by onFolderSelected on indexes of the folder model and
// have to agree with what that model returns for them.
const int ITEM_TYPE_ROLE = Qt::UserRole + 1;
const int FOLDER_ID_ROLE = Qt::UserRole + 3;
const int FOLDER_NODE = 1;
// One number with three uses: the page's row in the rail, its case in pageAt and its position in
// the stack when a new page is inserted.
const int COMPOSE_PAGE = 1;
const int READER_MINIMUM_WIDTH = 350;

} // namespace

MainMainWindow::MainMainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    // Any negative id means that nothing is chosen; the toolbar's actions and the reader's detach
    // request test for it before they act.
    currentFolderId = -1;
    currentMailId = -1;
    setupUI();
    connectModels();
    setWindowTitle(QStringLiteral("Orvalo Mail Nuvo"));
    resize(1280, 820);
}

int MainMainWindow::runDialog(QDialog &dialog)
{
    return dialog.exec();
}

void MainMainWindow::setupUI()
{
    setStyleSheet(QStringLiteral(
        "QMainWindow { background-color: #f5f5f7; }"
        "QSplitter::handle { background-color: #d1d1d6; width: 1px; }"
        "QTreeView { background-color: #ffffff; border: none; "
        "font-family: 'Segoe UI', Helvetica; font-size: 13px; }"
        "QToolBar { background-color: #f5f5f7; border-bottom: 1px solid #d1d1d6; spacing: 10px; }"));

    createToolBar();

    auto *central = new QWidget(this);
    auto *layout = new QHBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    setupSidebar();
    layout->addWidget(sidebar);

    auto *line = new QFrame(central);
    line->setFrameShape(QFrame::VLine);
    line->setStyleSheet(QStringLiteral("color: #d1d1d6;"));
    layout->addWidget(line);

    pageStack = new QStackedWidget(central);
    pageStack->setObjectName(QStringLiteral("pageStack"));
    pageStack->setStyleSheet(QStringLiteral("background-color: #f5f5f7;"));

    setupMailPage();
    pageStack->addWidget(mailPage);

    composeView = createComposePage();
    pageStack->addWidget(composeView);

    settingsView = new SettingsView(pageStack);
    // accountService is still null at this point. The lambda reads the member when the signal
    // arrives, which is after connectModels has set it. The dialog lives on the lambda's stack, so
    // a replacement for runDialog must be done with it when it returns.
    connect(settingsView, &SettingsView::accountAddRequested, this, [this] {
        AccountSetupDialog dialog(accountService, this);
        runDialog(dialog);
    });
    connect(settingsView, &SettingsView::themeChanged, this, [this](const QString &theme) {
        statusBar()->showMessage(
            QStringLiteral("Theme changed to: %1 (restart may be required)").arg(theme), 3000);
    });
    pageStack->addWidget(settingsView);

    contactsView = new ContactsView(pageStack);
    pageStack->addWidget(contactsView);
    calendarView = new CalendarView(pageStack);
    pageStack->addWidget(calendarView);

    layout->addWidget(pageStack, 1);
    setCentralWidget(central);

    // The rail and the stack both start on the mail page, and from here on switchToPage moves them
    // together.
    switchToPage(0);
}

void MainMainWindow::createToolBar()
{
    toolBar = addToolBar(QStringLiteral("Main Toolbar"));
    toolBar->setMovable(false);

    QAction *newMessage = toolBar->addAction(QStringLiteral("✉ New Message"));
    toolBar->addSeparator();
    QAction *refresh = toolBar->addAction(QStringLiteral("⟳ Sync/Refresh"));
    QAction *openInWindow = toolBar->addAction(QStringLiteral("↗ Abrir en ventana"));
    QAction *remove = toolBar->addAction(QStringLiteral("🗑 Delete"));

    connect(newMessage, &QAction::triggered, this, &MainMainWindow::onNewMessage);
    // emailModel does not exist yet when the toolbar is built; the lambda looks it up when
    // triggered. Before a folder is chosen the action does nothing, not even show a message.
    connect(refresh, &QAction::triggered, this, [this] {
        if (currentFolderId < 0)
            return;
        emailModel->refresh();
        statusBar()->showMessage(QStringLiteral("Refreshed"), 2000);
    });
    connect(openInWindow, &QAction::triggered, this, [this] {
        // This covers two cases: no message chosen yet, and a chosen row that the list reported as
        // NO_MAIL.
        if (currentMailId < 0) {
            statusBar()->showMessage(
                QStringLiteral("Selecciona un correo primero para abrirlo en una ventana"), 3000);
            return;
        }
        openMailInIndependentWindow(currentMailId);
    });
    connect(remove, &QAction::triggered, this, [this] {
        statusBar()->showMessage(QStringLiteral("Delete would be implemented here"), 3000);
    });
}

void MainMainWindow::setupSidebar()
{
    sidebar = new QListWidget(this);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(64);
    sidebar->setIconSize(QSize(24, 24));
    sidebar->setSpacing(4);
    sidebar->setFrameShape(QFrame::NoFrame);
    // The rail never scrolls sideways: its rows fit its width.
    sidebar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows are sized with the rail's own font, so it carries the items' size as well; the
    // items keep no side margin, since a word of the rail needs nearly all of its width.
    sidebar->setStyleSheet(QStringLiteral(
        "QListWidget { background-color: #2c2c2e; border: none; padding: 8px 0; "
        "font-size: 10px; }"
        "QListWidget::item { color: #8e8e93; padding: 12px 0; text-align: center; "
        "font-size: 10px; border: none; border-radius: 8px; margin: 2px 0; }"
        "QListWidget::item:selected, QListWidget::item:hover { background-color: #3a3a3c; "
        "color: #ffffff; }"));

    // The row numbers are the page numbers, since onNavChanged passes them straight to
    // switchToPage. The order must match pageAt: swapping two entries here would make each open
    // the other's page.
    const QStringList rows{
        QStringLiteral("📧\nMail"),
        QStringLiteral("✏️\nCompose"),
        QStringLiteral("⚙️\nSettings"),
        QStringLiteral("👥\nContacts"),
        QStringLiteral("📅\nCalendar"),
    };
    for (const QString &text : rows) {
        auto *item = new QListWidgetItem(text, sidebar);
        item->setTextAlignment(Qt::AlignCenter);
    }

    // The first row is set before the signal is connected. The other way round, it would run
    // switchToPage while pageStack is still null, because setupUI calls this method before it
    // creates the stack.
    sidebar->setCurrentRow(0);
    connect(sidebar, &QListWidget::currentRowChanged, this, &MainMainWindow::onNavChanged);
}

void MainMainWindow::setupMailPage()
{
    mailPage = new QWidget(this);
    auto *layout = new QHBoxLayout(mailPage);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    splitter = new QSplitter(Qt::Horizontal, mailPage);
    splitter->setHandleWidth(1);

    auto *tree = new KeySelectView<QTreeView>(splitter);
    // Arrow keys do not emit clicked, so this handler brings them to the slot that connectModels
    // connects to the mouse.
    tree->setKeyMoveHandler([this](const QModelIndex &index) { onFolderSelected(index); });
    folderTree = tree;
    folderTree->setObjectName(QStringLiteral("folderTree"));
    folderTree->setHeaderHidden(true);
    folderTree->setIndentation(20);
    folderTree->setMinimumWidth(220);
    folderTree->setMaximumWidth(350);
    folderTree->setFrameShape(QFrame::NoFrame);
    folderTree->setExpandsOnDoubleClick(true);
    splitter->addWidget(folderTree);

    mailListView = new MailListView(splitter);
    connect(mailListView, &MailListView::emailSelected, this, &MainMainWindow::onEmailSelected);
    connect(mailListView, &MailListView::composeRequested, this, &MainMainWindow::onComposeRequested);
    connect(mailListView, &MailListView::emailOpenRequested, this,
            [this](int mailId) { openMailInIndependentWindow(mailId); });
    splitter->addWidget(mailListView);

    readerView = new ReaderView(splitter);
    // A minimum set on the pane stands in for its layout's, which would then squeeze its
    // buttons below their text: it is never less than the pane's rows need.
    readerView->ensurePolished();
    readerView->setMinimumWidth(
        qMax(READER_MINIMUM_WIDTH, readerView->minimumSizeHint().width()));
    connect(readerView, &ReaderView::replyRequested, this, &MainMainWindow::onReaderReplyRequested);
    // The reader's request carries no id, so the window opens the message that was last selected
    // in the list.
    connect(readerView, &ReaderView::detachRequested, this, [this] {
        if (currentMailId >= 0)
            openMailInIndependentWindow(currentMailId);
    });
    splitter->addWidget(readerView);

    // The sizes follow the order in which the panes were added: folders, list, reader. The
    // splitter treats them as proportions, spreading spare or missing width by their weight within
    // the panes' limits.
    splitter->setSizes({240, 380, 600});
    layout->addWidget(splitter);
}

void MainMainWindow::connectModels()
{
    // The account service comes before the folder model, which receives it in its constructor.
    accountService = new AccountService(this);
    mailService = new MailService(this);
    folderModel = new FolderListModel(accountService, this);
    emailModel = new EmailListModel(this);

    folderTree->setModel(folderModel);
    mailListView->setModel(emailModel);
    // This must follow setModel, because a tree that is given a model starts with its rows
    // collapsed.
    folderTree->expandAll();

    connect(folderTree, &QTreeView::clicked, this, &MainMainWindow::onFolderSelected);
}

ComposeView *MainMainWindow::createComposePage()
{
    // The page is created without a parent. The caller has to put it into the stack, which then
    // owns it.
    auto *page = new ComposeView();
    connectComposePage(page);
    return page;
}

void MainMainWindow::ensureComposePage()
{
    // A page that is detached but still open also counts as present, so there is never a second
    // one beside it. The pointer is null only once the page has been destroyed.
    if (composeView)
        return;
    // The detached window has closed and taken its page along: a new page takes the old
    // one's place in the stack.
    composeView = createComposePage();
    // Inserting at the old position restores the order: with the compose page gone, settings had
    // slid from 2 to 1 and now returns to 2. The page on view does not change.
    pageStack->insertWidget(COMPOSE_PAGE, composeView);
}

void MainMainWindow::connectComposePage(ComposeView *page)
{
    // Tied to the window as well as the page, so a page that outlives the window in its own
    // window never calls into a destroyed one.
    connect(page, &ComposeView::sendRequested, this,
            [this](const QString &, const QString &cc, const QString &bcc, const QString &,
                   const QString &, const QDateTime &scheduleTime) {
                // A valid time means a scheduled message, an invalid one an immediate message.
                // With AP in the format, hh counts twelve hours: 14:30 appears as 02:30 PM.
                QString text = scheduleTime.isValid()
                    ? QStringLiteral("Message scheduled for: %1")
                          .arg(scheduleTime.toString(QStringLiteral("dd/MM/yyyy hh:mm AP")))
                    : QStringLiteral("Message sent (simulated)");
                // Each address is put into its own literal before it is appended, so a "%1" inside
                // an address cannot be taken for the place of the next argument.
                if (!cc.isEmpty())
                    text += QStringLiteral(" | Cc: %1").arg(cc);
                if (!bcc.isEmpty())
                    text += QStringLiteral(" | Bcc: %1").arg(bcc);
                statusBar()->showMessage(text, 5000);
                switchToPage(0);
            });
    connect(page, &ComposeView::discardRequested, this, [this] { switchToPage(0); });
    connect(page, &ComposeView::detachRequested, this,
            [this](QWidget *widget) { detachComposePage(widget); });
}

void MainMainWindow::detachComposePage(QWidget *widget)
{
    if (!widget)
        return;
    // Must be read before removeWidget, which makes the stack choose another current page.
    const bool wasShown = pageStack->currentWidget() == widget;
    // Only a page whose parent is the stack has to leave it; one that already has its own window
    // is a child of that window. Removal does not delete the page, it stays a child of the stack
    // until setCentralWidget gives it to the new window.
    if (qobject_cast<QStackedWidget *>(widget->parentWidget()))
        pageStack->removeWidget(widget);

    auto *window = new QMainWindow();
    window->setWindowTitle(QStringLiteral("Compose - Orvalo Mail"));
    window->setCentralWidget(widget);
    // Leaving the stack (or an earlier window) left the page hidden; nothing else shows it.
    widget->show();
    widget->setMinimumSize(800, 600);
    widget->repaint();
    window->resize(800, 600);
    // The window has no parent, so closing it is what frees it, together with the page. Without
    // this attribute closing would only hide it, composeView would stay set and ensureComposePage
    // would never build a new page.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();

    // The stack would otherwise fall onto whichever page slid into the gap.
    if (wasShown)
        switchToPage(0);
    statusBar()->showMessage(QStringLiteral("Compose view detached to separate window"), 3000);
}

// Maps a page number to its widget by pointer instead of by stack position, because positions
// shift while the compose page is detached: settings is then at 1 in the stack but keeps the
// number 2 here. Returns null for numbers outside 0 to 4, and for the compose page when it has
// been destroyed.
QWidget *MainMainWindow::pageAt(int index) const
{
    switch (index) {
    case 0:
        return mailPage;
    case COMPOSE_PAGE:
        return composeView;
    case 2:
        return settingsView;
    case 3:
        return contactsView;
    case 4:
        return calendarView;
    default:
        return nullptr;
    }
}

void MainMainWindow::switchToPage(int index)
{
    if (index == COMPOSE_PAGE) {
        ensureComposePage();
        // After ensureComposePage the page exists, so its absence from the stack can only mean
        // that it sits in its own window.
        if (pageStack->indexOf(composeView) < 0) {
            // Detached and still open: bring its window forward, keep this window as it is.
            QWidget *window = composeView->window();
            window->show();
            window->raise();
            window->activateWindow();
            // A click on the rail has already highlighted Compose although this window keeps its
            // page. With settings on view, the loop finds the match at row 2 and puts the
            // highlight back there. Signals are blocked because the row change would otherwise
            // call onNavChanged and enter this method again.
            const QSignalBlocker blocker(sidebar);
            for (int row = 0; row < sidebar->count(); ++row) {
                if (pageAt(row) == pageStack->currentWidget())
                    sidebar->setCurrentRow(row);
            }
            return;
        }
    }

    QWidget *page = pageAt(index);
    // Also catches -1, which the rail reports when it has no current row; the stack and the
    // highlight then stay as they are.
    if (!page)
        return;
    pageStack->setCurrentWidget(page);
    // Calls from the toolbar or a page have not moved the highlight yet. Moving it here must not
    // be reported as a click on the rail, which would switch a second time.
    const QSignalBlocker blocker(sidebar);
    sidebar->setCurrentRow(index);
}

void MainMainWindow::onNavChanged(int index)
{
    switchToPage(index);
}

void MainMainWindow::onComposeRequested()
{
    switchToPage(COMPOSE_PAGE);
}

void MainMainWindow::onNewMessage()
{
    switchToPage(COMPOSE_PAGE);
}

void MainMainWindow::onFolderSelected(const QModelIndex &index)
{
    // Rows of another kind, and rows without the type role, which reads as 0, leave the current
    // folder and the message list alone.
    if (!index.isValid() || index.data(ITEM_TYPE_ROLE).toInt() != FOLDER_NODE)
        return;
    // A stored id of zero or more is what lets the toolbar's refresh work. The selected message is
    // not reset, so the reader and the toolbar's open action keep the earlier one after a change
    // of folder.
    currentFolderId = index.data(FOLDER_ID_ROLE).toInt();
    emailModel->setFolderId(currentFolderId);
    emailModel->refresh();
}

void MainMainWindow::onEmailSelected(int mailId)
{
    // Set before the lookup, so it names the latest choice even when the store has no such
    // message. Opening it in a window then ends quietly, as the lookup there fails too.
    currentMailId = mailId;
    std::optional<MailItem> item = MailItemDao::findById(mailId);
    if (!item) {
        readerView->setMailItem(nullptr);
        return;
    }
    // The store is written only on the change from unread to read, so selecting a read message
    // again costs no update.
    if (!item->isRead()) {
        item->setRead(true);
        // A failed write is only logged: the reader still shows the message, and the item it is
        // given is already marked read.
        if (!MailItemDao::update(*item))
            qWarning() << "Failed to mark mail as read:" << mailId;
    }
    // The item is local to this method, so the pointer is valid only until it returns.
    readerView->setMailItem(&*item);
}

void MainMainWindow::onReaderReplyRequested(const MailItem *item)
{
    if (item) {
        // composeView is null after a detached compose window has been closed, so the page must be
        // made before its fields are filled. If that window is still open, the reply goes into the
        // page it holds.
        ensureComposePage();
        composeView->setTo(item->sender());
        composeView->setSubject(QStringLiteral("Re: ") + item->subject());
    }
    // Runs without an item as well and then opens the compose page with its fields as they were.
    switchToPage(COMPOSE_PAGE);
}

void MainMainWindow::openMailInIndependentWindow(int mailId)
{
    // Reads the message from the store again and does not mark it read. When the request comes
    // from a double click in the list, the selection before it has already done so.
    const std::optional<MailItem> item = MailItemDao::findById(mailId);
    if (!item)
        return;

    // Each call makes another window, even for the same message. It has no parent, so it can stay
    // open after the main window closes, and WA_DeleteOnClose below is what frees it and its
    // reader.
    auto *window = new QMainWindow();
    window->setWindowTitle(QStringLiteral("Mail - %1").arg(displayHeaderText(item->subject())));
    auto *reader = new ReaderView(window);
    reader->setMailItem(&*item);
    window->setCentralWidget(reader);
    window->resize(800, 600);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();

    statusBar()->showMessage(QStringLiteral("Opened mail in independent window"), 3000);
}
