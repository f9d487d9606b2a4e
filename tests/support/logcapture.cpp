/*
 * Swaps in a Qt message handler that stores each message in one static list, as a plain function
 * handler carries no object. All captures share that list, so a new one empties it.
 */
#include "support/logcapture.h"

namespace {

QStringList &captured()
{
    static QStringList lines;
    return lines;
}

void record(QtMsgType, const QMessageLogContext &, const QString &message)
{
    captured().append(message);
}

} // namespace

LogCapture::LogCapture()
{
    captured().clear();
    m_previous = qInstallMessageHandler(record);
}

LogCapture::~LogCapture()
{
    // The lines stay in the list until the next capture.
    qInstallMessageHandler(m_previous);
}

const QStringList &LogCapture::lines() const
{
    return captured();
}

bool LogCapture::anyContains(const QString &text) const
{
    for (const QString &line : captured()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    captured().clear();
}
