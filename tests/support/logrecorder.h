#pragma once

#include <QStringList>
#include <QtGlobal>

#include <functional>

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
    // Called with each line after it is recorded, from inside the code that wrote it: for
    // tests that act at a given point of a running operation. Lines written by the
    // reaction itself are not recorded.
    void onLine(std::function<void(const QString &)> reaction) { m_reaction = std::move(reaction); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
    std::function<void(const QString &)> m_reaction;
};
