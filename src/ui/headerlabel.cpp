#include "ui/headerlabel.h"

#include "ui/headertext.h"

#include <QGlyphRun>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QRawFont>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>
#include <QtMath>

namespace {

// Wraps the text between words, and inside a word wider than the line; at most `maxLines`
// lines, the last one ending in an ellipsis when more text follows. Lines beyond the bound
// are never laid out, so a subject of any length costs a few lines.
HeaderLabel::Shown wrapped(const QString &text, const QFont &font, int width, int maxLines)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QList<QTextLine> lines;
    for (QTextLine line = layout.createLine(); line.isValid() && lines.size() <= maxLines;
         line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(line);
    }
    layout.endLayout();

    HeaderLabel::Shown shown;
    shown.cut = lines.size() > maxLines;
    const qsizetype kept = qMin<qsizetype>(lines.size(), maxLines);
    for (qsizetype i = 0; i < kept; ++i) {
        const QTextLine &line = lines.at(i);
        if (shown.cut && i == kept - 1) {
            shown.lines.append(QFontMetrics(font).elidedText(text.mid(line.textStart()),
                                                              Qt::ElideRight, width));
        } else {
            shown.lines.append(text.mid(line.textStart(), line.textLength()));
        }
    }
    return shown;
}

// Where a line ends without the blanks it was broken at.
qsizetype endWithoutBlanks(QStringView line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return end;
}

// The whole text's direction, taken from its first strong character as a plain label takes
// it, holds for every line: a line that begins with a word of another script keeps the order
// of the text it belongs to, and a right-to-left text keeps to the right.
QTextOption lineOption(const QLabel &label)
{
    const Qt::LayoutDirection direction =
        label.text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(direction);
    option.setAlignment(
        QStyle::visualAlignment(direction, label.alignment() & Qt::AlignHorizontal_Mask));
    return option;
}

// Lines of a label's text laid out one under the other in its font, as one paragraph broken
// where the lines end, so that every line is ordered and aligned in the direction of the
// whole text. A line is as tall as its fonts' ascent and descent, but accents over capitals,
// and glyphs from fallback fonts, can reach beyond them: the stack leaves room for the ink
// of every glyph above the first line and below the last.
class LineStack
{
public:
    LineStack(const QStringList &lines, const QLabel &label, int width)
    {
        const QTextOption option = lineOption(label);
        const QFont font = label.font();
        // A line separator ends each line in place of the blanks the line was broken at: a
        // blank before the separator would not count as the end of its line, and would be
        // ordered with the words before it. A plain label sets a right-to-left line that was
        // broken at blanks as far in from its right edge as those blanks are wide; so do these.
        const bool indent = option.textDirection() == Qt::RightToLeft
            && (option.alignment() & Qt::AlignRight);
        const QFontMetricsF metrics(font);
        QString text;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QStringView line = lines.at(i);
            const qsizetype end = i + 1 < lines.size() ? endWithoutBlanks(line) : line.size();
            m_indents.append(indent ? metrics.horizontalAdvance(line.sliced(end).toString())
                                    : 0.0);
            text += line.first(end);
            if (i + 1 < lines.size())
                text += QChar::LineSeparator;
        }
        m_layout.setText(text);
        m_layout.setFont(font);
        m_layout.setTextOption(option);

        qreal y = 0;
        qreal inkTop = 0;
        qreal inkBottom = 0;
        m_layout.beginLayout();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QTextLine line = m_layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        m_layout.endLayout();
        // A run's own bounding box is its font's line box; the glyphs' boxes hold the ink.
        for (const QGlyphRun &run : m_layout.glyphRuns()) {
            const QRawFont raw = run.rawFont();
            const QList<quint32> glyphs = run.glyphIndexes();
            const QList<QPointF> positions = run.positions();
            for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
                const QRectF ink = raw.boundingRect(glyphs.at(i));
                if (ink.isEmpty())
                    continue;
                // Glyphs are drawn on the baseline rounded to a whole pixel.
                const qreal baseline = qRound(positions.at(i).y());
                inkTop = qMin(inkTop, baseline + ink.top());
                inkBottom = qMax(inkBottom, baseline + ink.bottom());
            }
        }
        // Whole pixels, so that the glyphs stand on the baseline a plain label gives them.
        m_top = qCeil(-inkTop);
        m_height = m_top + qCeil(qMax(y, inkBottom));
    }

    int height() const { return m_height; }

    void draw(QPainter *painter, const QPoint &topLeft) const
    {
        for (int i = 0; i < m_layout.lineCount(); ++i)
            m_layout.lineAt(i).draw(painter, topLeft + QPointF(-m_indents.at(i), m_top));
    }

