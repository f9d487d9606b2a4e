#include "storage/tokencipher.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <qt6keychain/keychain.h>
#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stored form: "orvalo-enc2:<place>:<nonce, sealed value and tag in base64>". The place says
// where the key is kept: "file" for the key file, else the name of its keyring entry. The
// first form, "orvalo-enc1:<base64>", names none: its key is in the one entry that form
// shared between every store, or in the key file.
const QString PREFIX = QStringLiteral("orvalo-enc2:");
const QString FIRST_PREFIX = QStringLiteral("orvalo-enc1:");
const QString KEYRING_SERVICE = QStringLiteral("Orvalo Mail");
// Still read for what it holds, never written again: any store may have used its key.
const QString SHARED_ENTRY = QStringLiteral("token-encryption-key");
const QString ENTRY_PREFIX = QStringLiteral("token-key-");
const QString FILE_PLACE = QStringLiteral("file");
constexpr size_t ENTRY_ID_BYTES = 16;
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
    QString writePlace;      // where that key is kept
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

// Every new keyring key gets an entry no key was ever kept in, so no write replaces a key
// that some store, or another start at the same moment, has used.
QString freshEntryName()
{
    QByteArray id(ENTRY_ID_BYTES, Qt::Uninitialized);
    randombytes_buf(id.data(), ENTRY_ID_BYTES);
    return ENTRY_PREFIX + QString::fromLatin1(id.toHex());
}

struct Sealed
{
    QStringList places; // where its key may be kept; empty when it names no place of ours
    QString body;
};

