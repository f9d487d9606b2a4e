#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A session bus of the test's own (a private dbus-daemon that starts nothing by itself) with
// the desktop keyrings on it that a test asks for: a stand-in wallet, or a real
// gnome-keyring whose unlock prompts a mock prompter answers. Nothing ever reaches the
// user's keyring. The constructor points this process's session bus there and sets the
// desktop variables of `session`, which decide the road the keyring library takes at its
// first job (it keeps that road for the whole process); make one per test program, before
// anything talks to the bus, and keep it to the end. Everything it starts lives in its
// temporary folder and ends with it.
class PrivateKeyring
{
public:
    enum class Session { Plain, Plasma5 };
    // How the wallet answers a write: it stores the entry, or keeps nothing and answers -1,
    // or answers with a D-Bus error.
    enum class WalletWrite { Store, AnswerMinusOne, AnswerError };

    explicit PrivateKeyring(Session session = Session::Plain);
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;

    bool isValid() const { return m_bus && m_bus->state() == QProcess::Running; }

    // Starts the wallet (stopping a running one first); it keeps the entries it held when
    // it was stopped. Its answers come `replyDelayMs` late, a write's `writeDelayMs` late.
    bool startWallet(int replyDelayMs = 0, int writeDelayMs = 0,
                     WalletWrite write = WalletWrite::Store);
    void stopWallet();
    // Forgets every entry (a keyring whose entry was removed).
    void clearEntries();

    // The stored bytes of every entry of one folder, by entry name.
    QMap<QString, QByteArray> entries(const QString &folder) const;
    // The names of the calls the wallet received, oldest first.
    QStringList calls() const;

    // A gnome-keyring Secret Service with its login collection unlocked; it keeps its
    // collection across stops. Every unlock prompt must be told beforehand how to end.
    bool startSecretService();
    void stopSecretService();
    bool secretServiceRuns() const { return m_secrets != nullptr; }
    // Forgets every item (a new login keyring).
    void clearSecretService();
    bool lockCollection();
    bool collectionIsLocked() const;
    // The number of items the login collection holds; -1 when it cannot be asked.
    int secretItemCount() const;
    // Unlocks through a prompt answered with the right password, as a user would.
    bool unlockCollection();
    // The next prompt is answered with the password, or cancelled; `delayMs` late.
    void answerNextPrompt(bool withPassword, int delayMs = 0);
    // Answers told beforehand that no prompt has taken yet are used up on prompts of the
    // fixture's own, so that they never reach a later run; the collection may end locked.
    bool dropUnusedAnswers();
    // A daemon that owns its name but never answers (stopped), or answers again.
    void freezeSecretService(bool frozen);

private:
    bool startPrompter();

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_wallet;
    std::unique_ptr<QProcess> m_prompter;
    std::unique_ptr<QProcess> m_secrets;
    QString m_prompterName;
    int m_replyDelay = 0;
    int m_writeDelay = 0;
    WalletWrite m_write = WalletWrite::Store;
};
