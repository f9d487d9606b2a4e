#include "ui/headerlabel.h"

#include "ui/headertext.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QtMath>

namespace {

// Lays the text out in lines of the given width; the height of all lines.
qreal layOut(QTextLayout &layout, qreal width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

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
    updateToolTip();
    updateGeometry();
}

QSize HeaderLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    const int width = fontMetrics().averageCharWidth() * 4 + margins.left() + margins.right();
    return QSize(width, fontMetrics().height() + margins.top() + margins.bottom());
}

QSize HeaderLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    const int natural = fontMetrics().horizontalAdvance(text());
    if (m_fit == Fit::Elide)
        return QSize(natural + margins.left() + margins.right(),
                     fontMetrics().height() + margins.top() + margins.bottom());
    const int width = qMin(natural, fontMetrics().averageCharWidth() * 80)
        + margins.left() + margins.right();
    return QSize(width, heightForWidth(width));
}

int HeaderLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    if (m_fit == Fit::Elide)
        return fontMetrics().height() + margins.top() + margins.bottom();
    QTextLayout layout(text(), font());
    const qreal lines = layOut(layout, qMax(1, width - margins.left() - margins.right()));
    return qMax(fontMetrics().height(), qCeil(lines)) + margins.top() + margins.bottom();
}

QString HeaderLabel::elided() const
{
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void HeaderLabel::updateToolTip()
{
    setToolTip(m_fit == Fit::Elide && elided() != text() ? text() : QString());
}

void HeaderLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void HeaderLabel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    const QRect area = contentsRect();
    if (m_fit == Fit::Elide) {
        style()->drawItemText(&painter, area, Qt::AlignLeft | Qt::AlignVCenter, palette(),
                              isEnabled(), elided(), foregroundRole());
        return;
    }
    QTextLayout layout(text(), font());
    layOut(layout, area.width());
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, area.topLeft());
}
