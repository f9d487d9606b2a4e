/*
 * Turns events from the application's bus into tray notifications and log lines. Construction does
 * nothing visible; initialize creates the icon and menu, fills them, and subscribes the handlers,
 * so no event is handled before it has run. A handler logs its event first, then decides whether
 * the user should see it, and sends the text through notificationBody to showTrayMessage. In the
 * other direction, a click on the icon or its Show/Hide entry comes out as the showHideRequested
 * signal, while Quit goes straight to the application.
 */
#include "ui/notificationmanager.h"

#include "core/eventbus.h"
#include "ui/headertext.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QIcon>
#include <QMenu>

using namespace OrvaloMail::Events;

namespace {

// Notification servers may render markup in a body and fetch the images it names; the
// values come from strangers, so a body is shown as text on one line.
QString notificationBody(const QString &text)
{
    // Escaping comes last so that it covers whatever displayHeaderText returns; an angle bracket
    // in a subject then reaches the server as an entity and is shown as a character.
    return displayHeaderText(text).toHtmlEscaped();
}

} // namespace

NotificationManager::NotificationManager(QObject *parent)
    : QObject(parent)
{
    qDebug() << "NotificationManager: constructor (deferred initialization)";
}

NotificationManager::~NotificationManager()
{
    // The menu has no parent, so it is ours to delete; its two actions go with it.
    delete trayMenu;
}

// The icon, menu and actions must exist before the two setup steps, which use them without
// checking. Call it once: a second call would create another icon and subscribe the handlers
// again, so that one event would be announced twice.
void NotificationManager::initialize()
{
    trayIcon = new QSystemTrayIcon(this);
    trayMenu = new QMenu();
    showHideAction = new QAction(QStringLiteral("Show/Hide"), trayMenu);
    quitAction = new QAction(QStringLiteral("Quit"), trayMenu);
    setupTrayIcon();
    setupConnections();
}

void NotificationManager::setupTrayIcon()
{
    trayIcon->setIcon(QIcon::fromTheme(QStringLiteral("mail-unread")));
    trayIcon->setToolTip(QStringLiteral("Orvalo Mail"));
    trayMenu->addAction(showHideAction);
    trayMenu->addSeparator();
    trayMenu->addAction(quitAction);
    // The icon does not take ownership of the menu, which is why the destructor deletes it.
    trayIcon->setContextMenu(trayMenu);
}

void NotificationManager::setupConnections()
{
    connect(trayIcon, &QSystemTrayIcon::activated, this, &NotificationManager::onTrayIconActivated);
    connect(showHideAction, &QAction::triggered, this, &NotificationManager::onShowHideRequested);
    connect(quitAction, &QAction::triggered, qApp, &QCoreApplication::quit);

    // The bus keeps its handlers for the whole process; tying each one to this object means
    // a destroyed manager is skipped instead of called into.
    EventBus *bus = EventBus::instance();
    bus->subscribe<MailItemAddedEvent>(this, [this](const MailItemAddedEvent &e) { onMailItemAdded(e); });
    bus->subscribe<MailItemRemovedEvent>(this, [this](const MailItemRemovedEvent &e) { onMailItemRemoved(e); });
    bus->subscribe<MailItemUpdatedEvent>(this, [this](const MailItemUpdatedEvent &e) { onMailItemUpdated(e); });
    bus->subscribe<AccountConnectedEvent>(this, [this](const AccountConnectedEvent &e) { onAccountConnected(e); });
    bus->subscribe<AccountDisconnectedEvent>(this, [this](const AccountDisconnectedEvent &e) { onAccountDisconnected(e); });
    bus->subscribe<SyncStartedEvent>(this, [this](const SyncStartedEvent &e) { onSyncStarted(e); });
    bus->subscribe<SyncFinishedEvent>(this, [this](const SyncFinishedEvent &e) { onSyncFinished(e); });
    bus->subscribe<ErrorEvent>(this, [this](const ErrorEvent &e) { onErrorOccurred(e); });

    // Shown last, when the menu and the handlers behind it are already in place.
    trayIcon->show();
}

// Needs initialize to have run, since trayIcon is used unchecked. The duration is in milliseconds
// and is a hint that the desktop may ignore.
void NotificationManager::showNotification(const QString &title, const QString &message,
                                           QSystemTrayIcon::MessageIcon icon, int msecs)
{
    trayIcon->showMessage(title, message, icon, msecs);
}

void NotificationManager::showTrayMessage(const QString &title, const QString &message,
                                          QSystemTrayIcon::MessageIcon icon, int msecs)
{
    trayIcon->showMessage(title, message, icon, msecs);
}

// The log gets the subject as it is, and only the notification body is cleaned up. New mail stays
// for 5 seconds, like the failure notices, while the removed, updated and connected notices ask
// for 3.
void NotificationManager::onMailItemAdded(const MailItemAddedEvent &event)
{
    qDebug() << "NotificationManager: New mail arrived -" << event.item.subject();
    showTrayMessage(QStringLiteral("Orvalo Mail - Nuevo correo"),
                    notificationBody(event.item.subject()), QSystemTrayIcon::Information, 5000);
    playNewMailSound();
}

