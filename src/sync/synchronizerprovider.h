#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class Synchronizer;

// The process-wide registry of synchronisers, one per account, keyed by the account id as
// decimal text. It owns the synchronisers it creates and frees removed ones with
// deleteLater, so a caller still inside one of their operations is not cut off.
class SynchronizerProvider : public QObject
{
    Q_OBJECT

public:
    explicit SynchronizerProvider(QObject *parent = nullptr);

    static SynchronizerProvider *instance();

    Synchronizer *getSynchronizer(const QString &accountId) const;
    void registerSynchronizer(const QString &accountId, Synchronizer *synchronizer);
    void unregisterSynchronizer(const QString &accountId);
    // Not initialised: the caller binds it to its account.
    Synchronizer *createSynchronizer(const QString &accountId, const QString &providerType);
    bool hasSynchronizer(const QString &accountId) const;
    QList<QString> activeAccountIds() const;

private:
    QHash<QString, Synchronizer *> synchronizers;
};
