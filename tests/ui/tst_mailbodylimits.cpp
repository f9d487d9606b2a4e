#include "ui/mailbodylimits.h"

#include <QTest>

namespace {

const QChar breakHere(0x200B);

} // namespace

class TestMailBodyLimits : public QObject
{
    Q_OBJECT

private slots:
    void hostileMarkupIsLimited_data();
    void hostileMarkupIsLimited();
};

void TestMailBodyLimits::hostileMarkupIsLimited_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("limited");

    // Ordinary mail passes as it came.
    const auto unchanged = [](const char *name, const QString &html) {
        QTest::newRow(name) << html << html;
    };
    unchanged("document with head and style",
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>div > p { color: red }"
              "</style></head><body><p>Hi <b>Bob</b>,</p><p>see you</p></body></html>");
    unchanged("comment holding tags", "<p>a<!-- <table><table> --></p>");
    unchanged("quoted '>' in an attribute", "<a href=\"x\" title=\"a > b\">link</a>");
    unchanged("upper-case tags", "<TABLE><TR><TD>cell</TD></TR></TABLE>");
    unchanged("stray '<' in text", "1 < 2 and 3 <= 4");
    unchanged("entities", "&lt;tag&gt; &amp; &#8364; &nbsp;");
    unchanged("tables nested to the bound",
              QStringLiteral("<table><tr><td>").repeated(kMaxTableNesting) + "x"
                  + QStringLiteral("</td></tr></table>").repeated(kMaxTableNesting));
    unchanged("quotes nested to the bound",
              QStringLiteral("<blockquote>").repeated(kMaxElementNesting) + "x"
                  + QStringLiteral("</blockquote>").repeated(kMaxElementNesting));
    unchanged("run at the bound", QString(kMaxUnbrokenRun, QLatin1Char('a')));
    unchanged("long words between blanks",
              QString(kMaxUnbrokenRun, QLatin1Char('a')) + " " + QString(kMaxUnbrokenRun, 'b'));
    unchanged("long style sheet",
              "<style>p{background:url(" + QString(3 * kMaxUnbrokenRun, 'c') + ")}</style>");

    // Long runs of text get break opportunities.
    const QString run(kMaxUnbrokenRun, QLatin1Char('a'));
    QTest::newRow("one past the bound") << run + "a" << run + breakHere + "a";
    QTest::newRow("three times the bound")
        << run.repeated(3) << run + breakHere + run + breakHere + run;
    QTest::newRow("run across inline tags")
        << run.left(100) + "<b>" + run.left(100) + "</b>x"
        << run.left(100) + "<b>" + run.left(100) + "</b>" + breakHere + "x";
    QTest::newRow("entity kept whole")
        << run.left(kMaxUnbrokenRun - 1) + "&amp;&amp;"
        << run.left(kMaxUnbrokenRun - 1) + "&amp;" + breakHere + "&amp;";
    const QString face = QStringLiteral("\U0001F600");
    QTest::newRow("surrogate pair kept whole")
        << run.left(kMaxUnbrokenRun - 1) + face << run.left(kMaxUnbrokenRun - 1) + face.left(1)
                                                       + face.right(1);
    QTest::newRow("mark stays on its letter")
        << run + QStringLiteral("\u0301b") << run + QStringLiteral("\u0301") + breakHere + "b";
    QTest::newRow("no-break space does not end a run")
        << run + "&nbsp;b" << run + breakHere + "&nbsp;b";

    // Elements beyond the nesting bounds are left out, their content kept.
    const auto oneTooDeep = [](const char *name, const QString &open, const QString &close,
                               int bound) {
        QTest::newRow(name) << open.repeated(bound + 1) + "x" + close.repeated(bound + 1)
                            << open.repeated(bound) + "x" + close.repeated(bound);
    };
    const QString table = QStringLiteral("<table><tr><td>");
    const QString tableEnd = QStringLiteral("</td></tr></table>");
    oneTooDeep("tables one too deep", table, tableEnd, kMaxTableNesting);
    oneTooDeep("divs one too deep", "<div>", "</div>", kMaxElementNesting);
    QTest::newRow("content after a table too deep stays in its cell")
        << table.repeated(kMaxTableNesting) + table + "in" + tableEnd + "after"
               + tableEnd.repeated(kMaxTableNesting)
        << table.repeated(kMaxTableNesting) + "inafter" + tableEnd.repeated(kMaxTableNesting);
    QTest::newRow("unclosed tags")
        << QStringLiteral("<font>").repeated(kMaxElementNesting * 3) + "x"
        << QStringLiteral("<font>").repeated(kMaxElementNesting) + "x";
    QTest::newRow("stray end tags") << "a</div></table>b" << "ab";
}

void TestMailBodyLimits::hostileMarkupIsLimited()
{
    QFETCH(QString, html);
    QFETCH(QString, limited);
    QCOMPARE(limitBodyHtml(html), limited);
}

QTEST_MAIN(TestMailBodyLimits)
#include "tst_mailbodylimits.moc"
