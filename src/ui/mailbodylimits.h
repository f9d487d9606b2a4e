#pragma once

#include <QString>

// Bounds on a message body before it is laid out. The text layout's cost grows
// exponentially with the depth of nested tables and much faster than linearly with the
// length of one unbroken word, and Qt's HTML parser itself takes time that grows with the
// square of the nesting depth, so a body of a few hundred bytes could otherwise hold the
// window for minutes.

// Real mail rarely nests tables beyond six to eight levels.
inline constexpr int kMaxTableNesting = 8;
// Elements of any kind open at once, tables and their rows and cells included.
inline constexpr int kMaxElementNesting = 64;
// Characters of text without a blank after which a line may break.
inline constexpr int kMaxUnbrokenRun = 200;

class QTextDocument;

// Parses the body into `document` as Qt reads it, within the bounds: every element that
// would open beyond kMaxElementNesting is left out before parsing (its content is kept,
// one level up); tables nested deeper than kMaxTableNesting in the parsed document give
// way to their text; and an invisible line-break opportunity (U+200B) follows every
// kMaxUnbrokenRun characters of text without a blank. No view may lay the document out
// before this returns: the layout is what the bounds keep in check.
void limitBody(QTextDocument &document, const QString &html);
