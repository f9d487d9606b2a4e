#pragma once

#include "core/events.h"

#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QMenu;

// Puts an icon with a small menu into the desktop's tray and turns bus events into tray
// messages. Nothing happens until initialize(): the constructor only logs.
class NotificationManager : public QObject
{
    Q_OBJECT

public:
    explicit NotificationManager(QObject *parent = nullptr);
    ~NotificationManager() override;

    // Creates the tray icon, its menu and the bus subscriptions; call once.
    void initialize();

    void showNotification(const QString &title, const QString &message,
                          QSystemTrayIcon::MessageIcon icon, int msecs);

signals:
    void showHideRequested();

protected:
    // Every tray message of the event slots passes through here on its way to the icon.
    virtual void showTrayMessage(const QString &title, const QString &message,
                                 QSystemTrayIcon::MessageIcon icon, int msecs);

private slots:
    void onMailItemAdded(const OrvaloMail::Events::MailItemAddedEvent &event);
    void onMailItemRemoved(const OrvaloMail::Events::MailItemRemovedEvent &event);
    void onMailItemUpdated(const OrvaloMail::Events::MailItemUpdatedEvent &event);
    void onAccountConnected(const OrvaloMail::Events::AccountConnectedEvent &event);
    void onAccountDisconnected(const OrvaloMail::Events::AccountDisconnectedEvent &event);
    void onSyncStarted(const OrvaloMail::Events::SyncStartedEvent &event);
    void onSyncFinished(const OrvaloMail::Events::SyncFinishedEvent &event);
    void onErrorOccurred(const OrvaloMail::Events::ErrorEvent &event);
    void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void onShowHideRequested();
    void onQuitRequested();

private:
    void setupTrayIcon();
    void setupConnections();
    void playNewMailSound();
    void playErrorSound();

    QSystemTrayIcon *trayIcon = nullptr;
    QMenu *trayMenu = nullptr;
    QAction *showHideAction = nullptr;
    QAction *quitAction = nullptr;
};
