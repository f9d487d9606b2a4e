#pragma once

#include <QImage>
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
