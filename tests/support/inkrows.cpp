/*
 * Measures painted text by its pixels and compares a label with a reference drawing of the same
 * text, font and palette. The coarse checks, inkMismatch and linesMismatch, compare only how many
 * rows the ink spans, which shows letters cut at the top or bottom. wrappedLinesMismatch goes
 * further: it looks for each whole line of a plain label inside the drawn one, then checks the
 * last line for an ellipsis. The checks return an empty string on a match and a readable
 * difference otherwise, so a test can print the result as it is.
 */
#include "support/inkrows.h"

#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTextLayout>

// The count spans from the first inked row to the last, blank rows between them included: ink in
// rows 3 and 7 alone gives 5. An image of a single colour leaves both ends at -1 and counts 0.
InkRows inkRows(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    InkRows rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                if (rows.first < 0)
                    rows.first = y;
                rows.last = y;
                break;
            }
        }
    }
    return rows;
}

namespace {

InkRows inkRows(QLabel *label)
{
    return inkRows(label->grab().toImage());
}

InkRows referenceInkRows(const QLabel *label)
{
    QLabel reference(label->text());
    reference.setTextFormat(Qt::PlainText);
    reference.setFont(label->font());
    reference.setPalette(label->palette());
    reference.setAutoFillBackground(true);
    // Two line heights on each side, 32 px for a font 16 px high, so that marks reaching beyond
    // the line's own box are still painted and counted.
    const int room = label->fontMetrics().height() * 2;
    reference.setContentsMargins(room, room, room, room);
    reference.adjustSize();
    return inkRows(reference.grab().toImage());
}

InkRows referenceLinesInkRows(const QLabel *label, int lines)
{
    const qreal width = label->contentsRect().width();
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const int room = label->fontMetrics().height() * 2;
    qreal y = room;
    layout.beginLayout();
    // Only the lines created here are drawn later, so text beyond them leaves no ink in the
    // reference. A text that needs fewer lines ends the loop early.
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();

    // y now stands below the last line; adding room there matches the space left above the first,
    // so no overhanging ink is cut off.
    QImage image(QSize(int(width) + 2 * room, int(y) + room), QImage::Format_ARGB32_Premultiplied);
    image.fill(label->palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.setPen(label->palette().color(label->foregroundRole()));
    layout.draw(&painter, QPointF(room, 0));
    painter.end();
    return inkRows(image);
}

// A positive width wraps the text and fixes the label to that width, with the height it then
// needs. A width of 0 keeps the text unwrapped at its natural size, as wanted for the lone
// ellipsis.
QImage plainLabelImage(const QLabel *label, const QString &text, int width)
{
    QLabel reference(text);
    reference.setTextFormat(Qt::PlainText);
    reference.setWordWrap(width > 0);
    reference.setFont(label->font());
    reference.setPalette(label->palette());
    reference.setAutoFillBackground(true);
    reference.setContentsMargins(0, 0, 0, 0);
    if (width > 0)
        reference.setFixedSize(width, reference.heightForWidth(width));
    else
        reference.adjustSize();
    return reference.grab().toImage();
}

// Walks the width of a for both images, so b must be at least as wide, and the rows asked for must
// lie inside both.
bool sameRows(const QImage &a, int aTop, const QImage &b, int bTop, int rows)
{
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, aTop + y) != b.pixel(x, bTop + y))
                return false;
        }
    }
    return true;
}

bool rowHasInk(const QImage &image, int y, int fromX, int toX, QRgb background)
{
    for (int x = fromX; x <= toX; ++x) {
        if (image.pixel(x, y) != background)
            return true;
    }
    return false;
}

// The columns of an image, within rows [top, bottom], that hold ink.
QPair<int, int> inkColumns(const QImage &image, int top, int bottom, QRgb background)
{
    // Without ink these starting values are returned unchanged, so a right column of -1 tells the
    // caller that the rows are blank.
    int left = image.width();
    int right = -1;
    for (int y = top; y <= bottom; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
    }
    return {left, right};
}

} // namespace

QString inkMismatch(QLabel *label)
{
    const int drawn = inkRows(label).count();
    const int reference = referenceInkRows(label).count();
    // The reference must hold ink too, or two blank drawings would count as a match.
    if (reference > 0 && drawn == reference)
        return QString();
    return QStringLiteral("%1: %2 rows of ink, a plain label draws %3")
        .arg(label->objectName()).arg(drawn).arg(reference);
}

QString linesMismatch(QLabel *label, int lines)
{
    const int drawn = inkRows(label).count();
    const int reference = referenceLinesInkRows(label, lines).count();
    if (reference > 0 && drawn == reference)
        return QString();
    return QStringLiteral("%1: %2 rows of ink, %3 whole lines have %4")
        .arg(label->objectName()).arg(drawn).arg(lines).arg(reference);
}

void addTallHeaderRows()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qreal>("scale");

    const QList<QPair<const char *, QString>> texts{
        {"accented capital", QStringLiteral("\u00C9mile Durand")},
        {"accents and a descender", QStringLiteral("\u00D3\u00C1\u00DC \u00DDg")},
        {"diaeresis and ring", QStringLiteral("Zo\u00EB \u00C5ngstr\u00F6m")},
        {"CJK", QStringLiteral("\u5C71\u7530 \u592A\u90CE")},
        {"Arabic", QStringLiteral("\u0645\u062D\u0645\u062F \u0639\u0644\u064A")},
        {"emoji", QStringLiteral("\U0001F600 Ana \U0001F44D")},
        {"scripts in one line",
         QStringLiteral("\u00C9mile \u5C71\u7530 \u0645\u062D\u0645\u062F \U0001F600 gpy")},
    };
    for (qreal scale : {1.0, 1.5}) {
        for (const auto &[name, text] : texts)
            QTest::addRow("%s, %gx", name, scale) << text << scale;
    }
}

