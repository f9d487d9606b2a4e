/*
 * Exercises the process-wide event bus: delivery by exact type, handler order, the copy handed to
 * handlers, refusal of nested publishes, and the end of delivery when a context object dies. The
 * checks follow directly after publish, so they rely on the handlers having run by the time it
 * returns. The lambdas capture locals of their test by reference and stay subscribed, so an event
 * type used by one test must not be published by another.
 */
#include "core/eventbus.h"
#include "core/events.h"

#include <QTest>

using namespace OrvaloMail::Events;

// Each case uses an event type of its own: the bus keeps every handler for the process.
class TestEventBus : public QObject
{
    Q_OBJECT

private slots:
    void publishWithoutHandlerIsLost();
    void handlersRunInOrderOnOneCopy();
    void matchesTheExactTypeOnly();
    void defaultsArriveForUnsetFields();
    void handlerThatPublishesIsRefused();
    void destroyedContextIsNeverCalled();
};

void TestEventBus::publishWithoutHandlerIsLost()
{
    FolderRemovedEvent event;
    event.folderId = QStringLiteral("9");
    EventBus::instance()->publish(event);
    int calls = 0;
    EventBus::instance()->subscribe<FolderRemovedEvent>([&](const FolderRemovedEvent &) { ++calls; });
    // A bus that kept past events for late subscribers would make this 1.
    QCOMPARE(calls, 0);
    EventBus::instance()->publish(event);
    QCOMPARE(calls, 1);
}

void TestEventBus::handlersRunInOrderOnOneCopy()
{
    QList<int> order;
    // Addresses are recorded to compare identity and must not be dereferenced: the bus's copy may
    // be gone once publish returns.
    QList<const void *> seen;
    QList<QString> values;
    auto *bus = EventBus::instance();
    bus->subscribe<FolderAddedEvent>([&](const FolderAddedEvent &e) {
        order << 1;
        seen << &e;
        values << e.folder.name();
    });
    bus->subscribe<FolderAddedEvent>([&](const FolderAddedEvent &e) {
        order << 2;
        seen << &e;
    });

    FolderAddedEvent event;
    event.folder.setName(QStringLiteral("Inbox"));
    bus->publish(event);
    // The handlers have already run, so this later change can't show up in values, which still
    // holds "Inbox".
    event.folder.setName(QStringLiteral("changed after publish"));

    QCOMPARE(order, (QList<int>{1, 2}));
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0], seen[1]);
    // Both handlers saw the same object, and it is not the caller's event but a copy of it.
    QVERIFY(seen[0] != static_cast<const void *>(&event));
    QCOMPARE(values, QList<QString>{QStringLiteral("Inbox")});
}

void TestEventBus::matchesTheExactTypeOnly()
{
    int added = 0;
    int base = 0;
    auto *bus = EventBus::instance();
    bus->subscribe<MailItemAddedEvent>([&](const MailItemAddedEvent &) { ++added; });
    bus->subscribe<BaseEvent>([&](const BaseEvent &) { ++base; });
    bus->publish(MailItemUpdatedEvent());
    QCOMPARE(added, 0);
    bus->publish(MailItemAddedEvent());
    QCOMPARE(added, 1);
    // Neither publish reached the BaseEvent handler, so subscribing to that type is no way to
    // listen to other events.
    QCOMPARE(base, 0);
}

void TestEventBus::defaultsArriveForUnsetFields()
{
    // A default-built event would pass the emptiness checks below without any delivery; the called
    // flag and account id 4 prove that the handler ran.
    SyncFinishedEvent received;
    bool called = false;
    EventBus::instance()->subscribe<SyncFinishedEvent>([&](const SyncFinishedEvent &e) {
        received = e;
        called = true;
    });
    SyncFinishedEvent event;
    event.accountId = 4;
    EventBus::instance()->publish(event);
    QVERIFY(called);
    QCOMPARE(received.accountId, 4);
    QVERIFY(received.folderId.isEmpty());
    QVERIFY(!received.success);
    QVERIFY(received.errorMessage.isEmpty());
    // The bus does not fill in eventId or timestamp; a publisher that needs them has to set them.
    QVERIFY(received.eventId.isEmpty());
    QVERIFY(!received.timestamp.isValid());
}

void TestEventBus::handlerThatPublishesIsRefused()
{
    auto *bus = EventBus::instance();
    int inner = 0;
    // Subscribed so that a nested publish getting through would be counted.
    bus->subscribe<ErrorEvent>([&](const ErrorEvent &) { ++inner; });
    bus->subscribe<AccountDisconnectedEvent>([&](const AccountDisconnectedEvent &) {
        EventBus::instance()->publish(ErrorEvent());
    });
    // Has to be set before the publish; the test also fails if this warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, "EventBus: refused publish from inside an event handler");
    bus->publish(AccountDisconnectedEvent()); // would deadlock on the non-recursive lock
    QCOMPARE(inner, 0);
    // The refusal lasts only as long as the outer publish: the same event is delivered when sent
    // from outside a handler.
    bus->publish(ErrorEvent());
    QCOMPARE(inner, 1);
}

void TestEventBus::destroyedContextIsNeverCalled()
{
    int calls = 0;
    // Held by a raw pointer so that its destruction can be placed exactly between the two
    // publishes.
    auto *subscriber = new QObject;
    EventBus::instance()->subscribe<AccountUpdatedEvent>(subscriber,
                                                        [&](const AccountUpdatedEvent &) { ++calls; });
    EventBus::instance()->publish(AccountUpdatedEvent());
    QCOMPARE(calls, 1);
    delete subscriber;
    EventBus::instance()->publish(AccountUpdatedEvent());
    QCOMPARE(calls, 1);
}

QTEST_GUILESS_MAIN(TestEventBus)
#include "tst_eventbus.moc"
