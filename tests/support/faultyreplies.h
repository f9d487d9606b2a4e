#pragma once

#include "support/fakehttpserver.h"

#include <QByteArray>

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

} // namespace FaultyReplies
