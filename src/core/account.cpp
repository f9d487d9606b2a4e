/*
 * Builds an account from its stored fields and judges its access token by the local clock alone,
 * without asking the provider.
 */
#include "core/account.h"

Account::Account(int id, const QString &email, const QString &displayName, AccountType type,
                 const QString &accessToken, const QString &refreshToken,
                 const QDateTime &tokenExpires)
    : m_id(id)
    , m_email(email)
    , m_displayName(displayName)
    , m_type(type)
    , m_accessToken(accessToken)
    , m_refreshToken(refreshToken)
    , m_tokenExpires(tokenExpires)
{
}

bool Account::isTokenValid() const
{
    if (m_accessToken.isEmpty())
        return false;
    if (!m_tokenExpires.isValid())
        return false;
    // An expiry equal to the current time already counts as expired.
    return m_tokenExpires > QDateTime::currentDateTimeUtc();
}
