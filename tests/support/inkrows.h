#pragma once

#include <QImage>
#include <QList>
#include <QString>

class QFont;
class QLabel;

// The pixel rows of an image that hold ink: rows with any pixel other than the background,
// taken to be the image's most common colour.
struct InkRows
{
    int first = -1;
    int last = -1;

    int count() const { return first < 0 ? 0 : last - first + 1; }
};

InkRows inkRows(const QImage &image);

// The label as painted where it stands compared with its text in a plain QLabel of the
// same font and palette, with room to spare on every side: empty when both draw as many
// rows of ink, else what differs.
QString inkMismatch(QLabel *label);

// The label as painted compared with the first `lines` lines of its text wrapped in the
// label's width, as a plain text layout draws them: empty when both draw as many rows of
// ink, else what differs.
QString linesMismatch(QLabel *label, int lines);

// For a test's _data function: the columns "text" and "scale" (of the font), and a row for
// each header text whose letters reach above capitals or below the baseline, in several
// scripts, at the usual font size and half as large again.
void addTallHeaderRows();

// The label as painted compared, line by line, with its text in a plain word-wrapping QLabel
// of the same font, palette and width: empty when each of the `shown` lines the label draws
// has the same pixels as the same line of the plain label, else which line differs. When the
// plain label needs more lines than `shown`, the label's last line is the one that ends in an
// ellipsis: it is checked for the ellipsis at its end, in the direction of the whole text.
QString wrappedLinesMismatch(QLabel *label, int shown);

// Where each line of the text begins when it is wrapped in `width` between words, and inside
// a word wider than the line.
QList<int> wrappedLineStarts(const QString &text, const QFont &font, int width);
