#pragma once

#include <QLabel>

// A header line of the reading pane (subject, sender, date). The text comes from
// strangers and may be of any length, so the line never asks for more width than a few
// characters: a wrapping line breaks between words and, where one word is wider than the
// line, inside it, and shows at most a few whole lines, the last one ending in an
// ellipsis; an eliding line stays on one line and leaves out the middle of what does not
// fit. Either carries the whole text in its tool tip when some of it is left out, and shows
// as much of it as the screen holds, ending in an ellipsis where the screen holds less. Every
// line is drawn in the direction of the whole text, as a plain label draws it. The line is
// as tall as the ink of its letters, which may reach beyond the font's height.
class HeaderLabel : public QLabel
{
    Q_OBJECT

public:
    enum class Fit { Wrap, Elide };

    // The most lines a wrapping line shows; the rest of its text is in the tool tip.
    static constexpr int kMaxLines = 4;

    // What the line shows: whole lines, and whether text was left out.
    struct Shown
    {
        QStringList lines;
        bool cut = false;
    };

    explicit HeaderLabel(Fit fit, const QString &text, QWidget *parent = nullptr);

    // Shows the text cleaned for one line (see displayHeaderText).
    void setHeaderText(const QString &text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Shown fitted() const;
    int lineHeight() const;
    void updateToolTip();
    QString toolTipWithin(const QRect &area) const;

    Fit m_fit;
    mutable int m_lineHeight = -1; // of the whole text on one line; -1 until measured
};
