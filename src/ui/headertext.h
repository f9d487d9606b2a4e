#pragma once

#include <QString>

// Header values (subject, sender, recipient) come from strangers. Before one is shown on a
// single line: the bidirectional embedding, override and isolate controls, which can make
// "exe.pdf" read as "fdp.exe", are removed, and every line break (CR, LF, CRLF, or a line
// or paragraph separator), which could draw a header line of its own, becomes one blank.
// The stored value is not changed.
QString displayHeaderText(const QString &value);
