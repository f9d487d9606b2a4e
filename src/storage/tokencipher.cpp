#include "storage/tokencipher.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QList>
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
constexpr size_t KEY_BYTES = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t NONCE_BYTES = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t TAG_BYTES = crypto_aead_xchacha20poly1305_ietf_ABYTES;

struct KeyState
{
    QMutex mutex;
    bool resolved = false;
    bool resolving = false;
    TokenCipher::KeySources sources;
    QList<TokenCipher::StoredContent> stored;
    QList<QByteArray> known; // every key that opens content this run
    QByteArray writeKey;     // the one new content is written with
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

QString defaultKeyFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/token.key");
}

// The key file's folder is the program's data folder by default: private to the user.
void preparePrivateFolder(const QString &path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner);
}

QByteArray readKeyFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IRWXG | S_IRWXO))) {
        // Still this user's key: tighten it rather than refuse it.
        qWarning() << "TokenCipher: key file" << path
                   << "was open to group or others; tightened to owner only";
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    }
    QByteArray key(KEY_BYTES, Qt::Uninitialized);
    const ssize_t got = ::read(fd, key.data(), KEY_BYTES);
    ::close(fd);
    return got == static_cast<ssize_t>(KEY_BYTES) ? key : QByteArray();
}

// Writes `key` to a private temporary file, then links it into place: link() fails when
// the name exists, so of two processes racing only one key wins and both read that one.
QByteArray createKeyFile(const QString &path, const QByteArray &key)
{
    const QFileInfo info(path);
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

enum class KeyringResult { Found, NotFound, Failed, TimedOut };

// Runs one keyring job in a local loop for a few seconds at most. The job deletes itself
// whenever it ends; after a time-out only its connection to this call is dropped.
KeyringResult waitForJob(QKeychain::Job *job, int waitMs, QByteArray *data = nullptr)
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
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    job->start();
    if (!finished)
        loop.exec();
    QObject::disconnect(connection);
    if (!finished)
        return KeyringResult::TimedOut;
    if (error == QKeychain::NoError)
        return KeyringResult::Found;
    return error == QKeychain::EntryNotFound ? KeyringResult::NotFound : KeyringResult::Failed;
}

KeyringResult readKeyring(int waitMs, QByteArray *key)
{
    auto *read = new QKeychain::ReadPasswordJob(KEYRING_SERVICE);
    read->setKey(KEYRING_KEY);
    const KeyringResult found = waitForJob(read, waitMs, key);
    if (found == KeyringResult::Found && key->size() != static_cast<int>(KEY_BYTES)) {
        // Not a key of ours: leave the entry alone and never write over it.
        key->clear();
        return KeyringResult::Failed;
    }
    if (found != KeyringResult::Found)
        key->clear();
    return found;
}

enum class KeyringWrite { Kept, Refused, TimedOut };

// A write job can end without an error although the keyring kept nothing (a wallet that
// answers -1 or fails the call), so only reading the key back counts. `held` receives a
// key of ours the entry holds instead of `key`.
KeyringWrite writeKeyring(int waitMs, const QByteArray &key, QByteArray *held)
{
    auto *write = new QKeychain::WritePasswordJob(KEYRING_SERVICE);
    write->setKey(KEYRING_KEY);
    write->setBinaryData(key);
    const KeyringResult written = waitForJob(write, waitMs);
    if (written == KeyringResult::TimedOut)
        return KeyringWrite::TimedOut;
    if (written != KeyringResult::Found)
        return KeyringWrite::Refused;
    QByteArray back;
    const KeyringResult read = readKeyring(waitMs, &back);
    if (read == KeyringResult::TimedOut)
        return KeyringWrite::TimedOut;
    if (back == key)
        return KeyringWrite::Kept;
    *held = back;
    return KeyringWrite::Refused;
}

std::optional<QString> openWith(const QList<QByteArray> &keys, const QString &stored,
                                const QString &column)
{
    const QByteArray raw = QByteArray::fromBase64(stored.mid(PREFIX.size()).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (raw.size() < static_cast<int>(NONCE_BYTES + TAG_BYTES))
        return std::nullopt;
    const QByteArray ad = column.toUtf8();
    const auto *nonce = reinterpret_cast<const unsigned char *>(raw.constData());
    QByteArray plain(raw.size() - NONCE_BYTES - TAG_BYTES, Qt::Uninitialized);
    unsigned long long plainLength = 0;
    // The tag fits only the key the content was written with.
    for (const QByteArray &key : keys) {
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(
                reinterpret_cast<unsigned char *>(plain.data()), &plainLength, nullptr,
                nonce + NONCE_BYTES, raw.size() - NONCE_BYTES,
                reinterpret_cast<const unsigned char *>(ad.constData()), ad.size(), nonce,
                reinterpret_cast<const unsigned char *>(key.constData()))
            == 0) {
            plain.resize(plainLength);
            return QString::fromUtf8(plain);
        }
    }
    return std::nullopt;
}

struct ResolvedKeys
{
    QList<QByteArray> known;
    QByteArray writeKey;
};

void addKnown(ResolvedKeys &keys, const QByteArray &key)
{
    if (!key.isEmpty() && !keys.known.contains(key))
        keys.known.append(key);
}

