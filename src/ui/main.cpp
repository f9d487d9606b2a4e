#include "core/eventbus.h"
#include "storage/databasemanager.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Orvalo Mail"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvalo"));

    DatabaseManager::instance()->initialize(QStringLiteral("orvalo-mail.sqlite"));
    EventBus *bus = EventBus::instance();
    Q_UNUSED(bus);

    qDebug() << "Orvalo Mail started successfully";
    return app.exec();
}
