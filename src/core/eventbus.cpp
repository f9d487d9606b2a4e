#include "core/eventbus.h"

#include <QDebug>

namespace {
// Set while this thread runs handlers, so a handler that publishes or subscribes is caught
// before it locks the non-recursive mutex a second time.
thread_local bool deliveringOnThisThread = false;
}

EventBus::EventBus()
    : QObject(nullptr)
{
}

EventBus *EventBus::instance()
{
    static EventBus bus;
    return &bus;
}

bool EventBus::refuseReentry(const char *operation) const
{
    if (!deliveringOnThisThread)
        return false;
    qWarning() << "EventBus: refused" << operation << "from inside an event handler";
    return true;
}

void EventBus::addHandler(std::type_index type, Handler handler)
{
    if (refuseReentry("subscribe"))
        return;
    QMutexLocker locker(&mutex);
    handlers[type].append(std::move(handler));
}

void EventBus::deliver(std::type_index type, std::shared_ptr<const void> event)
{
    if (refuseReentry("publish"))
        return;
    QMutexLocker locker(&mutex);
    const auto it = handlers.constFind(type);
    if (it == handlers.constEnd())
        return;
    deliveringOnThisThread = true;
    for (const Handler &handler : it.value())
        handler(event);
    deliveringOnThisThread = false;
    event.reset(); // the shared copy ends here, under the lock
}
