#pragma once

#include "core/account.h"
#include "storage/tokencipher.h"

#include <QList>
#include <QString>

// Reads and writes the Account table. Stateless: every call runs one statement, but for
// `update`, which first reads the stored tokens. The two token columns hold tokens only in
// protected form, and a stored token that no known key opens is never written over.
class AccountDao
{
public:
    AccountDao() = delete;

    // `newId`, when given, receives the id the store gave the new row.
    static bool insert(const Account &account, int *newId = nullptr);
    static bool update(const Account &account);
    // Writes only the columns that `fields` names (column names, such as "displayName");
    // names of no stored column are passed over.
    static bool updateFields(const Account &account, const QList<QString> &fields);
    // Removes the account's folders and their messages with it.
    static bool remove(int id);
    // The caller owns and deletes the returned account; nullptr when none.
    static Account *findById(int id);
    static QList<Account> findAll();
    static Account *findByEmail(const QString &email);

    // Every token a row holds in protected form, as stored (start-up hands them to the key
    // resolution: they name the keys to look up, and tell a lost key from a first run).
    // Needs no key.
    static QList<TokenCipher::StoredContent> protectedTokens();
};
