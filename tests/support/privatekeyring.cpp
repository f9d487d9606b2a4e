/*
 * Runs a private session bus and the keyring programs on it as child processes, and drives them
 * from the test. The constructor brings up the bus and points this process's environment at it, so
 * children started later inherit the address. The wallet is observed through two files in the
 * temporary folder, while the secret service is asked over D-Bus with blocking calls. The prompter
 * has to serve before the secret service starts, because its bus name is handed over in the
 * daemon's environment. Shutdown goes the other way round, with the bus last.
 */
#include "support/privatekeyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <functional>

#include <signal.h>

namespace {

// The limit of each single wait, not of a whole operation: stop() may take it twice, once after
// terminate() and once after kill().
constexpr int START_MS = 10000;
const QString SECRETS = QStringLiteral("org.freedesktop.secrets");
const QString SECRETS_PATH = QStringLiteral("/org/freedesktop/secrets");
const QByteArray LOGIN_PASSWORD = "orvalo-test-login";

// Waits, with the event loop running, until `name` is owned on the bus (or no longer is).
bool waitForName(const QString &name, bool owned)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Asks the bus afresh each time, since the watcher also fires when a name passes from one
    // owner to another, which must not end a wait for the name to go.
    const auto isOwned = [&] { return bus.interface()->isServiceRegistered(name).value() == owned; };
    if (isOwned())
        return true;
    QEventLoop loop;
    QDBusServiceWatcher watcher(name, bus, QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceOwnerChanged, &loop, [&] {
        if (isOwned())
            loop.quit();
    });
    QTimer::singleShot(START_MS, &loop, &QEventLoop::quit);
    if (!isOwned()) // it may have changed before the watcher was there
        loop.exec();
    return isOwned();
}

// Bare calls: an interface object would keep a description of every interface it met
// for the life of the process.
QDBusMessage callSecrets(const QString &path, const QString &interface, const QString &method,
                         const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(SECRETS, path, interface, method);
    call.setArguments(arguments);
    // Blocks until the reply or a timeout. A failure comes back as an error message, so callers
    // check the reply before they use its values.
    return QDBusConnection::sessionBus().call(call);
}

QDBusMessage callService(const QString &method, const QVariantList &arguments)
{
    return callSecrets(SECRETS_PATH, QStringLiteral("org.freedesktop.Secret.Service"), method,
                       arguments);
}

QDBusObjectPath defaultCollection()
{
    const QDBusReply<QDBusObjectPath> alias = callService(QStringLiteral("ReadAlias"),
                                                          {QStringLiteral("default")});
    // After an error the path is empty; a call on it fails in turn, so collectionProperty() gives
    // an invalid value.
    return alias.isValid() ? alias.value() : QDBusObjectPath();
}

