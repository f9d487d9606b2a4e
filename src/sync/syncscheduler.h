#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>

class QTimer;

// Checks once an hour whether a scheduled synchronisation is due (three days since the
// last recorded run, and 05:00 UTC or later) and then syncs every folder of every stored
// account that has a synchroniser. The last run time lives in the application settings.
class SyncScheduler : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit SyncScheduler(QObject *parent = nullptr);

    void start();
    void stop();
    void triggerSync();

    qint64 getLastSyncTimestamp() const;
    void setLastSyncTimestamp(qint64 secondsSinceEpoch);
    bool shouldRunSync() const;

    // The source of the current time; the system clock unless replaced.
    void setClock(Clock clock);

private slots:
    void onTimerTick();
    void performSync();

private:
    QDateTime nowUtc() const;

    QTimer *timer;
    int checkIntervalMinutes = 60;
    int minDaysBetweenSyncs = 3;
    int runHourUtc = 5;
    Clock clock;
    // A synchroniser may wait in a nested event loop, where the next tick can fire.
    bool syncing = false;
};
