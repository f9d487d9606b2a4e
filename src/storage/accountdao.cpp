/*
 * Moves accounts between the Account table and Account objects, with both tokens passing through
 * TokenCipher in each direction. Full writes bind their columns through bindAccount, partial ones
 * in updateFields, and both ask storedToken what a token column is to hold, so an update reads the
 * row's current tokens before it runs. A token that cannot be protected stops the write before its
 * statement runs. Reads end in accountFromRow, which yields an empty token where the stored one
 * cannot be opened.
 */
#include "storage/accountdao.h"

#include "storage/daoquery.h"
#include "storage/tokencipher.h"

#include <QDebug>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

#include <tuple>

namespace {

// This text is at once the column name in the SQL, the name looked for in `fields`, the
// placeholder after a colon and the column handed to TokenCipher for writing and reading, so it
// cannot be changed for one use alone.
const QString ACCESS_TOKEN = QStringLiteral("accessToken");
const QString REFRESH_TOKEN = QStringLiteral("refreshToken");
// accountAt reads these columns by position, so a column added or moved here must be matched
// there; findById relies on the names.
const QString SELECT_ACCOUNTS = QStringLiteral(
    "SELECT id, email, displayName, type, accessToken, refreshToken, tokenExpires FROM Account");

// The stored form of one token for a write: the protected form of `value`, or, when the
// column holds protected content that no known key opens, that content as it is, whatever
// the account carries now (it was read without its token, and the key may come back).
std::optional<QString> storedToken(const QString &value, const QString &column,
                                   const QString &current, int accountId)
{
    if (TokenCipher::isProtected(current) && !TokenCipher::reveal(current, column)) {
        qWarning() << "Kept stored token of account" << accountId << "that cannot be decrypted";
        return current;
    }
    return TokenCipher::protect(value, column);
}

// Binds every column but the id; false when a token cannot be protected, so nothing is
// ever written in clear. `current` holds the stored tokens of the row being updated.
bool bindAccount(QSqlQuery &query, const Account &account, const char *failure,
                 const QStringList &current = {})
{
    // value(0) and value(1) give an empty string past the end of the list, so an insert, which
    // passes no list, and an update whose row was not found take the same path. Both tokens are
    // worked out before anything is bound.
    const auto access = storedToken(account.accessToken(), ACCESS_TOKEN, current.value(0), account.id());
    const auto refresh = storedToken(account.refreshToken(), REFRESH_TOKEN, current.value(1), account.id());
    if (!access || !refresh) {
        qWarning() << failure << "token protection unavailable";
        return false;
    }
    query.bindValue(QStringLiteral(":email"), account.email());
    query.bindValue(QStringLiteral(":displayName"), account.displayName());
    query.bindValue(QStringLiteral(":type"), static_cast<int>(account.type()));
    query.bindValue(QStringLiteral(":accessToken"), *access);
    query.bindValue(QStringLiteral(":refreshToken"), *refresh);
    query.bindValue(QStringLiteral(":tokenExpires"), account.tokenExpires());
    return true;
}

// The token columns of one row as stored; empty when there is no such row. A failed read
// is not reported here: the update that follows fails the same way and says so.
QStringList storedTokens(int id)
{
    QSqlQuery query = DaoQuery::prepared(
        QStringLiteral("SELECT accessToken, refreshToken FROM Account WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    if (!query.exec() || !query.next())
        return {};
    return {query.value(0).toString(), query.value(1).toString()};
}

// An unreadable token becomes an empty string so that the rest of the account still loads. If that
// account is saved while no key opens the token, storedToken finds the old content in the row and
// keeps it.
QString revealToken(const QVariant &column, const QString &name, int accountId)
{
    const auto value = TokenCipher::reveal(column.toString(), name);
    if (value)
        return *value;
    qWarning() << "Cannot decrypt stored token of account" << accountId;
    return QString();
}

// Takes loose values because findById picks columns by name and accountAt by position. All seven
// share one type, so the compiler will not notice two arguments swapped.
Account accountFromRow(const QVariant &id, const QVariant &email, const QVariant &displayName,
                       const QVariant &type, const QVariant &access, const QVariant &refresh,
                       const QVariant &expires)
{
    Account account;
    account.setId(id.toInt());
    account.setEmail(email.toString());
    account.setDisplayName(displayName.toString());
    // bindAccount stores the enum's number, so renumbering AccountType would change what existing
    // rows mean.
    account.setType(static_cast<AccountType>(type.toInt()));
    account.setAccessToken(revealToken(access, ACCESS_TOKEN, account.id()));
    account.setRefreshToken(revealToken(refresh, REFRESH_TOKEN, account.id()));
    account.setTokenExpires(expires.toDateTime());
    return account;
}

Account accountAt(const QSqlQuery &query)
{
    return accountFromRow(query.value(0), query.value(1), query.value(2), query.value(3),
                          query.value(4), query.value(5), query.value(6));
}

// nullptr stands for no row as well as for a failed read; only the failure is logged. Rows after
// the first are ignored.
Account *firstAccount(QSqlQuery &query, const char *failure)
{
    if (!DaoQuery::exec(query, failure) || !DaoQuery::next(query, failure))
        return nullptr;
    return new Account(accountAt(query));
}

} // namespace

bool AccountDao::insert(const Account &account, int *newId)
{
    const char *failure = "Failed to insert account:";
    QSqlQuery query = DaoQuery::prepared(QStringLiteral(
        "INSERT INTO Account (email, displayName, type, accessToken, refreshToken, tokenExpires) "
        "VALUES (:email, :displayName, :type, :accessToken, :refreshToken, :tokenExpires)"));
    if (!bindAccount(query, account, failure) || !DaoQuery::exec(query, failure))
        return false;
    if (newId)
        *newId = query.lastInsertId().toInt();
    return true;
}

// Writes every column but the id. An id that matches no row still gives true, since an UPDATE that
// changes nothing is no error to SQLite.
bool AccountDao::update(const Account &account)
{
    const char *failure = "Failed to update account:";
    QSqlQuery query = DaoQuery::prepared(QStringLiteral(
        "UPDATE Account SET email = :email, displayName = :displayName, type = :type, "
        "accessToken = :accessToken, refreshToken = :refreshToken, tokenExpires = :tokenExpires "
        "WHERE id = :id"));
    const QStringList current = storedTokens(account.id());
    query.bindValue(QStringLiteral(":id"), account.id());
    return bindAccount(query, account, failure, current) && DaoQuery::exec(query, failure);
}

// The messages must go first: they are found through the Folder rows, which the second statement
// deletes. All three run as one unit, so a failure part-way leaves the account, its folders and
// its messages in place.
bool AccountDao::remove(int id)
{
    // The store does not enforce its foreign keys, so the account's folders and their
    // messages go with it here, or they would linger in the all-messages list.
    return DaoQuery::execTogether(
        {QStringLiteral("DELETE FROM MailCopy WHERE folderId IN "
                        "(SELECT id FROM Folder WHERE accountId = :id)"),
         QStringLiteral("DELETE FROM Folder WHERE accountId = :id"),
         QStringLiteral("DELETE FROM Account WHERE id = :id")},
        id, "Failed to delete account:");
}

Account *AccountDao::findById(int id)
{
    QSqlQuery query = DaoQuery::prepared(SELECT_ACCOUNTS + QStringLiteral(" WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), id);
    const char *failure = "Failed to find account by id:";
    if (!DaoQuery::exec(query, failure) || !DaoQuery::next(query, failure))
        return nullptr;
    // This lookup reads its columns by name.
    const QSqlRecord row = query.record();
    return new Account(accountFromRow(
        row.value(QStringLiteral("id")), row.value(QStringLiteral("email")),
        row.value(QStringLiteral("displayName")), row.value(QStringLiteral("type")),
        row.value(ACCESS_TOKEN), row.value(REFRESH_TOKEN), row.value(QStringLiteral("tokenExpires"))));
}

// An empty list can mean no accounts or a failed query, and a read that breaks off part-way
// returns the rows read until then.
QList<Account> AccountDao::findAll()
{
    QList<Account> accounts;
    const char *failure = "Failed to fetch all accounts:";
    QSqlQuery query = DaoQuery::onStore();
    if (!DaoQuery::execDirect(query, SELECT_ACCOUNTS, failure))
        return accounts;
    while (DaoQuery::next(query, failure))
        accounts.append(accountAt(query));
    return accounts;
}

// The table does not make email unique and the query sets no order, so when accounts of different
// types share an address, the one returned is SQLite's choice.
Account *AccountDao::findByEmail(const QString &email)
{
    QSqlQuery query = DaoQuery::prepared(SELECT_ACCOUNTS + QStringLiteral(" WHERE email = :email"));
    query.bindValue(QStringLiteral(":email"), email);
    return firstAccount(query, "Failed to find account by email:");
}

QList<TokenCipher::StoredContent> AccountDao::protectedTokens()
{
    const char *failure = "Failed to read account tokens:";
    QList<TokenCipher::StoredContent> tokens;
    QSqlQuery query = DaoQuery::onStore();
    query.setForwardOnly(true);
    if (!DaoQuery::execDirect(query, QStringLiteral("SELECT accessToken, refreshToken FROM Account"),
                              failure))
        return tokens;
    while (DaoQuery::next(query, failure)) {
        // The index is the column's position in the SELECT above. A row with both tokens protected
        // adds two entries, each with its own column name; one with only the refresh token
        // protected adds one.
        for (const auto &[index, column] : {std::pair{0, ACCESS_TOKEN}, std::pair{1, REFRESH_TOKEN}}) {
            const QString stored = query.value(index).toString();
            if (TokenCipher::isProtected(stored))
                tokens.append({stored, column});
        }
    }
    return tokens;
}

// With `fields` holding only "displayName", the statement becomes UPDATE Account SET displayName =
// :displayName WHERE id = :id, and the loop below skips both tokens.
bool AccountDao::updateFields(const Account &account, const QList<QString> &fields)
{
    const char *failure = "Failed to update account:";
    const QString sql = DaoQuery::updateOf(
        "Account",
        {QStringLiteral("email"), QStringLiteral("displayName"), QStringLiteral("type"),
         ACCESS_TOKEN, REFRESH_TOKEN, QStringLiteral("tokenExpires")},
        fields);
    if (sql.isEmpty())
        return true; // nothing named is stored
    QSqlQuery query = DaoQuery::prepared(sql);
    query.bindValue(QStringLiteral(":id"), account.id());
    // Only a token that is named is protected and written; the other keeps what is stored.
    const QStringList current = storedTokens(account.id());
    for (const auto &[name, value, stored] :
         {std::tuple(ACCESS_TOKEN, account.accessToken(), current.value(0)),
          std::tuple(REFRESH_TOKEN, account.refreshToken(), current.value(1))}) {
        if (!fields.contains(name))
            continue;
        const auto sealed = storedToken(value, name, stored, account.id());
        if (!sealed) {
            qWarning() << failure << "token protection unavailable";
            return false;
        }
        query.bindValue(QLatin1Char(':') + name, *sealed);
    }
    // Bound whether named or not: Qt ignores a value for a placeholder the statement does not
    // have.
    query.bindValue(QStringLiteral(":email"), account.email());
    query.bindValue(QStringLiteral(":displayName"), account.displayName());
    query.bindValue(QStringLiteral(":type"), static_cast<int>(account.type()));
    query.bindValue(QStringLiteral(":tokenExpires"), account.tokenExpires());
    return DaoQuery::exec(query, failure);
}
