// A stand-in desktop wallet for the keyring tests: serves, on the session bus it is started
// on, the wallet calls the keyring library makes here, and keeps its entries in a file so
// that a wallet stopped and started again still holds them.
//
//   walletstandin <entries file> <calls file> [reply delay ms] [write delay ms] [write]
//
// Prints "ready" once it owns its name. Every call is appended to the calls file by name.
// The reply delay holds back every answer; the write delay holds back only a write, whose
// entry is stored when its answer goes out (a write that lands late). `write` says how a
// write is answered: "store" (the default), or it keeps nothing and answers "minus-one"
// (-1, as a wallet that refuses) or "error" (a D-Bus error).

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

const QString SERVICE = QStringLiteral("org.kde.kwalletd5");
const QString PATH = QStringLiteral("/modules/kwalletd5");
constexpr int HANDLE = 7;
constexpr int STREAM_ENTRY = 2; // the kind an entry of bytes has; 0 means no entry

class Wallet : public QDBusVirtualObject
{
public:
    Wallet(QString entriesFile, QString callsFile, int replyDelay, int writeDelay, QString write)
        : m_entriesFile(std::move(entriesFile))
        , m_callsFile(std::move(callsFile))
        , m_replyDelay(replyDelay)
        , m_writeDelay(writeDelay)
        , m_write(std::move(write))
    {
        QFile file(m_entriesFile);
        if (file.open(QIODevice::ReadOnly))
            m_entries = QJsonDocument::fromJson(file.readAll()).object();
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        note(message.member());
        const QVariantList args = message.arguments();
        const QString member = message.member();
        const QString entry = args.value(1).toString() + QLatin1Char('/') + args.value(2).toString();
        int delay = m_replyDelay;
        std::function<QDBusMessage()> answer;
        if (member == QLatin1String("networkWallet")) {
            answer = [message] { return message.createReply(QStringLiteral("kdewallet")); };
        } else if (member == QLatin1String("open")) {
            answer = [message] { return message.createReply(HANDLE); };
        } else if (member == QLatin1String("entryType")) {
            answer = [this, message, entry] {
                return message.createReply(m_entries.contains(entry) ? STREAM_ENTRY : 0);
            };
        } else if (member == QLatin1String("readEntry")) {
            answer = [this, message, entry] {
                return message.createReply(
                    QByteArray::fromBase64(m_entries.value(entry).toString().toLatin1()));
            };
        } else if (member == QLatin1String("writeEntry")) {
            const QByteArray value = args.value(3).toByteArray();
            delay = qMax(delay, m_writeDelay);
            if (m_write == QLatin1String("minus-one"))
                answer = [message] { return message.createReply(-1); };
            else if (m_write == QLatin1String("error"))
                answer = [message] {
                    return message.createErrorReply(QStringLiteral("org.kde.KWallet.Error"),
                                                    QStringLiteral("write refused"));
                };
            else
                answer = [this, message, entry, value] {
                    m_entries.insert(entry, QString::fromLatin1(value.toBase64()));
                    save();
                    return message.createReply(0);
                };
        } else {
            answer = [message] {
                return message.createErrorReply(QStringLiteral("org.example.Unsupported"),
                                                message.member());
            };
        }
        QDBusConnection bus = connection;
        QTimer::singleShot(delay, qApp, [bus, answer]() mutable { bus.send(answer()); });
        return true;
    }

private:
    void note(const QString &member)
    {
        QFile calls(m_callsFile);
        if (calls.open(QIODevice::WriteOnly | QIODevice::Append))
            calls.write(member.toUtf8() + '\n');
    }

    void save()
    {
        QFile file(m_entriesFile);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QJsonDocument(m_entries).toJson());
    }

    QString m_entriesFile;
    QString m_callsFile;
    int m_replyDelay;
    int m_writeDelay;
    QString m_write;
    QJsonObject m_entries;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr,
                     "usage: walletstandin <entries file> <calls file> [delay] [write delay] [write]\n");
        return 2;
    }
    Wallet wallet(args.at(1), args.at(2), args.value(3).toInt(), args.value(4).toInt(),
                  args.value(5, QStringLiteral("store")));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(PATH, &wallet) || !bus.registerService(SERVICE)) {
        std::fprintf(stderr, "walletstandin: cannot serve on the bus\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
