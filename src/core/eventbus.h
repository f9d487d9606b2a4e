#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <typeindex>

// Process-wide typed publish/subscribe hub. Delivery is synchronous, in the publisher's
// thread, under the bus's lock, so a handler must neither publish nor subscribe; the bus
// refuses such a call with a warning instead of deadlocking.
class EventBus : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const std::shared_ptr<const void> &)>;

    static EventBus *instance();

    template<typename T>
    void subscribe(std::function<void(const T &)> handler)
    {
        addHandler(std::type_index(typeid(T)), [handler](const std::shared_ptr<const void> &event) {
            if (event)
                handler(*static_cast<const T *>(event.get()));
        });
    }

    // As above, but the handler is skipped once `context` has been destroyed, so a
    // subscriber that ends before the process does is never called into.
    template<typename T>
    void subscribe(QObject *context, std::function<void(const T &)> handler)
    {
        QPointer<QObject> guard(context);
        addHandler(std::type_index(typeid(T)),
                   [guard, handler](const std::shared_ptr<const void> &event) {
                       if (event && guard)
                           handler(*static_cast<const T *>(event.get()));
                   });
    }

    template<typename T>
    void publish(const T &event)
    {
        deliver(std::type_index(typeid(T)), std::make_shared<T>(event));
    }

private:
    EventBus();

    void addHandler(std::type_index type, Handler handler);
    void deliver(std::type_index type, std::shared_ptr<const void> event);
    bool refuseReentry(const char *operation) const;

    QMutex mutex;
    QMap<std::type_index, QList<Handler>> handlers;
};