Sealed sealedOf(const QString &stored)
{
    if (stored.startsWith(FIRST_PREFIX))
        return {{SHARED_ENTRY, FILE_PLACE}, stored.mid(FIRST_PREFIX.size())};
    const qsizetype end = stored.indexOf(QLatin1Char(':'), PREFIX.size());
    if (!stored.startsWith(PREFIX) || end < 0)
        return {};
    const QString place = stored.mid(PREFIX.size(), end - PREFIX.size());
    // Only names of the program's own form are asked for: the store decides no other lookup.
    static const QRegularExpression entry(
        QStringLiteral("^token-key-[0-9a-f]{%1}$").arg(2 * ENTRY_ID_BYTES));
    const bool known =
        place == FILE_PLACE || place == SHARED_ENTRY || entry.match(place).hasMatch();
    return {known ? QStringList{place} : QStringList(), stored.mid(end + 1)};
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

KeyringResult readKeyring(const QString &entry, int waitMs, QByteArray *key)
{
    auto *read = new QKeychain::ReadPasswordJob(KEYRING_SERVICE);
    read->setKey(entry);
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
// answers -1 or fails the call), so only reading the key back counts.
KeyringWrite writeKeyring(const QString &entry, int waitMs, const QByteArray &key)
{
    auto *write = new QKeychain::WritePasswordJob(KEYRING_SERVICE);
    write->setKey(entry);
    write->setBinaryData(key);
    const KeyringResult written = waitForJob(write, waitMs);
    if (written == KeyringResult::TimedOut)
        return KeyringWrite::TimedOut;
    if (written != KeyringResult::Found)
        return KeyringWrite::Refused;
    QByteArray back;
    const KeyringResult read = readKeyring(entry, waitMs, &back);
    if (read == KeyringResult::TimedOut)
        return KeyringWrite::TimedOut;
    return back == key ? KeyringWrite::Kept : KeyringWrite::Refused;
}

std::optional<QString> openWith(const QList<QByteArray> &keys, const QString &stored,
                                const QString &column)
{
    const QByteArray raw = QByteArray::fromBase64(sealedOf(stored).body.toLatin1(),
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
    QString writePlace;
};

// The first key found writes new content: keyring entries are asked before the file is read.
void addKnown(ResolvedKeys &keys, const QByteArray &key, const QString &place)
{
    if (key.isEmpty() || keys.known.contains(key))
        return;
    keys.known.append(key);
    if (keys.writeKey.isEmpty()) {
        keys.writeKey = key;
        keys.writePlace = place;
    }
}

// Names where the keys of the closed content were looked for, and promises nothing more:
// whether such a key can come back (a keyring locked, or another desktop's) or not (an
// entry removed, a key file deleted) is not for the program to know.
void warnClosed(qsizetype closed, const QStringList &places, bool keyringAsked, const QString &file)
{
    QDebug warning = qWarning();
    warning << "TokenCipher:" << closed << "stored tokens that no known key opens stay as stored;";
    if (places.isEmpty()) {
        warning << "they name no key this program keeps";
        return;
    }
    warning << "their keys were looked for in";
    for (qsizetype i = 0; i < places.size(); ++i) {
        if (i > 0)
            warning << "and";
        if (places.at(i) == FILE_PLACE)
            warning << "the key file" << file;
        else if (keyringAsked)
            warning << "the desktop keyring's entry" << places.at(i);
        else
            warning << "the desktop keyring's entry" << places.at(i) << "(the keyring not asked)";
    }
}

// Existing keys are only ever read, never replaced: content written with any of them opens
// again in every run where that key can be had.
ResolvedKeys findKeys(const TokenCipher::KeySources &sources,
                      const QList<TokenCipher::StoredContent> &stored)
{
    ResolvedKeys keys;
    const QString file = sources.keyFile.isEmpty() ? defaultKeyFile() : sources.keyFile;
    preparePrivateFolder(file);

    // Exactly the entries the store's content names. A store that names none (a new one, or
    // one whose keys are all in the file) asks for the shared entry of the first form: its
    // key may serve new content, and the answer tells whether the keyring answers at all
    // before a new key is given to it.
    QStringList entries;
    for (const TokenCipher::StoredContent &content : stored) {
        for (const QString &place : sealedOf(content.stored).places) {
            if (place != FILE_PLACE && !entries.contains(place))
                entries.append(place);
        }
    }
    if (entries.isEmpty())
        entries.append(SHARED_ENTRY);

    bool keyringAnswers = sources.keyring;
    for (const QString &entry : entries) {
        if (!keyringAnswers)
            break;
        QByteArray key;
        const KeyringResult found = readKeyring(entry, sources.keyringWaitMs, &key);
        if (found == KeyringResult::Found) {
            addKnown(keys, key, entry);
        } else if (found != KeyringResult::NotFound) {
            // Every entry is behind the same keyring: one warning, no further waits.
            qWarning() << "TokenCipher: desktop keyring unavailable, using key file" << file;
            keyringAnswers = false;
        }
    }
    addKnown(keys, readKeyFile(file), FILE_PLACE);

    qsizetype closed = 0;
    QStringList lookedIn;
    for (const TokenCipher::StoredContent &content : stored) {
        if (!TokenCipher::isProtected(content.stored)
            || openWith(keys.known, content.stored, content.column))
            continue;
        ++closed;
        for (const QString &place : sealedOf(content.stored).places) {
            if (!lookedIn.contains(place))
                lookedIn.append(place);
        }
    }
    if (closed > 0)
        warnClosed(closed, lookedIn, sources.keyring, file);
    if (!keys.writeKey.isEmpty())
        return keys;

    const QByteArray key = freshKey();
    // While stored content stays closed (a keyring locked with its prompt cancelled, or
    // another desktop's keyring answering), a new key goes to the file, which every start
    // reads whichever keyring answers it: in the keyring it would ask the user again and
    // could leave the store's keys on two keyrings.
    // A keyring write that is given up on may still land later; the key file then holds
    // the same key, so whatever the keyring ends up holding is a key that was used.
    if (keyringAnswers && closed == 0) {
        const QString entry = freshEntryName();
        switch (writeKeyring(entry, sources.keyringWaitMs, key)) {
        case KeyringWrite::Kept:
            addKnown(keys, key, entry);
            return keys;
        case KeyringWrite::Refused:
            qWarning() << "TokenCipher: desktop keyring refused the key, using key file" << file;
            break;
        case KeyringWrite::TimedOut:
            qWarning() << "TokenCipher: desktop keyring did not store the key in time, using key file"
                       << file;
            break;
        }
    }
    const QByteArray fileKey = createKeyFile(file, key);
    if (fileKey.isEmpty())
        qWarning() << "TokenCipher: cannot read or create key file" << file;
    addKnown(keys, fileKey, FILE_PLACE);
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
    s.writePlace = keys.writePlace;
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
            return {s.known, s.writeKey, s.writePlace};
    }
    TokenCipher::KeySources fileOnly;
    fileOnly.keyring = false;
    resolveInto(s, fileOnly, {});
    QMutexLocker locker(&s.mutex);
    return {s.known, s.writeKey, s.writePlace};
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
    return stored.startsWith(PREFIX) || stored.startsWith(FIRST_PREFIX);
}

std::optional<QString> TokenCipher::protect(const QString &value, const QString &column)
{
    if (value.isEmpty())
        return value; // keeps NULL as NULL and empty as empty
    const ResolvedKeys keys = currentKeys();
    const QByteArray &key = keys.writeKey;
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
    return PREFIX + keys.writePlace + QLatin1Char(':') + QString::fromLatin1(out.toBase64());
}

std::optional<QString> TokenCipher::reveal(const QString &stored, const QString &column)
{
    if (!isProtected(stored))
        return stored;
    return openWith(currentKeys().known, stored, column);
}
