#pragma once

#include "support/fakehttpserver.h"

#include <QByteArray>
#include <QString>

class Synchronizer;

// Replies that break a call's bounds, for every road that guards its replies: a server
// that never answers, one that trickles a byte at a time, a body announced or streamed past
// the size limit, and header lines past what Qt parses.
namespace FaultyReplies {

// A reply sent exactly as given, optionally followed by `trickle` every `intervalMs`.
FakeHttpServer::Reply raw(const QByteArray &bytes, const QByteArray &trickle = QByteArray(),
                          int intervalMs = 0);

// Adds the columns "script" (FakeHttpServer::Reply), "httpCode" (int), "error" (a regular
// expression for the failure text) and "byClock" (bool: ended by a time-out, not by a size
// or header bound, which end it at once), and one row per fault, for a road whose
// timeout is `timeoutMs` and whose size limit is `maxBytes`. The trickle keeps each gap far
// below the timeout, so only the overall deadline can end it.
void addRows(int timeoutMs, qint64 maxBytes);

// Expects the reply being scripted to end an API call that `sync` (bound, with a valid
// token) starts by fetching folder 1: one errorOccurred and the warning "<api> error:",
// both with a text matching `error`, within a few seconds. Check QTest::currentTestFailed()
// afterwards.
void expectApiCallFails(Synchronizer &sync, const QString &api, const QString &error);

// `error` without its anchors, to sit inside a longer pattern.
QString reasonPattern(const QString &error);

} // namespace FaultyReplies
