#pragma once

#include <QStringList>
#include <QtGlobal>

// Records every message written through the Qt log streams while it lives (and passes
// nothing on), so a test can assert what was, or was not, logged.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &lines() const;
    bool anyContains(const QString &text) const;
    void clear();

private:
    QtMessageHandler m_previous;
};