// One property of the default collection; invalid when it cannot be asked.
QVariant collectionProperty(const QString &name)
{
    const QDBusReply<QDBusVariant> reply = callSecrets(
        defaultCollection().path(), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"), {QStringLiteral("org.freedesktop.Secret.Collection"), name});
    return reply.isValid() ? reply.value().variant() : QVariant();
}

// True means that nothing runs any more, which includes a null process and one that had already
// ended.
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

PrivateKeyring::PrivateKeyring(Session session)
{
    // On this and the next early return m_bus stays null, which is what makes isValid() false.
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
    // Must happen before this process first uses the session bus, because Qt connects once and
    // keeps that connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // Variables inherited from the desktop the tests run on would otherwise choose the keyring;
    // with Session::Plain none of these remains set.
    for (const char *name : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                             "KDE_SESSION_VERSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        qunsetenv(name);
    if (session == Session::Plasma5) {
        qputenv("XDG_CURRENT_DESKTOP", "KDE");
        qputenv("KDE_SESSION_VERSION", "5");
    }

    m_bus = std::make_unique<QProcess>();
    m_bus->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With --nofork the daemon stays the direct child, so m_bus's state and stop() concern the
    // daemon itself. The printed address serves only as a sign of readiness, as the socket path is
    // already known.
    m_bus->start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=%1").arg(config.fileName()),
                  QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // The daemon prints its address once it listens.
    if (!m_bus->waitForStarted(START_MS) || !m_bus->waitForReadyRead(START_MS))
        stop(m_bus.get());
}

PrivateKeyring::~PrivateKeyring()
{
    // The clients go before the bus: stopSecretService() still needs it to see the service's name
    // released.
    stopWallet();
    stopSecretService();
    if (m_prompter)
        m_prompter->closeWriteChannel();
    stop(m_prompter.get());
    stop(m_bus.get());
}

bool PrivateKeyring::startWallet(int replyDelayMs, int writeDelayMs, WalletWrite write)
{
    stopWallet();
    if (!isValid())
        return false;
    // Kept so that clearEntries() can start the wallet again with the same behaviour.
    m_replyDelay = replyDelayMs;
    m_writeDelay = writeDelayMs;
    m_write = write;
    // Indexed by the value of WalletWrite, so the words must stay in the enum's order: AnswerError
    // is 2 and picks "error".
    const char *writes[] = {"store", "minus-one", "error"};
    m_wallet = std::make_unique<QProcess>();
    m_wallet->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_wallet->start(QStringLiteral(ORVALO_WALLET_STANDIN),
                    {m_dir.filePath(QStringLiteral("entries.json")),
                     m_dir.filePath(QStringLiteral("calls.txt")), QString::number(replyDelayMs),
                     QString::number(writeDelayMs),
                     QString::fromLatin1(writes[static_cast<int>(write)])});
    // It says "ready" once it owns its name on the bus.
    QByteArray said;
    // Output may arrive in pieces, such as "rea" and then "dy", so it is collected before the
    // search. The loop ends when the process exits or stays silent for START_MS.
    while (m_wallet->waitForReadyRead(START_MS)) {
        said += m_wallet->readAllStandardOutput();
        if (said.contains("ready"))
            return true;
    }
    // Leaves m_wallet null after a failed start, so that clearEntries() does not take the wallet
    // for running.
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
    // The wallet works with this file, so it is stopped before the file is removed and started
    // again only if there was one before.
    stopWallet();
    QFile::remove(m_dir.filePath(QStringLiteral("entries.json")));
    if (running)
        startWallet(m_replyDelay, m_writeDelay, m_write);
}

QMap<QString, QByteArray> PrivateKeyring::entries(const QString &folder) const
{
    QMap<QString, QByteArray> found;
    QFile file(m_dir.filePath(QStringLiteral("entries.json")));
    if (!file.open(QIODevice::ReadOnly))
        return found;
    const QJsonObject entries = QJsonDocument::fromJson(file.readAll()).object();
    // Keys have the form folder/name. For folder "app" the key "app/token" gives the name "token",
    // while "apple/token" is left out thanks to the slash. Values are stored as base64.
    const QString prefix = folder + QLatin1Char('/');
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it.key().startsWith(prefix))
            found.insert(it.key().mid(prefix.size()), QByteArray::fromBase64(it.value().toString().toLatin1()));
    }
    return found;
}