QString wrappedLinesMismatch(QLabel *label, int shown)
{
    const QString name = label->objectName();
    const int width = label->contentsRect().width();
    // Grabbing the contents rectangle alone leaves out frame and margins, so columns line up with
    // those of the plain label, which has no margins.
    const QImage drawn = label->grab(label->contentsRect()).toImage();
    const QImage plain = plainLabelImage(label, label->text(), width);
    if (drawn.width() != plain.width())
        return QStringLiteral("%1: %2 px wide, the plain label %3").arg(name).arg(drawn.width())
            .arg(plain.width());
    const QRgb background = label->palette().color(QPalette::Window).rgb();

    // The plain label stacks its lines at the font's line spacing.
    const qreal pitch = QFontMetricsF(label->font()).lineSpacing();
    // The height need not be an exact multiple of the pitch: 55 px at a pitch of 18.4 is 2.99,
    // taken as 3 lines.
    const int lines = qRound(plain.height() / pitch);
    const bool cut = lines > shown;
    // When the text is cut, the last shown line differs from the plain one by its ellipsis and is
    // checked separately: 3 lines needed with 2 shown leaves 1 to compare whole.
    const int whole = cut ? shown - 1 : shown;
    if (lines < shown)
        return QStringLiteral("%1: the plain label draws %2 lines, not %3").arg(name).arg(lines)
            .arg(shown);

    // Each whole line is found in the label, lower than the one before, pixel for pixel.
    int from = 0;
    int lastTop = -1;
    int lastRows = qRound(pitch);
    for (int i = 0; i < whole; ++i) {
        // Both edges are rounded from the exact pitch, so errors do not add up: at 18.4 the lines
        // start at 0, 18 and 37 and are 18, 19 and 18 rows high.
        const int top = qRound(i * pitch);
        const int rows = qRound((i + 1) * pitch) - top;
        bool inked = false;
        for (int y = top; y < top + rows; ++y)
            inked = inked || rowHasInk(plain, y, 0, plain.width() - 1, background);
        // A blank line would match any blank stretch of the label and prove nothing.
        if (!inked)
            return QStringLiteral("%1: line %2 of the plain label is blank").arg(name).arg(i + 1);
        int found = -1;
        for (int y = from; y + rows <= drawn.height() && found < 0; ++y) {
            if (sameRows(drawn, y, plain, top, rows))
                found = y;
        }
        if (found < 0) {
            const auto [plainLeft, plainRight] = inkColumns(plain, top, top + rows - 1, background);
            return QStringLiteral("%1: line %2 is not drawn as the plain label draws it (its ink "
                                  "spans columns %3..%4)")
                .arg(name).arg(i + 1).arg(plainLeft).arg(plainRight);
        }
        // The next search starts below this match, which keeps the lines in order and stops one
        // stretch of pixels from serving for two.
        from = found + rows;
        lastTop = found;
        lastRows = rows;
    }
    if (!cut)
        return QString();

    // The ellipsis ends the last line: on its right in a left-to-right text, on its left in a
    // right-to-left one. Over the ellipsis' width, that end of the line holds dots only: no
    // more rows of ink than the ellipsis has.
    const int top = lastTop < 0 ? 0 : lastTop + lastRows;
    // The last line lies right under the last whole one, or at the top when only one line is
    // shown. The bottom is held inside the image for a label lower than a full pitch.
    const int bottom = qMin(drawn.height(), top + qRound(pitch)) - 1;
    const QImage ellipsis = plainLabelImage(label, QStringLiteral("\u2026"), 0);
    const auto [dotsLeft, dotsRight] =
        inkColumns(ellipsis, 0, ellipsis.height() - 1, ellipsis.pixel(0, 0));
    const int dotsWidth = dotsRight - dotsLeft + 1;
    const int dotRows = inkRows(ellipsis).count();
    const auto [left, right] = inkColumns(drawn, top, bottom, background);
    if (right < 0)
        return QStringLiteral("%1: the last line is blank").arg(name);
    const bool leftToRight = !label->text().isRightToLeft();
    // With dots 12 px wide, a left-to-right line whose ink ends at column 200 is examined over
    // columns 189 to 200; a right-to-left line starting at column 5, over 5 to 16.
    const int endFrom = leftToRight ? right - dotsWidth + 1 : left;
    const int endTo = leftToRight ? right : left + dotsWidth - 1;
    int inkTop = -1;
    int inkBottom = -1;
    for (int y = top; y <= bottom; ++y) {
        if (rowHasInk(drawn, y, endFrom, endTo, background)) {
            if (inkTop < 0)
                inkTop = y;
            inkBottom = y;
        }
    }
    // A letter inside that stretch would normally stand taller than the dots and raise the count.
    if (inkBottom - inkTop + 1 > dotRows)
        return QStringLiteral("%1: the last line does not end in an ellipsis on its %2 (columns "
                              "%3..%4 hold %5 rows of ink, the ellipsis %6)")
            .arg(name, leftToRight ? QStringLiteral("right") : QStringLiteral("left"))
            .arg(endFrom).arg(endTo).arg(inkBottom - inkTop + 1).arg(dotRows);
    return QString();
}

QList<int> wrappedLineStarts(const QString &text, const QFont &font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<int> starts;
    // A line's width must be set before the next is created, since the next begins where this one
    // ends. "aaa bbb" with room for one word gives 0 and 4.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts << line.textStart();
    }
    layout.endLayout();
    return starts;
}
