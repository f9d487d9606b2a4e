#include "core/eventbus.h"
#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "storage/tokencipher.h"
#include "sync/syncscheduler.h"
#include "ui/mainmainwindow.h"
#include "ui/notificationmanager.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvalo Mail"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvalo"));

    // A database that cannot be opened has already been reported; the window still comes up.
    DatabaseManager::instance()->initialize(QStringLiteral("orvalo-mail.sqlite"));
    // The keyring is asked here, for the keys the stored tokens name, before the window or
    // anything else needs a token: its wait never happens inside a store call.
    TokenCipher::resolveKeys(TokenCipher::KeySources(), AccountDao::protectedTokens());
    EventBus *bus = EventBus::instance();

    // Children of the bus in the object tree, but owned by this stack: they end when main()
    // returns, in reverse order and before the bus does. The tray stays off until something
    // initialises it.
    NotificationManager notificationManager(bus);
    SyncScheduler scheduler(bus);
    scheduler.start();

    MainMainWindow window;
    window.show();

    qDebug() << "Orvalo Mail started successfully";
    return app.exec();
}