QStringList PrivateKeyring::calls() const
{
    QFile file(m_dir.filePath(QStringLiteral("calls.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool PrivateKeyring::startPrompter()
{
    // The prompter is started once and kept across restarts of the secret service, together with
    // any answers it still holds.
    if (m_prompter)
        return m_prompter->state() == QProcess::Running;
    m_prompter = std::make_unique<QProcess>();
    m_prompter->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_prompter->start(QStringLiteral(ORVALO_MOCK_PROMPTER), QStringList());
    // It prints its bus name once it serves.
    QByteArray said;
    while (!said.contains('\n') && m_prompter->waitForReadyRead(START_MS))
        said += m_prompter->readAllStandardOutput();
    m_prompterName = QString::fromUtf8(said).trimmed();
    return !m_prompterName.isEmpty();
}

bool PrivateKeyring::startSecretService()
{
    stopSecretService();
    if (!isValid() || !startPrompter())
        return false;
    // The daemon gets home, data and runtime folders inside the temporary folder, so its keyring
    // files stay apart from the user's and go away with the fixture.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = m_dir.filePath(QStringLiteral("home"));
    const QString runtime = m_dir.filePath(QStringLiteral("run"));
    for (const QString &folder : {home, runtime})
        QDir().mkpath(folder);
    // A runtime folder has to be accessible to its owner alone.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("GNOME_KEYRING_TEST_PROMPTER"), m_prompterName);
    env.remove(QStringLiteral("LD_PRELOAD"));
    m_secrets = std::make_unique<QProcess>();
    m_secrets->setProcessEnvironment(env);
    m_secrets->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_secrets->start(QStringLiteral("gnome-keyring-daemon"),
                     {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                      QStringLiteral("--components=secrets")});
    if (!m_secrets->waitForStarted(START_MS))
        return false;
    m_secrets->write(LOGIN_PASSWORD);
    // With --unlock the daemon reads the password until its input ends, so the channel must be
    // closed before it can go on.
    m_secrets->closeWriteChannel();
    return waitForName(SECRETS, true) && !collectionIsLocked();
}

void PrivateKeyring::stopSecretService()
{
    if (!m_secrets)
        return;
    // A process halted by SIGSTOP does not act on a terminate request, so it is woken first.
    freezeSecretService(false);
    stop(m_secrets.get());
    m_secrets.reset();
    // Without this wait a following start could find the old owner's name still on the bus and
    // take the new daemon for ready.
    waitForName(SECRETS, false);
}

void PrivateKeyring::clearSecretService()
{
    const bool running = m_secrets != nullptr;
    stopSecretService();
    // Has to match the XDG_DATA_HOME that startSecretService() sets.
    QDir(m_dir.filePath(QStringLiteral("home/.local/share/keyrings"))).removeRecursively();
    if (running)
        startSecretService();
}

bool PrivateKeyring::lockCollection()
{
    callService(QStringLiteral("Lock"),
                {QVariant::fromValue(QList<QDBusObjectPath>{defaultCollection()})});
    // collectionIsLocked() is also true when the service cannot be asked, so the second test makes
    // sure that the lock was really reported.
    return collectionIsLocked() && collectionProperty(QStringLiteral("Locked")).isValid();
}

bool PrivateKeyring::collectionIsLocked() const
{
    const QVariant locked = collectionProperty(QStringLiteral("Locked"));
    // A state that cannot be read counts as locked, so code waiting for an open collection never
    // goes ahead on a failed call.
    return !locked.isValid() || locked.toBool();
}

int PrivateKeyring::secretItemCount() const
{
    const QVariant items = collectionProperty(QStringLiteral("Items"));
    // The list arrives as a raw D-Bus argument, which qdbus_cast unpacks.
    return items.isValid() ? qdbus_cast<QList<QDBusObjectPath>>(items).size() : -1;
}

// Shows the prompt an Unlock call asks for and waits until it ends, however it is answered.
static bool unlockThroughPrompt(const std::function<void()> &beforePrompt)
{
    const QDBusObjectPath collection = defaultCollection();
    const QDBusMessage reply = callService(QStringLiteral("Unlock"),
                                           {QVariant::fromValue(QList<QDBusObjectPath>{collection})});
    // A good reply has two values: the objects unlocked at once and the path of a prompt, where
    // "/" means that none is needed.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return false;
    const QString prompt = qvariant_cast<QDBusObjectPath>(reply.arguments().at(1)).path();
    if (prompt == QLatin1String("/"))
        return true;
    const QString interface = QStringLiteral("org.freedesktop.Secret.Prompt");
    const QString completed = QStringLiteral("Completed");
    QDBusConnection bus = QDBusConnection::sessionBus();
    QEventLoop loop;
    // Connected before Prompt is called, so that a quick answer is not missed.
    bus.connect(SECRETS, prompt, interface, completed, &loop, SLOT(quit()));
    QTimer::singleShot(START_MS, &loop, &QEventLoop::quit);
    // Reached only when a prompt will really appear; an answer queued for a collection already
    // open would be left over for a later prompt.
    beforePrompt();
    callSecrets(prompt, interface, QStringLiteral("Prompt"), {QString()});
    loop.exec();
    bus.disconnect(SECRETS, prompt, interface, completed, &loop, SLOT(quit()));
    // Says that the prompt was run, not that the collection is open, which unlockCollection()
    // checks for itself.
    return true;
}

bool PrivateKeyring::unlockCollection()
{
    unlockThroughPrompt([this] { answerNextPrompt(true); });
    return !collectionIsLocked();
}

bool PrivateKeyring::dropUnusedAnswers()
{
    if (!m_prompter || !m_secrets)
        return true;
    // Each round asks whether an answer waits and, if so, spends one on a prompt. With two
    // waiting, the replies are 1, 1 and 0, and the third round returns true. The limit keeps a
    // prompter that never reports 0 from holding the test forever.
    for (int left = 8; left > 0; --left) {
        m_prompter->write("pending\n");
        QByteArray said;
        while (!said.contains('\n') && m_prompter->waitForReadyRead(START_MS))
            said += m_prompter->readAllStandardOutput();
        if (said.trimmed() == "0")
            return true;
        // The empty function queues nothing, since a new answer would replace the one being used
        // up.
        if (!lockCollection() || !unlockThroughPrompt([] {}))
            return false;
    }
    return false;
}

void PrivateKeyring::answerNextPrompt(bool withPassword, int delayMs)
{
    if (!startPrompter())
        return;
    // The prompter keeps a delay for all later prompts, so it is sent each time, even when it is
    // 0, to undo an earlier one.
    m_prompter->write("delay " + QByteArray::number(delayMs) + '\n');
    m_prompter->write(withPassword ? "password " + LOGIN_PASSWORD + '\n' : QByteArray("cancel\n"));
    // QProcess buffers writes; this pushes the commands out now, before the caller makes a
    // blocking call that leads to the prompt.
    m_prompter->waitForBytesWritten(START_MS);
}

void PrivateKeyring::freezeSecretService(bool frozen)
{
    // The state check also guards the process id, which is 0 when nothing runs: kill() with 0
    // would signal the test's own process group. A stopped daemon keeps its bus connection and
    // name, so calls to it simply wait.
    if (m_secrets && m_secrets->state() == QProcess::Running)
        ::kill(static_cast<pid_t>(m_secrets->processId()), frozen ? SIGSTOP : SIGCONT);
}
