#include "storage/tokencipher.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QTimer>

#include <qt6keychain/keychain.h>
#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString PREFIX = QStringLiteral("orvalo-enc1:");
const QString KEYRING_SERVICE = QStringLiteral("Orvalo Mail");
const QString KEYRING_KEY = QStringLiteral("token-encryption-key");
constexpr int KEYRING_WAIT_MS = 3000;
constexpr size_t KEY_BYTES = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t NONCE_BYTES = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t TAG_BYTES = crypto_aead_xchacha20poly1305_ietf_ABYTES;

struct KeyState
{
    QMutex mutex;
    QString keyFile;
    bool fileOnly = false;
    QByteArray key;
};

KeyState &state()
{
    static KeyState s;
    return s;
}

QByteArray freshKey()
{
    QByteArray key(KEY_BYTES, Qt::Uninitialized);
    randombytes_buf(key.data(), KEY_BYTES);
    return key;
}

QByteArray readKeyFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray key(KEY_BYTES, Qt::Uninitialized);
    const ssize_t got = ::read(fd, key.data(), KEY_BYTES);
    ::close(fd);
    return got == static_cast<ssize_t>(KEY_BYTES) ? key : QByteArray();
}

// Writes the key to a private temporary file, then links it into place: link() fails when
// the name exists, so of two processes racing only one key wins and both read that one.
QByteArray loadOrCreateKeyFile(const QString &path)
{
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    QFile::setPermissions(info.absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QByteArray key = readKeyFile(path);
    if (!key.isEmpty())
        return key;

    key = freshKey();
    QByteArray tmpl = QFile::encodeName(info.absolutePath() + QStringLiteral("/.token-key-XXXXXX"));
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return {};
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    const bool written = ::write(fd, key.constData(), KEY_BYTES) == static_cast<ssize_t>(KEY_BYTES)
        && ::fsync(fd) == 0;
    ::close(fd);
    const QByteArray native = QFile::encodeName(path);
    const bool linked = written && ::link(tmpl.constData(), native.constData()) == 0;
    ::unlink(tmpl.constData());
    if (linked)
        return key;
    // Another process made the file first, or writing failed: use what is there.
    return readKeyFile(path);
}

enum class KeyringResult { Found, NotFound, Unavailable };

// Runs one keyring job in a local loop for a few seconds at most. The job deletes itself
// whenever it ends; after a time-out only its connection to this call is dropped.
KeyringResult waitForJob(QKeychain::Job *job, QByteArray *data = nullptr)
{
    QEventLoop loop;
    QKeychain::Error error = QKeychain::OtherError;
    bool finished = false;
    const auto connection = QObject::connect(job, &QKeychain::Job::finished, &loop,
                                             [&](QKeychain::Job *done) {
                                                 error = done->error();
                                                 finished = true;
                                                 auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(done);
                                                 if (data && read)
                                                     *data = read->binaryData();
                                                 loop.quit();
                                             });
    QTimer::singleShot(KEYRING_WAIT_MS, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec();
    QObject::disconnect(connection);
    if (!finished)
        return KeyringResult::Unavailable;
    if (error == QKeychain::NoError)
        return KeyringResult::Found;
    return error == QKeychain::EntryNotFound ? KeyringResult::NotFound
                                             : KeyringResult::Unavailable;
}

QByteArray keyFromKeyring()
{
    auto *read = new QKeychain::ReadPasswordJob(KEYRING_SERVICE);
    read->setKey(KEYRING_KEY);
    QByteArray stored;
    const KeyringResult found = waitForJob(read, &stored);
    if (found == KeyringResult::Found && stored.size() == static_cast<int>(KEY_BYTES))
        return stored;
    if (found != KeyringResult::NotFound)
        return {};

    const QByteArray key = freshKey();
    auto *write = new QKeychain::WritePasswordJob(KEYRING_SERVICE);
    write->setKey(KEYRING_KEY);
    write->setBinaryData(key);
    return waitForJob(write) == KeyringResult::Found ? key : QByteArray();
}

} // namespace

void TokenCipher::useKeyFile(const QString &path)
{
    KeyState &s = state();
    QMutexLocker locker(&s.mutex);
    s.keyFile = path;
    s.fileOnly = true;
    s.key.clear();
}

void TokenCipher::reset()
{
    KeyState &s = state();
    QMutexLocker locker(&s.mutex);
    s.key.clear();
}

bool TokenCipher::ensureKey()
{
    KeyState &s = state();
    QMutexLocker locker(&s.mutex);
    if (!s.key.isEmpty())
        return true;
    if (sodium_init() < 0)
        return false;

    QString file = s.keyFile;
    if (file.isEmpty())
        file = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
            + QStringLiteral("/token.key");
    if (!s.fileOnly) {
        s.key = keyFromKeyring();
        if (!s.key.isEmpty())
            return true;
        qWarning() << "TokenCipher: desktop keyring unavailable, using key file" << file;
        s.fileOnly = true;
        s.keyFile = file;
    }
    s.key = loadOrCreateKeyFile(file);
    if (s.key.isEmpty())
        qWarning() << "TokenCipher: cannot read or create key file" << file;
    return !s.key.isEmpty();
}

bool TokenCipher::isProtected(const QString &stored)
{
    return stored.startsWith(PREFIX);
}

std::optional<QString> TokenCipher::protect(const QString &value, const QString &column)
{
    if (value.isEmpty())
        return value; // keeps NULL as NULL and empty as empty
    if (!ensureKey())
        return std::nullopt;

    const QByteArray plain = value.toUtf8();
    const QByteArray ad = column.toUtf8();
    QByteArray out(NONCE_BYTES + plain.size() + TAG_BYTES, Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    randombytes_buf(nonce, NONCE_BYTES);
    unsigned long long cipherLength = 0;
    const QByteArray key = state().key;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        nonce + NONCE_BYTES, &cipherLength, reinterpret_cast<const unsigned char *>(plain.constData()),
        plain.size(), reinterpret_cast<const unsigned char *>(ad.constData()), ad.size(), nullptr,
        nonce, reinterpret_cast<const unsigned char *>(key.constData()));
    out.resize(NONCE_BYTES + cipherLength);
    return PREFIX + QString::fromLatin1(out.toBase64());
}

std::optional<QString> TokenCipher::reveal(const QString &stored, const QString &column)
{
    if (!isProtected(stored))
        return stored;
    if (!ensureKey())
        return std::nullopt;

    const QByteArray raw = QByteArray::fromBase64(stored.mid(PREFIX.size()).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (raw.size() < static_cast<int>(NONCE_BYTES + TAG_BYTES))
        return std::nullopt;
    const QByteArray ad = column.toUtf8();
    const auto *nonce = reinterpret_cast<const unsigned char *>(raw.constData());
    QByteArray plain(raw.size() - NONCE_BYTES - TAG_BYTES, Qt::Uninitialized);
    unsigned long long plainLength = 0;
    const QByteArray key = state().key;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char *>(plain.data()), &plainLength, nullptr,
            nonce + NONCE_BYTES, raw.size() - NONCE_BYTES,
            reinterpret_cast<const unsigned char *>(ad.constData()), ad.size(), nonce,
            reinterpret_cast<const unsigned char *>(key.constData()))
        != 0)
        return std::nullopt;
    plain.resize(plainLength);
    return QString::fromUtf8(plain);
}
