#pragma once

#include <QMainWindow>
#include <QModelIndex>
#include <QPointer>

class AccountService;
class ComposeView;
class CalendarView;
class ContactsView;
class EmailListModel;
class FolderListModel;
class MailItem;
class MailListView;
class MailService;
class QDialog;
class QListWidget;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QTreeView;
class ReaderView;
class SettingsView;

// The program's one main window: toolbar, navigation rail and the five pages (mail, compose,
// settings, contacts, calendar). It owns the account and mail services and both models and
// gives feedback through timed status-bar messages.
class MainMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainMainWindow(QWidget *parent = nullptr);

protected:
    // Runs a modal dialog of the window; tests replace it so that no dialog blocks them.
    virtual int runDialog(QDialog &dialog);

private slots:
    void onNavChanged(int index);
    void onFolderSelected(const QModelIndex &index);
    void onEmailSelected(int mailId);
    void onComposeRequested();
    void onReaderReplyRequested(const MailItem *item);
    void onNewMessage();
    void openMailInIndependentWindow(int mailId);

private:
    void setupUI();
    void setupSidebar();
    void setupMailPage();
    void connectModels();
    void createToolBar();
    void switchToPage(int index);

    ComposeView *createComposePage();
    void connectComposePage(ComposeView *page);
    void ensureComposePage();
    void detachComposePage(QWidget *widget);
    QWidget *pageAt(int index) const;

    QListWidget *sidebar = nullptr;
    QStackedWidget *pageStack = nullptr;
    QWidget *mailPage = nullptr;
    QSplitter *splitter = nullptr;
    QTreeView *folderTree = nullptr;
    MailListView *mailListView = nullptr;
    ReaderView *readerView = nullptr;
    // Once detached, the page belongs to its own window and dies with it; the pointer then
    // turns null and a fresh page takes its place on the next request.
    QPointer<ComposeView> composeView;
    SettingsView *settingsView = nullptr;
    ContactsView *contactsView = nullptr;
    CalendarView *calendarView = nullptr;
    FolderListModel *folderModel = nullptr;
    EmailListModel *emailModel = nullptr;
    AccountService *accountService = nullptr;
    MailService *mailService = nullptr;
    QToolBar *toolBar = nullptr;
    int currentFolderId = -1;
    int currentMailId = -1;
};
