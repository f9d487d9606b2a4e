/*
 * Pins down the value types Account, Folder and MailItem: what a default object holds, which
 * constructor argument ends up behind which getter, and that a trip through QVariant keeps the
 * fields. Token validity is checked from a table whose expiry times are relative to the moment the
 * table is built. The objects are plain values with no store behind them, so the tests share no
 * state and can run in any order.
 */
#include "core/account.h"
#include "core/folder.h"
#include "core/mailitem.h"

#include <QTest>
#include <QTimeZone>

class TestValueTypes : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void tokenValidity_data();
    void tokenValidity();
    void mailItemConstructorLeavesComposeFieldsEmpty();
    void variantRoundTrip();
};

void TestValueTypes::defaults()
{
    const Account account;
    QCOMPARE(account.id(), 0);
    // An account whose type was never set reads as Imap, so the type alone can't tell a default
    // account from a real one; the id 0 can.
    QCOMPARE(account.type(), AccountType::Imap);
    QVERIFY(account.email().isEmpty());
    QVERIFY(!account.tokenExpires().isValid());
    QVERIFY(!account.isTokenValid());

    const Folder folder;
    QCOMPARE(folder.id(), 0);
    QCOMPARE(folder.accountId(), 0);
    QVERIFY(!folder.isInbox() && !folder.isSent() && !folder.isDrafts() && !folder.isTrash());
    QCOMPARE(folder.unreadCount(), 0);

    const MailItem item;
    QCOMPARE(item.id(), 0);
    QCOMPARE(item.folderId(), 0);
    QCOMPARE(item.size(), 0);
    QVERIFY(!item.isRead() && !item.isFlagged());
    QVERIFY(item.attachments().isEmpty());
}

// A token counts as valid when it is not empty and its expiry is a valid time later than the
// moment of the check. The rows are built before the checks run, so the clock may have moved on a
// little by then.
void TestValueTypes::tokenValidity_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QDateTime>("expires");
    QTest::addColumn<bool>("valid");

    const auto now = QDateTime::currentDateTimeUtc();
    const QString t = QStringLiteral("t");
    QTest::newRow("empty token, future expiry") << QString() << now.addSecs(60) << false;
    QTest::newRow("invalid expiry") << t << QDateTime() << false;
    QTest::newRow("expired") << t << now.addSecs(-1) << false;
    // An expiry equal to the current time already counts as expired, so the row holds even if the
    // check falls within the same millisecond.
    QTest::newRow("expires now") << t << now << false;
    // The expiry lies two seconds ahead, which leaves room for the time that passes between
    // building the table and reaching this row.
    QTest::newRow("one second ahead") << t << now.addSecs(2) << true;
    // The same instant written in UTC+5. Changing the zone does not move the instant, so 30
    // seconds ahead stays 30 seconds ahead.
    QTest::newRow("ahead, given with an offset")
        << t << now.addSecs(30).toTimeZone(QTimeZone(5 * 3600)) << true;
    QTest::newRow("behind, given in local time") << t << now.addSecs(-30).toLocalTime() << false;
}

void TestValueTypes::tokenValidity()
{
    QFETCH(QString, token);
    QFETCH(QDateTime, expires);
    QFETCH(bool, valid);
    // Arguments run: id, email, display name, type, access token, refresh token, expiry. The two
    // tokens are neighbours of the same type, so a swap would compile.
    const Account account(1, QStringLiteral("a@b.c"), QString(), AccountType::Gmail, token,
                          QString(), expires);
    QCOMPARE(account.isTokenValid(), valid);
}

void TestValueTypes::mailItemConstructorLeavesComposeFieldsEmpty()
{
    // Arguments run: id, folder id, subject, sender, recipient, date, read, flagged, attachments,
    // file id, size, message id. The HTML body is not among them and has to be set separately.
    const MailItem item(5, 2, QStringLiteral("s"), QStringLiteral("from"), QStringLiteral("to"),
                        QDateTime::currentDateTimeUtc(), true, true, {QStringLiteral("a.pdf")},
                        QStringLiteral("file"), 99, QStringLiteral("<id>"));
    QVERIFY(item.bodyHtml().isEmpty());
    QCOMPARE(item.id(), 5);
    QCOMPARE(item.messageId(), QStringLiteral("<id>"));
    QCOMPARE(item.attachments(), QList<QString>{QStringLiteral("a.pdf")});
}

void TestValueTypes::variantRoundTrip()
{
    const QDateTime when = QDateTime::currentDateTimeUtc();
    const Account account(7, QStringLiteral("x@y.z"), QStringLiteral("X"), AccountType::Outlook,
                          QStringLiteral("A"), QStringLiteral("R"), when);
    const Account a = QVariant::fromValue(account).value<Account>();
    QCOMPARE(a.id(), 7);
    QCOMPARE(a.email(), account.email());
    QCOMPARE(a.displayName(), account.displayName());
    QCOMPARE(a.type(), AccountType::Outlook);
    QCOMPARE(a.accessToken(), QStringLiteral("A"));
    QCOMPARE(a.refreshToken(), QStringLiteral("R"));
    // QDateTime compares instants, so this checks the moment and not the way it is written.
    QCOMPARE(a.tokenExpires(), when);

    // The four flags are inbox, sent, drafts and trash. They alternate between true and false, so
    // swapping two neighbours would be noticed.
    const Folder folder(3, 7, QStringLiteral("Inbox"), QStringLiteral("p"), true, false, true,
                        false, 4, when);
    const Folder f = QVariant::fromValue(folder).value<Folder>();
    QCOMPARE(f.id(), 3);
    QCOMPARE(f.accountId(), 7);
    QCOMPARE(f.name(), QStringLiteral("Inbox"));
    QCOMPARE(f.parentFolderId(), QStringLiteral("p"));
    QVERIFY(f.isInbox() && !f.isSent() && f.isDrafts() && !f.isTrash());
    QCOMPARE(f.unreadCount(), 4);
    QCOMPARE(f.lastSynced(), when);

    // Id and size are beyond 32 bits on purpose: cut down to 32 bits, 5000000000 would come back
    // as 705032704.
    MailItem item(Q_INT64_C(5000000000), 2, QStringLiteral("s"), QStringLiteral("f"),
                  QStringLiteral("r"), when, true, false, {QStringLiteral("x")},
                  QStringLiteral("fid"), Q_INT64_C(6000000000), QStringLiteral("m"));
    // Set after construction, so this also shows that a field outside the constructor survives the
    // copy.
    item.setBodyHtml(QStringLiteral("<p>b</p>"));
    const MailItem m = QVariant::fromValue(item).value<MailItem>();
    QCOMPARE(m.id(), Q_INT64_C(5000000000));
    QCOMPARE(m.folderId(), 2);
    QCOMPARE(m.subject(), QStringLiteral("s"));
    QCOMPARE(m.sender(), QStringLiteral("f"));
    QCOMPARE(m.recipient(), QStringLiteral("r"));
    QCOMPARE(m.date(), when);
    QVERIFY(m.isRead() && !m.isFlagged());
    QCOMPARE(m.attachments(), item.attachments());
    QCOMPARE(m.fileId(), QStringLiteral("fid"));
    QCOMPARE(m.size(), Q_INT64_C(6000000000));
    QCOMPARE(m.messageId(), QStringLiteral("m"));
    QCOMPARE(m.bodyHtml(), QStringLiteral("<p>b</p>"));
}

QTEST_GUILESS_MAIN(TestValueTypes)
#include "tst_valuetypes.moc"