void NotificationManager::onMailItemRemoved(const MailItemRemovedEvent &event)
{
    qDebug() << "NotificationManager: Mail removed - UID:" << event.itemUid;
    showTrayMessage(QStringLiteral("Orvalo Mail - Correo eliminado"),
                    notificationBody(QStringLiteral("Correo con UID %1 eliminado").arg(event.itemUid)),
                    QSystemTrayIcon::Information, 3000);
}

void NotificationManager::onMailItemUpdated(const MailItemUpdatedEvent &event)
{
    qDebug() << "NotificationManager: Mail updated - UID:" << event.item.id()
             << "Changed fields:" << event.changedFields;
    // Only a change of the read or flagged state is announced; other changes end at the log line.
    // If both are named, there is still a single notice.
    if (event.changedFields.contains(QStringLiteral("read"))
        || event.changedFields.contains(QStringLiteral("flagged"))) {
        showTrayMessage(QStringLiteral("Orvalo Mail - Correo actualizado"),
                        notificationBody(
                            QStringLiteral("Correo %1 actualizado").arg(event.item.subject())),
                        QSystemTrayIcon::Information, 3000);
    }
}

void NotificationManager::onAccountConnected(const AccountConnectedEvent &event)
{
    qDebug() << "NotificationManager: Account connected - ID:" << event.accountId
             << "Provider:" << event.provider;
    // An arg call fills the lowest-numbered marker left, so the calls must follow the order of the
    // numbers: account 7 with provider imap gives "Cuenta 7 conectada (imap)".
    showTrayMessage(QStringLiteral("Orvalo Mail - Cuenta conectada"),
                    notificationBody(QStringLiteral("Cuenta %1 conectada (%2)")
                                         .arg(event.accountId)
                                         .arg(event.provider)),
                    QSystemTrayIcon::Information, 3000);
}

void NotificationManager::onAccountDisconnected(const AccountDisconnectedEvent &event)
{
    qDebug() << "NotificationManager: Account disconnected - ID:" << event.accountId
             << "Provider:" << event.provider << "Reason:" << event.reason;
    // Shown as a warning and for longer than the connected notice, with the reason included.
    showTrayMessage(QStringLiteral("Orvalo Mail - Cuenta desconectada"),
                    notificationBody(QStringLiteral("Cuenta %1 desconectada (%2): %3")
                                         .arg(event.accountId)
                                         .arg(event.provider)
                                         .arg(event.reason)),
                    QSystemTrayIcon::Warning, 5000);
    playErrorSound();
}

// Logged only; of a sync the user hears nothing unless it fails.
void NotificationManager::onSyncStarted(const SyncStartedEvent &event)
{
    qDebug() << "NotificationManager: Sync started - Account ID:" << event.accountId
             << "Folder ID:" << event.folderId;
}

void NotificationManager::onSyncFinished(const SyncFinishedEvent &event)
{
    qDebug() << "NotificationManager: Sync finished - Account ID:" << event.accountId
             << "Folder ID:" << event.folderId << "Success:" << event.success;
    // A successful sync ends here. A failed one for account 3 and folder 12 with the message
    // timeout reads "Error al sincronizar cuenta 3, carpeta 12: timeout".
    if (event.success)
        return;
    showTrayMessage(QStringLiteral("Orvalo Mail - Error de sincronización"),
                    notificationBody(QStringLiteral("Error al sincronizar cuenta %1, carpeta %2: %3")
                                         .arg(event.accountId)
                                         .arg(event.folderId)
                                         .arg(event.errorMessage)),
                    QSystemTrayIcon::Critical, 5000);
    playErrorSound();
}

void NotificationManager::onErrorOccurred(const ErrorEvent &event)
{
    qDebug() << "NotificationManager: Error occurred - Source:" << event.source
             << "Message:" << event.message << "Critical:" << event.critical;
    // Errors not marked critical stay in the log and neither pop up nor reach playErrorSound.
    if (!event.critical)
        return;
    showTrayMessage(QStringLiteral("Orvalo Mail - Error crítico"),
                    notificationBody(
                        QStringLiteral("Error en %1: %2").arg(event.source).arg(event.message)),
                    QSystemTrayIcon::Critical, 5000);
    playErrorSound();
}

void NotificationManager::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons, such as a middle click or a request for the context menu, are ignored here;
    // the menu opens through setContextMenu.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        onShowHideRequested();
}

// Shared by the icon and the menu entry. It touches no window itself: whoever is connected to the
// signal does the showing or hiding.
void NotificationManager::onShowHideRequested()
{
    emit showHideRequested();
}

void NotificationManager::onQuitRequested()
{
}

void NotificationManager::playNewMailSound()
{
    qDebug() << "New mail sound disabled (no Multimedia)";
}

// Plays nothing and only logs. It is called for a disconnected account, a failed sync and a
// critical error.
void NotificationManager::playErrorSound()
{
    qDebug() << "Error sound disabled (no Multimedia)";
}