private:
    QTextLayout m_layout;
    QList<qreal> m_indents;
    int m_top = 0;
    int m_height = 0;
};

} // namespace

HeaderLabel::HeaderLabel(Fit fit, const QString &text, QWidget *parent)
    : QLabel(parent), m_fit(fit)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(fit == Fit::Wrap);
    setHeaderText(text);
}

void HeaderLabel::setHeaderText(const QString &text)
{
    setText(displayHeaderText(text));
    m_lineHeight = -1;
    updateToolTip();
    updateGeometry();
}

// Measured once per text and font: a sender or subject may hold thousands of glyphs.
int HeaderLabel::lineHeight() const
{
    if (m_lineHeight < 0) {
        const int width = qMax(1, fontMetrics().horizontalAdvance(text()));
        m_lineHeight = qMax(fontMetrics().height(), LineStack({text()}, *this, width).height());
    }
    return m_lineHeight;
}

QSize HeaderLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return QSize(fontMetrics().averageCharWidth() * 4 + margins.left() + margins.right(),
                 lineHeight() + margins.top() + margins.bottom());
}

QSize HeaderLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int natural = fontMetrics().horizontalAdvance(text());
    const int width = (m_fit == Fit::Elide ? natural
                                           : qMin(natural, fontMetrics().averageCharWidth() * 80))
        + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

int HeaderLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // An eliding line is as tall as its whole text needs, whatever part of it shows.
    int height = lineHeight();
    if (m_fit == Fit::Wrap) {
        const int inner = qMax(1, width - margins.left() - margins.right());
        const Shown shown = wrapped(text(), font(), inner, kMaxLines);
        height = qMax(fontMetrics().height(), LineStack(shown.lines, *this, inner).height());
    }
    return height + margins.top() + margins.bottom();
}

bool HeaderLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && !toolTip().isEmpty()) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QScreen *screen = QGuiApplication::screenAt(help->globalPos());
        if (!screen)
            screen = this->screen();
        QToolTip::showText(help->globalPos(), toolTipWithin(screen->availableGeometry()), this,
                           QRect(), toolTipDuration());
        return true;
    }
    return QLabel::event(event);
}

// The whole text, or as much of it as an area of the screen holds, ending in an ellipsis:
// a tool tip taller than the screen would hide its first lines and cover the window. The
// lines are broken here, as the tool tip would break them, so that they fit the width too.
QString HeaderLabel::toolTipWithin(const QRect &area) const
{
    const QFont font = QToolTip::font();
    const QFontMetrics metrics(font);
    // The tool tip's margins and frame on both sides, with a pixel to spare on each.
    const int frame =
        2 * (3 + style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, this));
    const int width = qMax(1, qMin(metrics.averageCharWidth() * 80, area.width() - frame));
    const int lines = qMax(1, (area.height() - frame) / metrics.lineSpacing());
    Shown shown = wrapped(toolTip(), font, width, lines);
    // Blanks before a break would be ordered with the words before them.
    for (qsizetype i = 0; i + 1 < shown.lines.size(); ++i)
        shown.lines[i].truncate(endWithoutBlanks(shown.lines.at(i)));
    // A tool tip takes text that looks like markup for markup, and would load what an image
    // tag of a stranger's subject names: it gets markup that shows the text as it is.
    QString escaped = shown.lines.join(QLatin1Char('\n')).toHtmlEscaped();
    escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<p style=\"white-space:pre\">") + escaped + QStringLiteral("</p>");
}

void HeaderLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        m_lineHeight = -1;
    QLabel::changeEvent(event);
}

void HeaderLabel::updateToolTip()
{
    setToolTip(fitted().cut ? text() : QString());
}

void HeaderLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void HeaderLabel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    const QRect area = contentsRect();
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    LineStack(fitted().lines, *this, area.width()).draw(&painter, area.topLeft());
}

// Only whole lines: when the label is given less height than its lines need, fewer lines
// show, the last one ending in an ellipsis.
HeaderLabel::Shown HeaderLabel::fitted() const
{
    const QRect area = contentsRect();
    const int width = qMax(1, area.width());
    if (m_fit == Fit::Elide) {
        const QString line = fontMetrics().elidedText(text(), Qt::ElideMiddle, width);
        return {{line}, line != text()};
    }
    for (int maxLines = kMaxLines;; --maxLines) {
        Shown shown = wrapped(text(), font(), width, maxLines);
        if (maxLines == 1 || LineStack(shown.lines, *this, width).height() <= area.height())
            return shown;
    }
}
