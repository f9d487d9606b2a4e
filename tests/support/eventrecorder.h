#pragma once

#include "core/events.h"

#include <QObject>
#include <QStringList>

#include <functional>

// Subscribes to all fourteen event types and records, in order, one line per event:
// its type name and its main fields ("SyncStarted 1 3"). Tests can add their own lines
// (signals) to the same log through note() to check the order of both together.
class EventRecorder : public QObject
{
    Q_OBJECT

public:
    explicit EventRecorder(QObject *parent = nullptr);

    void note(const QString &line) { m_log.append(line); }
    const QStringList &log() const { return m_log; }
    void clear() { m_log.clear(); }

    QList<OrvaloMail::Events::MailItemAddedEvent> added;
    QList<OrvaloMail::Events::MailItemUpdatedEvent> updated;
    QList<OrvaloMail::Events::MailItemRemovedEvent> removed;
    QList<OrvaloMail::Events::AccountAddedEvent> accountsAdded;
    QList<OrvaloMail::Events::AccountRemovedEvent> accountsRemoved;
    QList<OrvaloMail::Events::SyncFinishedEvent> finished;

private:
    QStringList m_log;
};
