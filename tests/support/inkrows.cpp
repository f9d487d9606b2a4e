/*
 * Finds text that is cut off by comparing the height of the ink a label paints with the height of
 * the same text drawn with ample room. Both pictures go through inkRows, and the two mismatch
 * functions compare only the row counts, so position and colour play no part. A reference is
 * either a roomy plain QLabel or a text layout wrapped at the label's width.
 */
#include "support/inkrows.h"

#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTextLayout>

// The count is the span from the first to the last inked row, blank rows between them included:
// ink on rows 12 to 30 counts 19, even with a gap under an accent. An empty image leaves both ends
// at -1 and counts 0.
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
                // One inked pixel settles the row.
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
    // Keeps markup characters in the text as they stand, where automatic detection might read them
    // as rich text.
    reference.setTextFormat(Qt::PlainText);
    reference.setFont(label->font());
    reference.setPalette(label->palette());
    reference.setAutoFillBackground(true);
    // Two font heights on each side leave space for marks that reach beyond the font's own ascent
    // and descent.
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
    // The lines' own positions hold the top margin, while the draw call adds only the left one.
    // With room 32 and three lines of height 16, y ends at 80 and the image is 112 high.
    qreal y = room;
    layout.beginLayout();
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        // The text ran out before `lines` lines, so the reference has fewer.
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();

    QImage image(QSize(int(width) + 2 * room, int(y) + room), QImage::Format_ARGB32_Premultiplied);
    image.fill(label->palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.setPen(label->palette().color(label->foregroundRole()));
    layout.draw(&painter, QPointF(room, 0));
    painter.end();
    return inkRows(image);
}

} // namespace

QString inkMismatch(QLabel *label)
{
    const int drawn = inkRows(label).count();
    const int reference = referenceInkRows(label).count();
    // A reference without ink counts as a mismatch, else a label that draws nothing would pass
    // against an empty text.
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
    // Seven texts at two scales make 14 rows, with names such as "CJK, 1x" and "CJK, 1.5x".
    for (qreal scale : {1.0, 1.5}) {
        for (const auto &[name, text] : texts)
            QTest::addRow("%s, %gx", name, scale) << text << scale;
    }
}
