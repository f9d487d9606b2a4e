#pragma once

#include "storage/tokencipher.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QMap>
#include <QStringList>
#include <QTest>

#include <functional>

class QProcess;

// Plays one table row of program runs against a keyring. A step of several words is a run:
// "[<folder>:] <keyring> <accounts> [warnings...]". `prepare` puts the keyring in the state
// <keyring> names; the run then resolves the keys from the store's protected tokens as
// start-up does, reads every stored account and may add one. <accounts> has a letter per
// account stored so far in that folder: "o" its tokens open, "x" they stay closed; a
// trailing "+" adds an account (its tokens must open at once); "-" alone: nothing stored
// yet. The warnings are the words of `warningWords()` that the run must give, in that
// order, and no other; "lost" must count exactly the closed tokens. A run happens in the
// test's own store ("A") unless it names another folder added with `addFolder`.
//
// A step that begins with "together" is two such runs started at once, the second
// `TOGETHER_MS` after the first, each in a process of its own; an account that one of them
// adds meanwhile is not checked by the other, which looked for no key of it.
//
// A step of one word is an act between runs, handed to `prepare` alone; the act
// "previous" is the runner's own: it writes, into the current store, the key file and the
// keyring, two accounts the way the program's first form of protected tokens left them
// (the first with the keyring entry's key, the second with the key file's).
// Failures are reported through QTest.
//
// A run happens in this process, or, with `inProcesses`, in a process of its own, as the
// next start of the program would: a keyring library that keeps state from its first job
// (libsecret keeps its session with the keyring daemon) then starts afresh each run. The
// test program's main() hands such a process to `runInThisProcess`.
class KeyRuns
{
public:
    using Prepare = std::function<bool(const QString &word)>;
    static constexpr int TOGETHER_MS = 200;

    KeyRuns(const TokenCipher::KeySources &sources, Prepare prepare);

    // Each run is `program` started with the run's arguments.
    void inProcesses(const QString &program, const QString &databasePath);
    // Another folder the program may be started from, with a store of its own (runs there
    // need `inProcesses`). The keyring and the key file are the same for every folder.
    void addFolder(const QString &name, const QString &databasePath);
    void play(const QStringList &steps);

    // The key file's bytes right after the first account was added; empty when there was
    // no key file then.
    QByteArray keyFileAtFirstWrite() const { return m_firstKeyFile; }

    static QStringList warningWords();
    // The keys the act "previous" leaves in the keyring entry and in the key file.
    static QByteArray previousEntryKey();
    static QByteArray previousFileKey();

    // Whether the arguments are those of a run; then `runInThisProcess` serves them.
    static bool isRun(int argc, char **argv);
    static int runInThisProcess(int argc, char **argv);
    // The main() of a test program whose runs are processes of that program.
    template<typename Test>
    static int testMain(int argc, char **argv)
    {
        if (isRun(argc, argv))
            return runInThisProcess(argc, argv);
        QCoreApplication app(argc, argv);
        Test test;
        return QTest::qExec(&test, argc, argv);
    }

private:
    struct Tokens
    {
        int number = -1; // the account's number in its folder, from its address
        QString access;
        QString refresh;
        bool operator==(const Tokens &) const = default;
    };
    struct Outcome
    {
        QStringList log;
        QList<Tokens> tokens; // each stored account's, as read
        QList<Tokens> added;  // the new account's, read back
        bool ran = false;
    };
    struct Run
    {
        QString folder;
        QString keyring;
        QString accounts;
        bool adds = false;
        bool together = false;
        QStringList warnings;
    };

    bool playRun(const QString &step);
    void check(const Run &run, const Outcome &outcome, int adding, const QString &step) const;
    Outcome runHere(int adding) const;
    QStringList runArguments(const QString &database, const QString &what) const;
    static Outcome outcomeOf(QProcess &run);
    bool writePreviousForm() const;
    static bool writePreviousFormHere(const TokenCipher::KeySources &sources);

    TokenCipher::KeySources m_sources;
    Prepare m_prepare;
    QString m_program;
    QMap<QString, QString> m_folders; // name: database
    bool m_wrote = false;
    QByteArray m_firstKeyFile;
};
