#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A session bus of the test's own (a private dbus-daemon that starts nothing by itself) with
// a stand-in wallet on it, for testing the real keyring library without ever reaching the
// user's keyring. The constructor points this process's session bus there and clears the
// desktop variables, so the library takes the road it takes on a plain session; make one
// per test program, before anything talks to the bus, and keep it to the end.
class PrivateKeyring
{
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;

    bool isValid() const { return m_bus && m_bus->state() == QProcess::Running; }

    // Starts the wallet (stopping a running one first); it keeps the entries it held when
    // it was stopped. Its answers come `replyDelayMs` late, a write's `writeDelayMs` late.
    bool startWallet(int replyDelayMs = 0, int writeDelayMs = 0);
    void stopWallet();
    // Forgets every entry (a keyring whose entry was removed).
    void clearEntries();

    // The stored bytes of one entry, empty when there is none.
    QByteArray entry(const QString &folder, const QString &key) const;
    // The names of the calls the wallet received, oldest first.
    QStringList calls() const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_wallet;
    int m_replyDelay = 0;
    int m_writeDelay = 0;
};
