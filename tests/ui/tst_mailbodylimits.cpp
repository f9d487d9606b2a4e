#include "ui/mailbodylimits.h"

#include <QTest>

namespace {

const QChar breakHere(0x200B);

} // namespace

class TestMailBodyLimits : public QObject
{
    Q_OBJECT

private slots:
    void ordinaryMailPassesUnchanged_data();
    void ordinaryMailPassesUnchanged();
    void longRunsGetBreakOpportunities_data();
    void longRunsGetBreakOpportunities();
    void deepNestingIsLeftOut_data();
    void deepNestingIsLeftOut();
};

void TestMailBodyLimits::ordinaryMailPassesUnchanged_data()
{
    QTest::addColumn<QString>("html");

    QTest::newRow("document with head and style")
        << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>div > p { color: red }"
           "</style></head><body><p>Hi <b>Bob</b>,</p><p>see you</p></body></html>";
    QTest::newRow("comment holding tags") << "<p>a<!-- <table><table> --></p>";
    QTest::newRow("quoted '>' in an attribute") << "<a href=\"x\" title=\"a > b\">link</a>";
    QTest::newRow("upper-case tags") << "<TABLE><TR><TD>cell</TD></TR></TABLE>";
    QTest::newRow("stray '<' in text") << "1 < 2 and 3 <= 4";
    QTest::newRow("entities") << "&lt;tag&gt; &amp; &#8364; &nbsp;";
    QTest::newRow("tables nested to the bound")
        << QStringLiteral("<table><tr><td>").repeated(kMaxTableNesting) + "x"
               + QStringLiteral("</td></tr></table>").repeated(kMaxTableNesting);
    QTest::newRow("quotes nested to the bound")
        << QStringLiteral("<blockquote>").repeated(kMaxElementNesting) + "x"
               + QStringLiteral("</blockquote>").repeated(kMaxElementNesting);
    QTest::newRow("run at the bound") << QString(kMaxUnbrokenRun, QLatin1Char('a'));
    QTest::newRow("long words between blanks")
        << QString(kMaxUnbrokenRun, QLatin1Char('a')) + " " + QString(kMaxUnbrokenRun, 'b');
    QTest::newRow("long style sheet")
        << "<style>p{background:url(" + QString(3 * kMaxUnbrokenRun, 'c') + ")}</style>";
}

void TestMailBodyLimits::ordinaryMailPassesUnchanged()
{
    QFETCH(QString, html);
    QCOMPARE(limitBodyHtml(html), html);
}

void TestMailBodyLimits::longRunsGetBreakOpportunities_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("limited");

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
}

void TestMailBodyLimits::longRunsGetBreakOpportunities()
{
    QFETCH(QString, html);
    QFETCH(QString, limited);
    QCOMPARE(limitBodyHtml(html), limited);
}

void TestMailBodyLimits::deepNestingIsLeftOut_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("limited");

    const QString table = QStringLiteral("<table><tr><td>");
    const QString tableEnd = QStringLiteral("</td></tr></table>");
    QTest::newRow("tables one too deep")
        << table.repeated(kMaxTableNesting + 1) + "x" + tableEnd.repeated(kMaxTableNesting + 1)
        << table.repeated(kMaxTableNesting) + "x" + tableEnd.repeated(kMaxTableNesting);
    QTest::newRow("content after a table too deep stays in its cell")
        << table.repeated(kMaxTableNesting) + table + "in" + tableEnd + "after"
               + tableEnd.repeated(kMaxTableNesting)
        << table.repeated(kMaxTableNesting) + "inafter" + tableEnd.repeated(kMaxTableNesting);
    const QString div = QStringLiteral("<div>");
    const QString divEnd = QStringLiteral("</div>");
    QTest::newRow("divs one too deep")
        << div.repeated(kMaxElementNesting + 1) + "x" + divEnd.repeated(kMaxElementNesting + 1)
        << div.repeated(kMaxElementNesting) + "x" + divEnd.repeated(kMaxElementNesting);
    QTest::newRow("unclosed tags")
        << QStringLiteral("<font>").repeated(kMaxElementNesting * 3) + "x"
        << QStringLiteral("<font>").repeated(kMaxElementNesting) + "x";
    QTest::newRow("stray end tags") << "a</div></table>b" << "ab";
}

void TestMailBodyLimits::deepNestingIsLeftOut()
{
    QFETCH(QString, html);
    QFETCH(QString, limited);
    QCOMPARE(limitBodyHtml(html), limited);
}

QTEST_MAIN(TestMailBodyLimits)
#include "tst_mailbodylimits.moc"
