/*
 * Checks what ChangeProcessor sends out for each change, and in which order. Mail changes are
 * published as events, which an EventRecorder picks up merely by existing, and are then announced
 * through Qt signals. Folder and account changes give a signal and a debug line but no event. The
 * tests call the process functions directly and compare the recorder's log, signal spies or
 * captured messages with exact expected values.
 */
#include "storage/changeprocessor.h"
#include "support/eventrecorder.h"

#include <QSignalSpy>
#include <QtTest>

using namespace OrvaloMail::Events;

namespace {

// Sets just the fields the tests look at; the rest keep their defaults.
MailItem mail(qint64 id, int folderId, const QString &subject)
{
    MailItem item;
    item.setId(id);
    item.setFolderId(folderId);
    item.setSubject(subject);
    return item;
}

} // namespace

class TestChangeProcessor : public QObject
{
    Q_OBJECT

private slots:
    void changeTypeNumbers();
    void mailOperationsPublishBeforeSignalling();
    void deletedItemCarriesAccountIdAsFolderId_data();
    void deletedItemCarriesAccountIdAsFolderId();
    void folderAndAccountOperationsOnlySignal();
    void withoutListenersOnlyTheLinesRemain();
};

// Pins the numeric values, which the log lines of the next test also rely on. A new enumerator
// placed in the middle would shift those after it and fail here.
void TestChangeProcessor::changeTypeNumbers()
{
    QCOMPARE(static_cast<int>(ChangeType::MailItemAdded), 0);
    QCOMPARE(static_cast<int>(ChangeType::MailItemUpdated), 1);
    QCOMPARE(static_cast<int>(ChangeType::MailItemDeleted), 2);
    QCOMPARE(static_cast<int>(ChangeType::FolderAdded), 4);
    QCOMPARE(static_cast<int>(ChangeType::FolderDeleted), 6);
    QCOMPARE(static_cast<int>(ChangeType::AccountAdded), 7);
    QCOMPARE(static_cast<int>(ChangeType::AccountRemoved), 9);
}

void TestChangeProcessor::mailOperationsPublishBeforeSignalling()
{
    // Serves both as event listener and as context object of the connections below, so events and
    // signals end up in one log and their relative order can be compared.
    EventRecorder recorder;
    ChangeProcessor processor;
    connect(&processor, &ChangeProcessor::changeProcessed, &recorder,
            [&recorder](ChangeType type, const QString &accountId, const QVariant &data) {
                // The payload is a whole MailItem for an addition or update but a plain uid string
                // for a deletion, so its type decides how to get readable text from it.
                const QString shown = data.userType() == qMetaTypeId<MailItem>()
                    ? data.value<MailItem>().subject()
                    : data.toString();
                // The two strings are filled in by a single arg() call, so a percent sign in the
                // account id could not be taken for a placeholder.
                recorder.note(QStringLiteral("changeProcessed %1 %2 %3")
                                  .arg(static_cast<int>(type))
                                  .arg(accountId, shown));
            });
    connect(&processor, &ChangeProcessor::mailItemsChanged, &recorder,
            [&recorder](const QString &accountId, const QString &folderId) {
                recorder.note(QStringLiteral("mailItemsChanged %1 %2").arg(accountId, folderId));
            });

    processor.processMailItemAdded(QStringLiteral("3"), mail(11, 0, QStringLiteral("Hello")));
    processor.processMailItemUpdated(QStringLiteral("3"), mail(11, 5, QStringLiteral("Edited")));
    processor.processMailItemDeleted(QStringLiteral("3"), QStringLiteral("uid-11"));

    // Each event precedes its signal. Only the addition also emits mailItemsChanged, with folder
    // id 0 passed on as the text "0". In the MailItemRemoved line the 3 is the account id,
    // standing in the event's folder field.
    QCOMPARE(recorder.log(),
             QStringList({QStringLiteral("MailItemAdded 11 Hello"),
                          QStringLiteral("changeProcessed 0 3 Hello"),
                          QStringLiteral("mailItemsChanged 3 0"),
                          QStringLiteral("MailItemUpdated 11 "),
                          QStringLiteral("changeProcessed 1 3 Edited"),
                          QStringLiteral("MailItemRemoved uid-11 3"),
                          QStringLiteral("changeProcessed 2 3 uid-11")}));

    // The events are left unstamped, and an update names no changed field.
    QCOMPARE(recorder.added.size(), 1);
    QVERIFY(recorder.added.first().eventId.isEmpty());
    QVERIFY(!recorder.added.first().timestamp.isValid());
    // A folder id of 0 reaches the event unchanged and is not treated as missing.
    QCOMPARE(recorder.added.first().item.folderId(), 0);
    QCOMPARE(recorder.updated.size(), 1);
    QVERIFY(recorder.updated.first().changedFields.isEmpty());
    QCOMPARE(recorder.updated.first().item.folderId(), 5);
}

void TestChangeProcessor::deletedItemCarriesAccountIdAsFolderId_data()
{
    QTest::addColumn<QString>("accountId");
    QTest::addColumn<int>("folderId");
    // The account id text is converted to a number for the event's folder id. Text that is no
    // number gives 0, so "abc" and an empty id look the same there.
    QTest::newRow("number") << QStringLiteral("12") << 12;
    QTest::newRow("not a number") << QStringLiteral("abc") << 0;
    QTest::newRow("empty") << QString() << 0;
}

