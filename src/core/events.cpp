#include "core/events.h"

#include <cstdlib>

namespace OrvaloMail::Events {

void stamp(BaseEvent &event)
{
    const int random = std::rand(); // drawn before the time is read
    event.eventId = QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char('_')
        + QString::number(random);
    event.timestamp = QDateTime::currentDateTimeUtc();
}

} // namespace OrvaloMail::Events
