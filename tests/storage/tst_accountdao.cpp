/*
 * Runs the account storage functions against a temporary database and checks both what they return
 * and what lands in the table. One store is created before the first test and cleared before each
 * test and each data row, because many checks count rows from an empty table. Accounts go in
 * through AccountDao and come back either through its lookups or through raw SQL, which shows a
 * token column as stored. The key file chosen through TokenCipher is shared by all later calls, so
 * the test that switches keys also switches back.
 */
#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "storage/tokencipher.h"
#include "support/tempstore.h"

#include <QTemporaryDir>

#include <QSqlQuery>
#include <QTest>

#include <memory>

class TestAccountDao : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void insertAndReadBack_data();
    void insertAndReadBack();
    void insertReportsNewRowIdAndAddsEveryTime();
    void tokensAreNeverStoredInClear();
    void clearTokenReadsBackUnchanged();
    void undecryptableTokenReadsEmpty();
    void unopenedTokenSurvivesAnUpdate_data();
    void unopenedTokenSurvivesAnUpdate();
    void nullEmailIsRefusedEmptyIsStored();
    void lookupsByEmailAreExact();
    void updateAndRemove();
    void unknownIdsChangeNothing();
    void failedStatementsWarn();

private:
    // Created in initTestCase rather than on construction, so that a failed setup is reported
    // through QVERIFY.
    std::unique_ptr<TempStore> store;
    // Gives a new query on the database AccountDao is tested against, bypassing its token
    // handling, so column values appear exactly as stored.
    QSqlQuery raw() { return QSqlQuery(DatabaseManager::instance()->database()); }
};

void TestAccountDao::initTestCase()
{
    store = std::make_unique<TempStore>();
    // When this check fails, Qt Test runs none of the test functions, so they can use the store
    // without testing the pointer.
    QVERIFY(store->isValid());
}

void TestAccountDao::init()
{
    // Qt Test calls init() before every data row as well, so the rows of insertAndReadBack() each
    // find exactly one account.
    store->clear();
}

void TestAccountDao::insertAndReadBack_data()
{
    // The type travels as a plain number and is cast in the test, so the rows also pin which
    // numbers survive a round trip.
    QTest::addColumn<int>("type");
    QTest::addColumn<QDateTime>("expires");
    // A missing expiry has to come back invalid, not as some default date.
    QTest::newRow("outlook, invalid expiry") << 0 << QDateTime();
    QTest::newRow("gmail, utc expiry") << 1 << QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::UTC);
    QTest::newRow("imap, local expiry") << 2 << QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::LocalTime);
}

void TestAccountDao::insertAndReadBack()
{
    QFETCH(int, type);
    QFETCH(QDateTime, expires);
    // The id of 0 is a placeholder; the test expects a positive id on reading back. The + and / in
    // the tokens check that such characters survive encryption and storage.
    const Account account(0, "user@example.org", "User", static_cast<AccountType>(type), "access+1",
                          "refresh/2", expires);
    QVERIFY(AccountDao::insert(account));

    const QList<Account> all = AccountDao::findAll();
    QCOMPARE(all.size(), 1);
    // Lookups return a raw pointer that the caller owns. Wrapping it at once frees it even when a
    // QVERIFY below leaves the function early.
    std::unique_ptr<Account> byId(AccountDao::findById(all.first().id()));
    std::unique_ptr<Account> byEmail(AccountDao::findByEmail("user@example.org"));
    // The same checks run on all three ways of reading an account. The first pointer belongs to
    // the list and the others to their unique_ptr, so the loop owns nothing.
    for (const Account *a : std::initializer_list<const Account *>{&all.first(), byId.get(), byEmail.get()}) {
        QVERIFY(a);
        QVERIFY(a->id() > 0);
        QCOMPARE(a->email(), QString("user@example.org"));
        QCOMPARE(a->displayName(), QString("User"));
        QCOMPARE(static_cast<int>(a->type()), type);
        QCOMPARE(a->accessToken(), QString("access+1"));
        QCOMPARE(a->refreshToken(), QString("refresh/2"));
        QCOMPARE(a->tokenExpires().isValid(), expires.isValid());
        // Comparing milliseconds since the epoch tests the instant, so a local expiry may be read
        // back in another time zone and still match. An invalid date has no meaningful value here,
        // hence the condition.
        if (expires.isValid())
            QCOMPARE(a->tokenExpires().toMSecsSinceEpoch(), expires.toMSecsSinceEpoch());
    }
}

