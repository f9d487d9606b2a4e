#pragma once

#include "core/account.h"

#include <QObject>
#include <QString>

// Stores a fully built account and brings its synchroniser to life: the store, the
// synchroniser registry, the event bus and the launcher's own signals, in that order.
class AccountSetupDialogLauncher : public QObject
{
    Q_OBJECT

public:
    explicit AccountSetupDialogLauncher(QObject *parent);

    void launchSetupDialog();
    void setupAccountManually(const Account &account);

signals:
    void accountSetupStarted();
    void accountSetupCompleted(const Account &account);
    void accountSetupFailed(const QString &errorMessage);

private:
    void initializeSynchronizer(const Account &account);
};
