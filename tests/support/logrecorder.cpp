/*
 * Puts a static handler in front of the installed one and reaches the living recorder through a
 * file-level pointer. Each message is stored, passed on, then given to the reaction.
 */
#include "support/logrecorder.h"

namespace {
LogRecorder *current = nullptr;
}

LogRecorder::LogRecorder()
{
    // Set before the handler is installed, which drops messages while this is null.
    current = this;
    m_previous = qInstallMessageHandler(&LogRecorder::handle);
}

LogRecorder::~LogRecorder()
{
    qInstallMessageHandler(m_previous);
    current = nullptr;
}

bool LogRecorder::contains(const QString &text) const
{
    for (const QString &line : m_lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void LogRecorder::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!current)
        return;
    current->m_lines.append(message);
    if (current->m_previous)
        current->m_previous(type, context, message);
    if (current->m_reaction)
        current->m_reaction(message);
}
