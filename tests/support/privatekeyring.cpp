#include "support/privatekeyring.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr int START_MS = 10000;

bool stop(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return true;
    process->terminate();
    if (process->waitForFinished(START_MS))
        return true;
    process->kill();
    return process->waitForFinished(START_MS);
}

} // namespace

PrivateKeyring::PrivateKeyring()
{
    if (!m_dir.isValid())
        return;
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    // No service folders: a name nobody owns stays unowned instead of starting a real wallet.
    QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly))
        return;
    config.write(QStringLiteral(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
        "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:path=%1</listen>"
        "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
        "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                     .arg(socket)
                     .toUtf8());
    config.close();

    const QByteArray address = "unix:path=" + QFile::encodeName(socket);
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    for (const char *name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                             "KDE_SESSION_VERSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        qunsetenv(name);

    m_bus = std::make_unique<QProcess>();
    m_bus->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_bus->start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=%1").arg(config.fileName()),
                  QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // The daemon prints its address once it listens.
    if (!m_bus->waitForStarted(START_MS) || !m_bus->waitForReadyRead(START_MS))
        stop(m_bus.get());
}

PrivateKeyring::~PrivateKeyring()
{
    stopWallet();
    stop(m_bus.get());
}

bool PrivateKeyring::startWallet(int replyDelayMs, int writeDelayMs)
{
    stopWallet();
    if (!isValid())
        return false;
    m_replyDelay = replyDelayMs;
    m_writeDelay = writeDelayMs;
    m_wallet = std::make_unique<QProcess>();
    m_wallet->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_wallet->start(QStringLiteral(ORVALO_WALLET_STANDIN),
                    {m_dir.filePath(QStringLiteral("entries.json")),
                     m_dir.filePath(QStringLiteral("calls.txt")), QString::number(replyDelayMs),
                     QString::number(writeDelayMs)});
    // It says "ready" once it owns its name on the bus.
    QByteArray said;
    while (m_wallet->waitForReadyRead(START_MS)) {
        said += m_wallet->readAllStandardOutput();
        if (said.contains("ready"))
            return true;
    }
    stopWallet();
    return false;
}

void PrivateKeyring::stopWallet()
{
    stop(m_wallet.get());
    m_wallet.reset();
}

void PrivateKeyring::clearEntries()
{
    const bool running = m_wallet != nullptr;
    stopWallet();
    QFile::remove(m_dir.filePath(QStringLiteral("entries.json")));
    if (running)
        startWallet(m_replyDelay, m_writeDelay);
}

QByteArray PrivateKeyring::entry(const QString &folder, const QString &key) const
{
    QFile file(m_dir.filePath(QStringLiteral("entries.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject entries = QJsonDocument::fromJson(file.readAll()).object();
    return QByteArray::fromBase64(entries.value(folder + QLatin1Char('/') + key).toString().toLatin1());
}

QStringList PrivateKeyring::calls() const
{
    QFile file(m_dir.filePath(QStringLiteral("calls.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
