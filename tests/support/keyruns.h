#pragma once

#include "storage/tokencipher.h"

#include <QByteArray>
#include <QStringList>

#include <functional>

// Plays one table row of program runs against a keyring, on the test's store. A step of
// several words is a run: "<keyring> <accounts> [warnings...]". `prepare` puts the keyring
// in the state <keyring> names; the run then resolves the keys from the store's protected
// tokens as start-up does, reads every stored account and may add one. <accounts> has a
// letter per account stored so far: "o" its tokens open, "x" they stay closed; a trailing
// "+" adds an account (its tokens must open at once); "-" alone: nothing stored yet. The
// warnings are the words of `warningWords()` that the run must give, in that order, and no
// other; "lost" must count exactly the closed tokens. A step of one word is an act between
// runs, handed to `prepare` alone. Failures are reported through QTest.
//
// A run happens in this process, or, with `inProcesses`, in a process of its own, as the
// next start of the program would: a keyring library that keeps state from its first job
// (libsecret keeps its session with the keyring daemon) then starts afresh each run. The
// test program's main() hands such a process to `runInThisProcess`.
class KeyRuns
{
public:
    using Prepare = std::function<bool(const QString &word)>;

    KeyRuns(const TokenCipher::KeySources &sources, Prepare prepare);

    // Each run is `program` started with the run's arguments.
    void inProcesses(const QString &program, const QString &databasePath);
    void play(const QStringList &steps);

    // The key file's bytes right after the first account was added; empty when there was
    // no key file then.
    QByteArray keyFileAtFirstWrite() const { return m_firstKeyFile; }

    static QStringList warningWords();

    // Whether the arguments are those of a run; then `runInThisProcess` serves them.
    static bool isRun(int argc, char **argv);
    static int runInThisProcess(int argc, char **argv);

private:
    struct Outcome
    {
        QStringList log;
        QList<std::pair<QString, QString>> tokens; // each stored account's, as read
        QList<std::pair<QString, QString>> added;  // the new account's, read back
        bool ran = false;
    };

    bool playRun(const QString &step);
    Outcome runHere(int adding) const;
    Outcome runElsewhere(int adding) const;

    TokenCipher::KeySources m_sources;
    Prepare m_prepare;
    QString m_program;
    QString m_database;
    int m_written = 0;
    QByteArray m_firstKeyFile;
};
