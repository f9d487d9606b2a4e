/*
 * Brackets a stretch of wall-clock milliseconds, both ends included.
 */
#include "support/clockspan.h"

ClockSpan::ClockSpan()
    : m_fromMs(QDateTime::currentMSecsSinceEpoch())
{
}

void ClockSpan::end()
{
    m_toMs = QDateTime::currentMSecsSinceEpoch();
}

bool ClockSpan::holds(const QDateTime &time) const
{
    const qint64 ms = time.toMSecsSinceEpoch();
    // Before end() runs, m_toMs is -1 and no time is held.
    return time.isValid() && m_toMs >= 0 && ms >= m_fromMs && ms <= m_toMs;
}
