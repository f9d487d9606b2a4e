#pragma once

#include <QLabel>

// A header line of the reading pane (subject, sender, date). The text comes from
// strangers and may be of any length, so the line never asks for more width than a few
// characters: a wrapping line breaks between words and, where one word is wider than the
// line, inside it; an eliding line stays on one line, leaves out the middle of what does
// not fit and then carries the whole text in its tool tip.
class HeaderLabel : public QLabel
{
    Q_OBJECT

public:
    enum class Fit { Wrap, Elide };

    explicit HeaderLabel(Fit fit, const QString &text, QWidget *parent = nullptr);

    // Shows the text cleaned for one line (see displayHeaderText).
    void setHeaderText(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QString elided() const;
    void updateToolTip();

    Fit m_fit;
};
