#pragma once

#include <QFont>
#include <QImage>
#include <QList>
#include <QPair>
#include <QPalette>
#include <QString>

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

// The ink of a label as painted where it stands.
InkRows inkRows(QLabel *label);

// The ink of the same text in a plain QLabel of the same font and palette, with room to
// spare on every side.
InkRows referenceInkRows(const QLabel *label);

// The ink of the first `lines` lines of the label's text wrapped, as a plain text layout
// draws them, in the width the label has for its text.
InkRows referenceLinesInkRows(const QLabel *label, int lines);

// Header texts whose letters reach above capitals or below the baseline, in several
// scripts, each with a row name.
QList<QPair<QString, QString>> tallHeaderTexts();