void TestChangeProcessor::deletedItemCarriesAccountIdAsFolderId()
{
    QFETCH(QString, accountId);
    QFETCH(int, folderId);
    EventRecorder recorder;
    ChangeProcessor processor;
    QSignalSpy changed(&processor, &ChangeProcessor::changeProcessed);
    processor.processMailItemDeleted(accountId, QStringLiteral("u1"));

    QCOMPARE(recorder.removed.size(), 1);
    QCOMPARE(recorder.removed.first().itemUid, QStringLiteral("u1"));
    // The event holds the converted number, whereas the signal checked below still carries the
    // account id as the original text.
    QCOMPARE(recorder.removed.first().folderId, folderId);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(1).toString(), accountId);
    // Listeners tell a deletion's payload from a MailItem by this type, so it has to be a real
    // string.
    QCOMPARE(changed.first().at(2).userType(), QMetaType::QString);
    QCOMPARE(changed.first().at(2).toString(), QStringLiteral("u1"));
}

void TestChangeProcessor::folderAndAccountOperationsOnlySignal()
{
    EventRecorder recorder;
    ChangeProcessor processor;
    QSignalSpy changed(&processor, &ChangeProcessor::changeProcessed);
    QSignalSpy mailChanged(&processor, &ChangeProcessor::mailItemsChanged);

    Folder folder(4, 3, QStringLiteral("Archive"), QString(), false, false, false, false, 2,
                  QDateTime());
    const Account account(0, QStringLiteral("gil@example.com"), QStringLiteral("Gil"),
                          AccountType::Outlook, QStringLiteral("secret-access"),
                          QStringLiteral("secret-refresh"), QDateTime());

    // Each expected line is registered just before the call that prints it, and the test fails if
    // it is missing. The quotes come from the way qDebug prints a QString.
    QTest::ignoreMessage(QtDebugMsg, "[ChangeProcessor] Folder added: \"Archive\"");
    processor.processFolderAdded(QStringLiteral("3"), folder);
    QTest::ignoreMessage(QtDebugMsg, "[ChangeProcessor] Folder deleted: \"4\"");
    processor.processFolderDeleted(QStringLiteral("3"), QStringLiteral("4"));
    QTest::ignoreMessage(QtDebugMsg, "[ChangeProcessor] Account added: \"gil@example.com\"");
    processor.processAccountAdded(account);
    QTest::ignoreMessage(QtDebugMsg, "[ChangeProcessor] Account removed: \"3\"");
    processor.processAccountRemoved(QStringLiteral("3"));

    // The recorder was listening throughout, so an empty log means that none of the four calls
    // published an event it records.
    QVERIFY(recorder.log().isEmpty());
    QCOMPARE(mailChanged.size(), 0);
    QCOMPARE(changed.size(), 4);

    QCOMPARE(changed.at(0).at(0).value<ChangeType>(), ChangeType::FolderAdded);
    QCOMPARE(changed.at(0).at(1).toString(), QStringLiteral("3"));
    // An added folder travels whole inside the signal, while a deleted one is represented by its
    // id as text.
    QCOMPARE(changed.at(0).at(2).value<Folder>().name(), QStringLiteral("Archive"));

    QCOMPARE(changed.at(1).at(0).value<ChangeType>(), ChangeType::FolderDeleted);
    QCOMPARE(changed.at(1).at(2).toString(), QStringLiteral("4"));

    // An account not yet stored has id 0, and the signal carries it whole.
    QCOMPARE(changed.at(2).at(0).value<ChangeType>(), ChangeType::AccountAdded);
    QCOMPARE(changed.at(2).at(1).toString(), QStringLiteral("0"));
    QCOMPARE(changed.at(2).at(2).value<Account>().refreshToken(), QStringLiteral("secret-refresh"));

    QCOMPARE(changed.at(3).at(0).value<ChangeType>(), ChangeType::AccountRemoved);
    QCOMPARE(changed.at(3).at(1).toString(), QStringLiteral("3"));
    // A removed account has no object to send, so its id fills both the account argument and the
    // payload.
    QCOMPARE(changed.at(3).at(2).toString(), QStringLiteral("3"));
}

namespace {
// A Qt message handler is a plain function and cannot capture a local list, so the test hands it
// over through this pointer. It is null whenever no test is collecting.
QStringList *seen = nullptr;
void collect(QtMsgType, const QMessageLogContext &, const QString &text)
{
    // Without a target list the message is dropped, so the handler can run before or after
    // collection without touching a dead list.
    if (seen)
        seen->append(text);
}
} // namespace

void TestChangeProcessor::withoutListenersOnlyTheLinesRemain()
{
    QStringList lines;
    // Set before the handler is installed, so that the first message already has somewhere to go.
    seen = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(collect);
    {
        // The processor lives in an inner block, so anything printed while it is destroyed is
        // captured as well.
        ChangeProcessor processor;
        // No recorder exists in this test, so the mail event goes out with nobody receiving it,
        // and must leave no message behind.
        processor.processMailItemAdded(QStringLiteral("1"), mail(1, 1, QStringLiteral("x")));
        processor.processAccountAdded(Account(5, QStringLiteral("hal@example.com"),
                                              QStringLiteral("Hal"), AccountType::Gmail,
                                              QStringLiteral("tok-A"), QStringLiteral("tok-R"),
                                              QDateTime()));
    }
    // The old handler returns before the comparison, so that a failure is reported in the usual
    // way. The pointer is cleared next because the list it refers to is local to this function.
    qInstallMessageHandler(previous);
    seen = nullptr;
    // Only the account line, and no token in it.
    QCOMPARE(lines, QStringList({QStringLiteral("[ChangeProcessor] Account added: \"hal@example.com\"")}));
}

// Signals and events need a core application but no display, so the variant without a GUI is
// enough.
QTEST_GUILESS_MAIN(TestChangeProcessor)
#include "tst_changeprocessor.moc"
