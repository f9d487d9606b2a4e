/*
 * A plain value type: each copy holds its own tokens and expiry, and the setters change only that
 * copy. Saving a change is left to the caller. Nothing checks one field against another, so a new
 * access token and its expiry must be set together for isTokenValid() to judge the right pair.
 */
#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// Stored as an integer in Account.type, so the numbers are part of the file format.
enum class AccountType : int { Outlook = 0, Gmail = 1, Imap = 2 };

// One mail account with its OAuth tokens (an IMAP account carries its credentials there).
class Account
{
public:
    // Gives id 0, type Imap and no tokens, so isTokenValid() is false until a token and an expiry
    // are set.
    Account() = default;
    Account(int id, const QString &email, const QString &displayName, AccountType type,
            const QString &accessToken, const QString &refreshToken, const QDateTime &tokenExpires);

    int id() const { return m_id; }
    QString email() const { return m_email; }
    QString displayName() const { return m_displayName; }
    AccountType type() const { return m_type; }
    QString accessToken() const { return m_accessToken; }
    QString refreshToken() const { return m_refreshToken; }
    QDateTime tokenExpires() const { return m_tokenExpires; }

    void setId(int id) { m_id = id; }
    void setEmail(const QString &email) { m_email = email; }
    void setDisplayName(const QString &displayName) { m_displayName = displayName; }
    void setType(AccountType type) { m_type = type; }
    void setAccessToken(const QString &token) { m_accessToken = token; }
    void setRefreshToken(const QString &token) { m_refreshToken = token; }
    void setTokenExpires(const QDateTime &expires) { m_tokenExpires = expires; }

    bool isTokenValid() const;

private:
    int m_id = 0;
    QString m_email;
    QString m_displayName;
    AccountType m_type = AccountType::Imap;
    QString m_accessToken;
    QString m_refreshToken;
    QDateTime m_tokenExpires;
};

// Lets an Account be held in a QVariant, which relies on the public default constructor and
// copying.
Q_DECLARE_METATYPE(Account)
