#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Keeps OAuth tokens and IMAP passwords out of the database in clear: XChaCha20-Poly1305 with
// a fresh nonce per write and the column name as associated data. The key lives in the
// desktop keyring when one answers, else in a private key file; never in the database.
class TokenCipher
{
public:
    TokenCipher() = delete;

    // Use this key file and never the keyring (tests, or a machine without one).
    static void useKeyFile(const QString &path);

    // The stored form of `value` for `column`; NULL and empty stay as they are. Empty
    // optional when no key can be had, so a caller never falls back to storing clear text.
    static std::optional<QString> protect(const QString &value, const QString &column);

    // The value behind stored content. Content without the prefix was stored in clear and
    // comes back unchanged; protected content that cannot be opened gives an empty optional.
    static std::optional<QString> reveal(const QString &stored, const QString &column);

    static bool isProtected(const QString &stored);

    // Forget the key held in memory (tests switch key files between cases).
    static void reset();

private:
    static bool ensureKey();
};
