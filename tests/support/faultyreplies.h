#pragma once

#include "support/fakehttpserver.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class Synchronizer;

// Replies that break a call's bounds, for every road that guards its replies: a server
// that never answers, one that trickles a byte at a time, a body announced or streamed past
// the size limit, and header lines past what Qt parses.
namespace FaultyReplies {

// A reply sent exactly as given, optionally followed by `trickle` every `intervalMs`.
FakeHttpServer::Reply raw(const QByteArray &bytes, const QByteArray &trickle = QByteArray(),
                          int intervalMs = 0);

// Adds the columns "script" (FakeHttpServer::Reply), "httpCode" (int) and "error" (a
// regular expression for the failure text, which names the bound that ended the reply),
// and one row per fault, for a road whose timeout is `timeoutMs` and whose size limit is
// `maxBytes`. The trickle keeps each gap far below the timeout, so only the overall
// deadline can end it.
void addRows(int timeoutMs, qint64 maxBytes);

// Expects the reply being scripted to end an API call that `sync` (bound, with a valid
// token) starts by fetching folder 1: one errorOccurred and the warning "<api> error:",
// both with a text matching `error`. Check QTest::currentTestFailed() afterwards.
void expectApiCallFails(Synchronizer &sync, const QString &api, const QString &error);

// Keeps the reason the reply guard gives for the one reply that `owner` has in flight,
// once it finishes: for a road that reports only that it failed. Create it right after
// the call that sends the reply.
class GuardReason
{
public:
    explicit GuardReason(QObject *owner);

    // Whether `owner` had exactly one reply in flight.
    bool isWatching() const { return m_watching; }
    QString text() const { return m_text; }

private:
    QObject m_context;
    bool m_watching = false;
    QString m_text;
};

// `error` without its anchors, to sit inside a longer pattern.
QString reasonPattern(const QString &error);

} // namespace FaultyReplies
