#pragma once

#include <QString>

// Bounds on the markup of a message body before it is laid out. The text layout's cost
// grows exponentially with the depth of nested tables and much faster than linearly with
// the depth of other nesting and with the length of one unbroken word, so a body of a few
// hundred bytes could otherwise hold the window for minutes.

// Real mail rarely nests tables beyond six to eight levels.
inline constexpr int kMaxTableNesting = 8;
// Elements of any kind open at once, tables and their rows and cells included.
inline constexpr int kMaxElementNesting = 64;
// Characters of text without a blank after which a line may break.
inline constexpr int kMaxUnbrokenRun = 200;

// The body with every element that would open beyond those depths left out (its content
// is kept, one level up) and an invisible line-break opportunity (U+200B) after every
// kMaxUnbrokenRun characters of text without a blank. Everything else is passed on as it
// came.
QString limitBodyHtml(const QString &html);