// Existing keys are only ever read, never replaced: content written with any of them opens
// again in every run where that key can be had.
ResolvedKeys findKeys(const TokenCipher::KeySources &sources,
                      const QList<TokenCipher::StoredContent> &stored)
{
    ResolvedKeys keys;
    const QString file = sources.keyFile.isEmpty() ? defaultKeyFile() : sources.keyFile;
    preparePrivateFolder(file);

    QByteArray keyringKey;
    KeyringResult keyring = KeyringResult::Failed;
    if (sources.keyring) {
        keyring = readKeyring(sources.keyringWaitMs, &keyringKey);
        if (keyring == KeyringResult::Failed || keyring == KeyringResult::TimedOut)
            qWarning() << "TokenCipher: desktop keyring unavailable, using key file" << file;
    }
    addKnown(keys, keyringKey);
    addKnown(keys, readKeyFile(file));

    qsizetype closed = 0;
    for (const TokenCipher::StoredContent &content : stored) {
        if (TokenCipher::isProtected(content.stored)
            && !openWith(keys.known, content.stored, content.column))
            ++closed;
    }
    if (closed > 0)
        qWarning() << "TokenCipher:" << closed
                   << "stored tokens that no known key opens stay as stored and open again once "
                      "their key is back; keys looked for in"
                   << (sources.keyring ? "the desktop keyring and the key file" : "the key file")
                   << file;
    if (!keys.known.isEmpty()) {
        keys.writeKey = keys.known.first();
        return keys;
    }

    const QByteArray key = freshKey();
    // Only a store whose tokens all open may give the keyring a new key: "not found" from a
    // locked collection whose prompt was cancelled, or from the wallet of another desktop,
    // does not mean the entry is free, and a write would replace the key those tokens need.
    // A keyring write that is given up on may still land later; the key file then holds
    // the same key, so whatever the keyring ends up holding is a key that was used.
    if (keyring == KeyringResult::NotFound && closed == 0) {
        QByteArray held;
        switch (writeKeyring(sources.keyringWaitMs, key, &held)) {
        case KeyringWrite::Kept:
            keys.known.append(key);
            keys.writeKey = key;
            return keys;
        case KeyringWrite::Refused:
            qWarning() << "TokenCipher: desktop keyring refused the key, using key file" << file;
            break;
        case KeyringWrite::TimedOut:
            qWarning() << "TokenCipher: desktop keyring did not store the key in time, using key file"
                       << file;
            break;
        }
        addKnown(keys, held);
    }
    keys.writeKey = createKeyFile(file, key);
    if (keys.writeKey.isEmpty())
        qWarning() << "TokenCipher: cannot read or create key file" << file;
    else
        addKnown(keys, keys.writeKey);
    return keys;
}

void resolveInto(KeyState &s, const TokenCipher::KeySources &sources,
                 const QList<TokenCipher::StoredContent> &stored)
{
    {
        QMutexLocker locker(&s.mutex);
        s.resolving = true;
        s.sources = sources;
        s.stored = stored;
    }
    // Not under the mutex: the keyring wait runs an event loop.
    ResolvedKeys keys;
    if (sodium_init() >= 0)
        keys = findKeys(sources, stored);
    QMutexLocker locker(&s.mutex);
    s.known = keys.known;
    s.writeKey = keys.writeKey;
    s.resolved = true;
    s.resolving = false;
}

// What protect and reveal work with. Never waits: before any resolution it takes the
// default key file alone, and while a resolution is under way there is no key yet.
ResolvedKeys currentKeys()
{
    KeyState &s = state();
    {
        QMutexLocker locker(&s.mutex);
        if (s.resolved || s.resolving)
            return {s.known, s.writeKey};
    }
    TokenCipher::KeySources fileOnly;
    fileOnly.keyring = false;
    resolveInto(s, fileOnly, {});
    QMutexLocker locker(&s.mutex);
    return {s.known, s.writeKey};
}

} // namespace

void TokenCipher::resolveKeys(const KeySources &sources, const QList<StoredContent> &stored)
{
    resolveInto(state(), sources, stored);
}

void TokenCipher::useKeyFile(const QString &path)
{
    KeySources sources;
    sources.keyFile = path;
    sources.keyring = false;
    resolveKeys(sources, {});
}

void TokenCipher::reset()
{
    KeyState &s = state();
    KeySources sources;
    QList<StoredContent> stored;
    {
        QMutexLocker locker(&s.mutex);
        sources = s.sources;
        stored = s.stored;
    }
    resolveKeys(sources, stored);
}

bool TokenCipher::isProtected(const QString &stored)
{
    return stored.startsWith(PREFIX);
}

std::optional<QString> TokenCipher::protect(const QString &value, const QString &column)
{
    if (value.isEmpty())
        return value; // keeps NULL as NULL and empty as empty
    const QByteArray key = currentKeys().writeKey;
    if (key.isEmpty())
        return std::nullopt;

    const QByteArray plain = value.toUtf8();
    const QByteArray ad = column.toUtf8();
    QByteArray out(NONCE_BYTES + plain.size() + TAG_BYTES, Qt::Uninitialized);
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    randombytes_buf(nonce, NONCE_BYTES);
    unsigned long long cipherLength = 0;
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
    return openWith(currentKeys().known, stored, column);
}
