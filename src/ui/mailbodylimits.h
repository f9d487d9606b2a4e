#pragma once

#include <QString>

// Bounds on a message body before it is laid out. The text layout's cost grows
// exponentially with the depth of nested tables and much faster than linearly with the
// length of one unbroken word, and Qt's HTML parser itself takes time that grows with the
// square of the nesting depth, so a body of a few hundred bytes could otherwise hold the
// window for minutes.

// Real mail rarely nests tables beyond six to eight levels.
inline constexpr int kMaxTableNesting = 8;
// Elements of any kind open at once in Qt's reading, tables and their rows and cells
// included. Qt's parse costs each element about 1.3 us, and 11 ns more for each element
// open around it: 256 nested elements take 1 ms and 4,096 take 140 ms, and a body of
// elements read at depth 256 takes three times what it takes unnested. Mail nests far
// less, even a long thread of quoted replies.
inline constexpr int kMaxElementNesting = 256;
// What laying out the tables of a body may cost, in characters laid out outside any
// table: the layout measures each cell once and then places it, so what a cell holds
// costs twice as much with each table around it. A paragraph costs its characters and
// kLayoutCostOfABlock more, a table kLayoutCostOfACell for each of its cells.
inline constexpr qint64 kLayoutBudget = 400000;
inline constexpr int kLayoutCostOfABlock = 16;
inline constexpr int kLayoutCostOfACell = 32;
// Tables this deep cost at most a fixed multiple of what they hold, and always stay.
inline constexpr int kTableNestingAlwaysKept = 4;
// Characters of text without a blank after which a line may break.
inline constexpr int kMaxUnbrokenRun = 200;

class QTextCursor;
class QTextDocument;
class QTextDocumentFragment;

// Parses the body into `document` as Qt reads it, within the bounds: every element that
// would open beyond kMaxElementNesting is left out before parsing (its content is kept,
// one level up); tables nested deeper than kMaxTableNesting, or than the depth at which
// their layout stays within kLayoutBudget, give way to their text; and an invisible
// line-break opportunity (U+200B) follows every kMaxUnbrokenRun characters of text
// without a blank. No view may lay the document out before this returns: the layout is
// what the bounds keep in check.
void limitBody(QTextDocument &document, const QString &html);

// The selection in a document that limitBody filled, without the break opportunities it
// added and with those the body held: what is copied or dragged out of a body is its own
// text.
QTextDocumentFragment withoutAddedBreaks(const QTextCursor &selection);
