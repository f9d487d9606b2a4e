#pragma once

#include <QStringList>
#include <QtGlobal>

// Records every message written while it lives (and still passes each one on to the
// handler that was installed before, so QTest::ignoreMessage keeps working). For waiting
// on an asynchronous log line and for checking that a secret never reaches the log.
// One at a time: do not nest them.
class LogRecorder
{
public:
    LogRecorder();
    ~LogRecorder();
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    const QStringList &lines() const { return m_lines; }
    bool contains(const QString &text) const; // a substring of any line
    void clear() { m_lines.clear(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};