void TestAccountDao::insertReportsNewRowIdAndAddsEveryTime()
{
    // Both inserts pass the same id 42 and the same email. The second row must still get a higher
    // id than the first, so the id inside the account cannot be the one stored, and emails need
    // not be unique.
    const Account account(42, "twice@example.org", "", AccountType::Imap, "", "", QDateTime());
    int first = 0;
    int second = 0;
    QVERIFY(AccountDao::insert(account, &first));
    QVERIFY(AccountDao::insert(account, &second));
    QVERIFY(first > 0);
    QVERIFY(second > first);
    const QList<Account> all = AccountDao::findAll();
    QCOMPARE(all.size(), 2);
    // findAll() is expected to list accounts in ascending id order.
    QCOMPARE(all[0].id(), first);
    QCOMPARE(all[1].id(), second);
}

void TestAccountDao::tokensAreNeverStoredInClear()
{
    Account account(0, "t@example.org", "", AccountType::Gmail, "ACCESS-SECRET", "REFRESH-SECRET", QDateTime());
    int id = 0;
    QVERIFY(AccountDao::insert(account, &id));
    // insert() reports the new id only through its pointer argument. Without this step update()
    // would look for id 0 and leave the row as it was.
    account.setId(id);
    account.setAccessToken("NEW-ACCESS-SECRET");
    QVERIFY(AccountDao::update(account));

    QSqlQuery q = raw();
    QVERIFY(q.exec("SELECT accessToken, refreshToken FROM Account"));
    QVERIFY(q.next());
    // Both the old and the new access token contain SECRET, so this one search catches either of
    // them in the column.
    QVERIFY(!q.value(0).toString().contains("SECRET"));
    QVERIFY(!q.value(1).toString().contains("SECRET"));
    // An empty column would also pass the two searches above, so the test needs proof that
    // something was written.
    QVERIFY(!q.value(0).toString().isEmpty());

    std::unique_ptr<Account> back(AccountDao::findById(id));
    QCOMPARE(back->accessToken(), QString("NEW-ACCESS-SECRET"));
    QCOMPARE(back->refreshToken(), QString("REFRESH-SECRET"));

    // NULL and empty are kept apart.
    QVERIFY(AccountDao::insert(Account(0, "n@example.org", "", AccountType::Imap, QString(), "", QDateTime())));
    // The distinction is tested inside SQL because toString() yields an empty string for NULL and
    // '' alike. The null access token must give 1, and the empty refresh token 0 and then 1.
    QVERIFY(q.exec("SELECT accessToken IS NULL, refreshToken IS NULL, refreshToken = '' FROM Account WHERE email = 'n@example.org'"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 1);
    QCOMPARE(q.value(1).toInt(), 0);
    QCOMPARE(q.value(2).toInt(), 1);
}

void TestAccountDao::clearTokenReadsBackUnchanged()
{
    QSqlQuery q = raw();
    // Raw SQL is the way to get unencrypted tokens into the table. They lack the orvalo-enc1:
    // prefix seen in the next test, and must be returned as they stand.
    QVERIFY(q.exec("INSERT INTO Account (email, type, accessToken, refreshToken) VALUES ('old@example.org', 1, 'plain-a', 'plain-r')"));
    std::unique_ptr<Account> back(AccountDao::findByEmail("old@example.org"));
    QVERIFY(back);
    QCOMPARE(back->accessToken(), QString("plain-a"));
    QCOMPARE(back->refreshToken(), QString("plain-r"));
}

void TestAccountDao::undecryptableTokenReadsEmpty()
{
    QSqlQuery q = raw();
    // The fixed id 77 lets the expected warning name the account. Only the access token carries
    // the encryption prefix, so the test also shows that one unreadable token does not spoil the
    // other or hide the account.
    QVERIFY(q.exec("INSERT INTO Account (id, email, type, accessToken, refreshToken) VALUES (77, 'bad@example.org', 1, 'orvalo-enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA', 'ok')"));
    // Must be registered before the read that triggers it. The test fails if the warning does not
    // arrive.
    QTest::ignoreMessage(QtWarningMsg, "Cannot decrypt stored token of account 77");
    std::unique_ptr<Account> back(AccountDao::findById(77));
    QVERIFY(back);
    QVERIFY(back->accessToken().isEmpty());
    QCOMPARE(back->refreshToken(), QString("ok"));
}

void TestAccountDao::unopenedTokenSurvivesAnUpdate_data()
{
    // What the caller changes on the account it read while its tokens could not be opened.
    QTest::addColumn<QString>("change");
    // Whole: every column written; named: only the fields a queued update names.
    QTest::addColumn<bool>("named");
    // Two ways of writing times three kinds of change gives six rows, with the suffix keeping
    // their names distinct.
    for (const bool named : {false, true}) {
        const char *road = named ? ", named fields" : ", whole account";
        QTest::addRow("an edit of another field%s", road) << "displayName" << named;
        QTest::addRow("a refresh that brings a new token%s", road) << "accessToken" << named;
        QTest::addRow("tokens emptied%s", road) << "empty" << named;
    }
}

void TestAccountDao::unopenedTokenSurvivesAnUpdate()
{
    QFETCH(QString, change);
    QFETCH(bool, named);
    const QString rightKey = store->path() + QStringLiteral("/keys/token.key");
    // The choice of key outlasts a test, so each row selects the right one itself before
    // encrypting anything.
    TokenCipher::useKeyFile(rightKey);
    int id = 0;
    QVERIFY(AccountDao::insert(Account(0, "kept@example.org", "Kept", AccountType::Gmail,
                                       "access-secret", "refresh-secret", QDateTime()), &id));
    QSqlQuery q = raw();
    QVERIFY(q.exec(QString("SELECT accessToken, refreshToken FROM Account WHERE id = %1").arg(id)));
    QVERIFY(q.next());
    // The encrypted texts are kept so that the update can be shown to leave the columns unchanged
    // to the character.
    const QString access = q.value(0).toString();
    const QString refresh = q.value(1).toString();

    // A run with another key: the tokens cannot be opened, and the update must not lose them.
    QTemporaryDir otherKey;
    TokenCipher::useKeyFile(otherKey.filePath("token.key"));
    std::unique_ptr<Account> read(AccountDao::findById(id));
    QVERIFY(read);
    QVERIFY(read->accessToken().isEmpty());
    QVERIFY(read->refreshToken().isEmpty());
    if (change == "displayName") {
        read->setDisplayName("Edited");
    } else if (change == "accessToken") {
        read->setAccessToken("fresh-access");
    } else {
        // One token is made empty and the other null, since storage keeps these apart and neither
        // may erase the stored value.
        read->setAccessToken("");
        read->setRefreshToken(QString());
    }
    // Registered twice because each call covers a single message, and the update warns once for
    // each of the two tokens.
    QTest::ignoreMessage(QtWarningMsg, QString("Kept stored token of account %1 that cannot be decrypted").arg(id).toUtf8());
    QTest::ignoreMessage(QtWarningMsg, QString("Kept stored token of account %1 that cannot be decrypted").arg(id).toUtf8());
    if (named)
        QVERIFY(AccountDao::updateFields(*read, {"displayName", "accessToken", "refreshToken"}));
    else
        QVERIFY(AccountDao::update(*read));
    QVERIFY(q.exec(QString("SELECT accessToken, refreshToken, displayName FROM Account WHERE id = %1").arg(id)));
    QVERIFY(q.next());
    // This holds for the row that sets "fresh-access" too: the unreadable stored token wins and
    // the new one is not written.
    QCOMPARE(q.value(0).toString(), access);
    QCOMPARE(q.value(1).toString(), refresh);

    // The right key again: the tokens are there, the other fields as updated.
    TokenCipher::useKeyFile(rightKey);
    std::unique_ptr<Account> back(AccountDao::findById(id));
    QVERIFY(back);
    QCOMPARE(back->accessToken(), QString("access-secret"));
    QCOMPARE(back->refreshToken(), QString("refresh-secret"));
    QCOMPARE(back->displayName(), change == "displayName" ? QString("Edited") : QString("Kept"));
}

void TestAccountDao::nullEmailIsRefusedEmptyIsStored()
{
    // A default account has a null email, which the database itself rejects, so the warning must
    // quote its NOT NULL error.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to insert account: \".*NOT NULL.*\"$"));
    QVERIFY(!AccountDao::insert(Account()));
    QVERIFY(AccountDao::findAll().isEmpty());

    Account empty;
    empty.setEmail("");
    QVERIFY(AccountDao::insert(empty));
    QCOMPARE(AccountDao::findAll().size(), 1);
}

void TestAccountDao::lookupsByEmailAreExact()
{
    int first = 0;
    QVERIFY(AccountDao::insert(Account(0, "Same@example.org", "first", AccountType::Imap, "", "", {}), &first));
    QVERIFY(AccountDao::insert(Account(0, "Same@example.org", "second", AccountType::Imap, "", "", {})));
    // Differs from the stored address only in the case of the first letter, and must find nothing.
    QVERIFY(!std::unique_ptr<Account>(AccountDao::findByEmail("same@example.org")));
    std::unique_ptr<Account> found(AccountDao::findByEmail("Same@example.org"));
    QVERIFY(found);
    // With two rows for one address, the one inserted first is returned.
    QCOMPARE(found->id(), first);
    QCOMPARE(found->displayName(), QString("first"));
}

void TestAccountDao::updateAndRemove()
{
    int id = 0;
    QVERIFY(AccountDao::insert(Account(0, "u@example.org", "U", AccountType::Imap, "", "", {}), &id));
    Account changed(id, "u2@example.org", "U2", AccountType::Outlook, "a", "r", QDateTime::currentDateTimeUtc());
    QVERIFY(AccountDao::update(changed));
    std::unique_ptr<Account> back(AccountDao::findById(id));
    QCOMPARE(back->email(), QString("u2@example.org"));
    QCOMPARE(back->type(), AccountType::Outlook);

    QVERIFY(AccountDao::remove(id));
    QVERIFY(!std::unique_ptr<Account>(AccountDao::findById(id)));
}

void TestAccountDao::unknownIdsChangeNothing()
{
    QVERIFY(AccountDao::insert(Account(0, "keep@example.org", "K", AccountType::Imap, "", "", {})));
    // Applies to the rest of this function, so from here on a warning of any kind fails the test.
    QTest::failOnWarning(QRegularExpression(".*"));
    // Updating or removing a row that does not exist counts as success: true means the statement
    // ran, not that a row changed.
    QVERIFY(AccountDao::update(Account(9999, "x@example.org", "X", AccountType::Gmail, "", "", {})));
    QVERIFY(AccountDao::remove(9999));
    QVERIFY(!std::unique_ptr<Account>(AccountDao::findById(9999)));
    const QList<Account> all = AccountDao::findAll();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().email(), QString("keep@example.org"));
}

