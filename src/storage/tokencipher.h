#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Keeps OAuth tokens and IMAP passwords out of the database in clear: XChaCha20-Poly1305 with
// a fresh nonce per write and the column name as associated data. Keys live in the desktop
// keyring and in a private key file, never in the database; what the database keeps names
// where the key of each value is kept (the key file, or a keyring entry of that key's own).
// Every key found is known for opening (the tag tells which one fits); new content is
// written with one of them, chosen when the keys are resolved. A key counts as kept by the
// keyring only once the keyring gives it back, and no keyring entry is ever written twice.
class TokenCipher
{
public:
    TokenCipher() = delete;

    struct KeySources
    {
        QString keyFile;       // empty: "token.key" in the application data folder
        bool keyring = true;   // ask the desktop keyring as well
        int keyringWaitMs = 3000;
    };

    // One protected value as the store keeps it, with the column it belongs to.
    struct StoredContent
    {
        QString stored;
        QString column;
    };

    // Looks up the keys that `stored` names, and the key file's, and picks the one for new
    // content, making a new key only when none can be had; a new keyring key gets an entry
    // of its own. Stored content that no key found opens is counted in one warning, which
    // names where its keys were looked for; while there is any, a new key goes to the key
    // file alone, which every start reads whichever keyring answers it.
    // Asking the keyring runs a local event loop of up to `keyringWaitMs` per request, so
    // this belongs to start-up, before the window and before any store access: protect and
    // reveal never wait on the keyring. Replaces what an earlier call resolved.
    static void resolveKeys(const KeySources &sources, const QList<StoredContent> &stored);

    // The key file alone, never the keyring (tests, tools). Resolves at once.
    static void useKeyFile(const QString &path);

    // The stored form of `value` for `column`; NULL and empty stay as they are. Empty
    // optional when no key can be had, so a caller never falls back to storing clear text.
    // Until keys are resolved, the first call resolves the default key file alone.
    static std::optional<QString> protect(const QString &value, const QString &column);

    // The value behind stored content. Content in neither protected form was stored in clear
    // and comes back unchanged; protected content that no known key opens gives an empty
    // optional.
    static std::optional<QString> reveal(const QString &stored, const QString &column);

    static bool isProtected(const QString &stored);

    // Resolves again from the last sources, as the next run of the program would.
    static void reset();
};
