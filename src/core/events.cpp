#include "core/events.h"

#include <cstdlib>

namespace OrvaloMail::Events {

void stamp(BaseEvent &event)
{
    event.eventId = QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_')
        + QString::number(std::rand());
    event.timestamp = QDateTime::currentDateTimeUtc();
}

} // namespace OrvaloMail::Events