void TestAccountDao::failedStatementsWarn()
{
    QSqlQuery q = raw();
    // With the table renamed, every AccountDao statement below fails in the database, while the
    // connection itself stays usable.
    QVERIFY(q.exec("ALTER TABLE Account RENAME TO AccountAway"));
    const Account account(1, "e@example.org", "", AccountType::Imap, "", "", {});
    const char *texts[] = {"Failed to insert account:", "Failed to update account:", "Failed to delete account:",
                           "Failed to find account by id:", "Failed to fetch all accounts:",
                           "Failed to find account by email:"};
    // Each prefix must be followed by a non-empty quoted error text, as in: Failed to insert
    // account: "some error".
    for (const char *text : texts)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QString("^%1 \".+\"$").arg(text)));
    QVERIFY(!AccountDao::insert(account));
    QVERIFY(!AccountDao::update(account));
    QVERIFY(!AccountDao::remove(1));
    QVERIFY(!AccountDao::findById(1));
    // A failed read gives the same empty list as a table without accounts; the warning is what
    // tells them apart.
    QVERIFY(AccountDao::findAll().isEmpty());
    QVERIFY(!AccountDao::findByEmail("e@example.org"));
    // The store is shared by the whole run, so the table gets its name back.
    QVERIFY(q.exec("ALTER TABLE AccountAway RENAME TO Account"));
}

QTEST_GUILESS_MAIN(TestAccountDao)
#include "tst_accountdao.moc"
