/*
 * Decides on a repeating timer whether a synchronisation is due and, if so, walks through every
 * folder of every account that has a synchroniser. A run is due when enough days have passed since
 * the stored timestamp and the UTC hour has reached the run hour; triggerSync() skips both
 * conditions. The timestamp lives in QSettings, so the spacing holds across restarts. All time
 * readings go through the replaceable clock. Synchronising a folder may let other events in, so
 * performSync() guards against re-entry and against objects deleted meanwhile.
 */
#include "sync/syncscheduler.h"

#include "storage/accountdao.h"
#include "sync/synchronizer.h"
#include "sync/synchronizerprovider.h"

#include <QDebug>
#include <QPointer>
#include <QSettings>
#include <QTimer>

namespace {
const QString LAST_SYNC_KEY = QStringLiteral("lastSyncTimestamp");
// As qint64 it makes the products with a number of days 64-bit.
const qint64 SECONDS_PER_DAY = 86400;
}

SyncScheduler::SyncScheduler(QObject *parent)
    : QObject(parent)
    , timer(new QTimer(this))
    , clock([] { return QDateTime::currentDateTimeUtc(); })
{
    // Minutes to milliseconds, read once at construction.
    timer->setInterval(checkIntervalMinutes * 60000);
    timer->setSingleShot(false);
    connect(timer, &QTimer::timeout, this, &SyncScheduler::onTimerTick);
}

void SyncScheduler::setClock(Clock newClock)
{
    // An empty function restores the system clock, so nowUtc() always has something to call.
    clock = newClock ? std::move(newClock) : Clock([] { return QDateTime::currentDateTimeUtc(); });
}

QDateTime SyncScheduler::nowUtc() const
{
    return clock().toUTC();
}

void SyncScheduler::start()
{
    // Zero means that no timestamp was stored yet. Dating it back by the full spacing makes the
    // first run due at once: with 3 days, 259200 seconds are subtracted, and shouldRunSync() then
    // finds exactly that difference, which is enough. The run still waits for a timer tick and the
    // run hour.
    if (getLastSyncTimestamp() == 0)
        setLastSyncTimestamp(nowUtc().toSecsSinceEpoch() - minDaysBetweenSyncs * SECONDS_PER_DAY);
    timer->start();
    qDebug() << "SyncScheduler started. Next check in" << checkIntervalMinutes << "minutes.";
}

void SyncScheduler::stop()
{
    timer->stop();
    qDebug() << "SyncScheduler stopped.";
}

// Still does nothing while a run is in progress, and a success moves the timestamp, which
// postpones the next scheduled run.
void SyncScheduler::triggerSync()
{
    performSync();
}

qint64 SyncScheduler::getLastSyncTimestamp() const
{
    QSettings settings;
    return settings.value(LAST_SYNC_KEY, 0).toLongLong();
}

void SyncScheduler::setLastSyncTimestamp(qint64 secondsSinceEpoch)
{
    QSettings settings;
    settings.setValue(LAST_SYNC_KEY, secondsSinceEpoch);
}

bool SyncScheduler::shouldRunSync() const
{
    const qint64 last = getLastSyncTimestamp();
    const QDateTime now = nowUtc();
    const qint64 nowSeconds = now.toSecsSinceEpoch();
    // Counts elapsed seconds, not calendar days: with 3 days, a run stamped at 02:05 is not yet
    // due at 02:00 on the third day after. A clock set back before the timestamp gives a negative
    // difference and also waits.
    if (nowSeconds - last < minDaysBetweenSyncs * SECONDS_PER_DAY) {
        qDebug() << "SyncScheduler: Not enough time since last sync. Last:" << last
                 << "Now:" << nowSeconds;
        return false;
    }
    const int hour = now.time().hour();
    // A lower limit, not an exact hour: with run hour 2, 01:59 is refused and any time from 02:00
    // to 23:59 passes, so a tick missed at the hour is made up later that day.
    if (hour < runHourUtc) {
        qDebug() << "SyncScheduler: Current UTC hour" << hour << "is less than run hour"
                 << runHourUtc;
        return false;
    }
    return true;
}

void SyncScheduler::onTimerTick()
{
    // The log shows local time, while the decision uses UTC.
    qDebug() << "SyncScheduler: Timer tick at" << nowUtc().toLocalTime().toString(Qt::TextDate);
    if (shouldRunSync())
        performSync();
    else
        qDebug() << "SyncScheduler: Conditions not met for sync at this time.";
}

void SyncScheduler::performSync()
{
    // A timer tick or triggerSync() arriving while a folder is being synchronised ends here
    // instead of starting a second pass.
    if (syncing) {
        qDebug() << "SyncScheduler: Synchronization already in progress.";
        return;
    }
    syncing = true;
    QPointer<SyncScheduler> self(this);

    qDebug() << "SyncScheduler: Performing synchronization...";
    bool attempted = false;
    bool anySucceeded = false;
    const QList<Account> accounts = AccountDao::findAll();
    for (const Account &account : accounts) {
        // Held weakly: an account removed while a folder run waits takes its synchroniser.
        QPointer<Synchronizer> synchronizer =
            SynchronizerProvider::instance()->getSynchronizer(QString::number(account.id()));
        if (!synchronizer) {
            qWarning() << "SyncScheduler: No synchronizer found for account ID" << account.id();
            continue;
        }
        // Spans all folders of this account, so a token refresh that fails for one folder is not
        // repeated for the next.
        const Synchronizer::Run run(synchronizer.data());
        const QList<Folder> folders = synchronizer->getFolders();
        for (const Folder &folder : folders) {
            // Checked before each folder, since the previous one may have seen the account
            // removed; the remaining accounts still get their turn.
            if (!synchronizer)
                break;
            qDebug() << "SyncScheduler: Syncing folder" << folder.name() << "for account ID"
                     << account.id();
            const bool ok = synchronizer->syncFolder(folder);
            // This scheduler may have been deleted during the call. No member may be touched then,
            // not even to reset syncing.
            if (!self)
                return;
            if (ok) {
                anySucceeded = true;
            } else {
                qWarning() << "SyncScheduler: Failed to sync folder" << folder.name()
                           << "for account ID" << account.id();
            }
            attempted = true;
        }
    }

    // One synchronised folder is enough to move the timestamp; folders that failed beside it wait
    // for the next run. The time is read again here, so the spacing counts from the end of the
    // run.
    if (anySucceeded) {
        const qint64 now = nowUtc().toSecsSinceEpoch();
        setLastSyncTimestamp(now);
        qDebug() << "SyncScheduler: Updated last sync timestamp to" << now;
    } else if (attempted) {
        // Retried at the next check rather than three days later.
        qDebug() << "SyncScheduler: No folder synchronized; last sync timestamp unchanged.";
    } else {
        // Also reached when the synchronisers found had no folders to offer.
        qDebug() << "SyncScheduler: No accounts found or no synchronizers available.";
    }
    syncing = false;
}
