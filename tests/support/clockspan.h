#pragma once

#include <QDateTime>

// The stretch of wall-clock time in which a piece of a test ran, so that a time the code
// read from the clock meanwhile is checked exactly, however slowly the machine runs: begun
// when made, ended by end().
class ClockSpan
{
public:
    ClockSpan();

    void end();
    // Whether `time` was read from the clock within the span.
    bool holds(const QDateTime &time) const;

private:
    qint64 m_fromMs;
    qint64 m_toMs = -1;
};
