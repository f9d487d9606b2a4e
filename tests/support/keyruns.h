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
class KeyRuns
{
public:
    using Prepare = std::function<bool(const QString &word)>;

    KeyRuns(const TokenCipher::KeySources &sources, Prepare prepare);

    void play(const QStringList &steps);

    // The key file's bytes right after the first account was added; empty when there was
    // no key file then.
    QByteArray keyFileAtFirstWrite() const { return m_firstKeyFile; }

    static QStringList warningWords();

private:
    bool playRun(const QString &step);

    TokenCipher::KeySources m_sources;
    Prepare m_prepare;
    int m_written = 0;
    QByteArray m_firstKeyFile;
};
