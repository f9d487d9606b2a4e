/*
 * Checks that limitBody keeps mail bodies quick to lay out without losing or altering what they
 * show. Three data-driven tests share the work: bodies with extreme nesting are timed in a real
 * ReaderView, long runs of text are walked grapheme by grapheme to see where breaks were put, and
 * ordinary mail must come out just as a plain setHtml leaves it. Most expectations come from
 * reading the same HTML with an unbounded document, so Qt's own parser is the reference. Cases are
 * sized from the kMax constants and move with them when a bound changes.
 */
#include "core/mailitem.h"
#include "ui/mailbodydocument.h"
#include "ui/mailbodylimits.h"
#include "ui/readerview.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// The zero width space: it shows nothing, but a line may wrap at it.
const QChar breakHere(0x200B);

// Ends the process once the deadline has passed: a body that freezes the layout for
// minutes fails the test instead of hanging it.
class Watchdog
{
public:
    // The label is copied into a QByteArray and moved into the thread's closure, so it does not
    // depend on the caller's string.
    Watchdog(std::chrono::seconds deadline, QByteArray what)
        : m_thread([this, deadline, what = std::move(what)] {
              std::unique_lock lock(m_mutex);
              // With a predicate, wait_for returns the predicate's value, so false means the
              // deadline passed without a dismissal. A dismissal that came before the wait began
              // is seen as well.
              if (!m_condition.wait_for(lock, deadline, [this] { return m_dismissed; })) {
                  std::fprintf(stderr, "FAIL! still laying out after %lld s: %s\n",
                               static_cast<long long>(deadline.count()), what.constData());
                  // The thread busy with the layout cannot be interrupted from here, so the whole
                  // process has to end.
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            // Setting the flag under the mutex keeps the notification from falling between the
            // thread's check and its wait, where it would be lost and the join would last until
            // the deadline.
            std::lock_guard lock(m_mutex);
            m_dismissed = true;
        }
        m_condition.notify_all();
        // The thread uses the mutex, the condition and the flag, so it must have ended before they
        // are destroyed.
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_dismissed = false;
    // Must stay the last member: members are initialised in order of declaration, and the thread
    // uses the others as soon as it starts.
    std::thread m_thread;
};

// With "(" and ")" and a depth of 2 the result is "((x))". An empty close leaves the elements
// unclosed.
QString nested(const QString &open, const QString &close, int depth)
{
    return open.repeated(depth) + QStringLiteral("x") + close.repeated(depth);
}

QString nestedTables(int depth)
{
    return nested(QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"), depth);
}

// Frames that are not tables are walked through but add nothing: a root frame holding a table that
// holds a table gives 2.
int tableDepth(QTextFrame *frame)
{
    int deepest = 0;
    for (QTextFrame *child : frame->childFrames())
        deepest = qMax(deepest, tableDepth(child));
    return deepest + (qobject_cast<QTextTable *>(frame) ? 1 : 0);
}

QString plainText(const QString &html)
{
    // The unbounded reading that rows take their expected words from.
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

// With no-break spaces kept as they are.
QString rawText(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toRawText();
}

// The body as the pane's document holds it once the bounds are applied.
QString limitedHtml(const QString &html)
{
    // Written back as HTML, so that a comparison covers structure and formats and not just text.
    MailBodyDocument document;
    limitBody(document, html);
    return document.toHtml();
}

QString limitedText(const QString &html)
{
    MailBodyDocument document;
    // The raw text keeps the break characters and no-break spaces that the grapheme walk has to
    // see.
    limitBody(document, html);
    return document.toRawText();
}

QString plainHtml(const QString &html)
{
    // Uses the same document class as limitedHtml, so the call to limitBody is the only difference
    // between the two.
    MailBodyDocument document;
    document.setHtml(html);
    return document.toHtml();
}

QStringList wordsOf(QString text)
{
    // Break characters go first, so a long word that was given break points still counts as the
    // same single word.
    return text.remove(breakHere).split(QRegularExpression(QStringLiteral("\\s+")),
                                        Qt::SkipEmptyParts);
}

// Takes a full code point because a mark beyond U+FFFF, such as U+1D165, does not fit into one
// QChar.
bool isMark(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing;
}

// Blanks, breaks, and the marks where a table's frame begins or ends.
bool endsRun(QStringView grapheme)
{
    const QChar c = grapheme.front();
    // isSpace also holds for the no-break space, which offers a line no place to wrap and so has
    // to count as part of the run.
    return c == breakHere || (c.isSpace() && c != QChar::Nbsp) || c.isNonCharacter();
}

// The longest run that needs no break; one more character puts it past the bound.
const QString run(kMaxUnbrokenRun, QLatin1Char('a'));

} // namespace

class TestMailBodyLimits : public QObject
{
    Q_OBJECT

private slots:
    void boundsHoldOnQtsReading_data();
    void boundsHoldOnQtsReading();
    void breakPointsKeepCharactersWhole_data();
    void breakPointsKeepCharactersWhole();
    void ordinaryMailPassesAsItCame_data();
    void ordinaryMailPassesAsItCame();
};

void TestMailBodyLimits::boundsHoldOnQtsReading_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("tables"); // the depth of tables the pane shows
    // Words that must appear in the pane. Others may appear too, as the check goes one way only.
    QTest::addColumn<QStringList>("words");

    // The words are those of a plain document, except where that takes minutes to read.
    const auto row = [](const QString &name, const QString &html, int tables) {
        QTest::newRow(qPrintable(name)) << html << tables << wordsOf(plainText(html));
    };
    const auto huge = [](const char *name, const QString &html, int tables,
                         const QStringList &words) {
        QTest::newRow(name) << html << tables << words;
    };

    // Twenty must not be less than kMaxTableNesting, or the rows built on it could not reach the
    // depth they expect.
    const QString twenty = nestedTables(20);
    const QString tableEnd = QStringLiteral("</td></tr></table>");
    // In these three rows a reader with other quoting rules than Qt's could take the tables for
    // part of an attribute value and leave them unbounded.
    row("stray quote in an attribute before the tables", "<b x'>" + twenty, kMaxTableNesting);
    row("quoted '>' before the tables", "<b title=\"a>b\">" + twenty, kMaxTableNesting);
    row("unterminated quote after a doubled '='", "<b x==\"q>" + twenty, kMaxTableNesting);
    // A blank or line break after the opening bracket does not stop Qt from seeing a tag, so these
    // tables count towards the depth as well.
    row("blank after '<'", nested(QStringLiteral("< table>< tr>< td>"), tableEnd, 20),
        kMaxTableNesting);
    row("line break after '<', upper case",
        nested(QStringLiteral("<\nTABLE><\nTR><\nTD>"), QString(), 20), kMaxTableNesting);
    // Each repeat opens a table inside the element and then closes the element. The tables stay
    // open all the same, so treating that end tag as closing them would count too few levels.
    for (const char *element : {"r", "div", "span", "p"}) {
        const QString cell = QStringLiteral("<%1><td><table><tr></%1>").arg(QLatin1String(element));
        row(QStringLiteral("end tag of a %1 the cell was moved out of").arg(QLatin1String(element)),
            "<table><tr>" + cell.repeated(20) + "x", kMaxTableNesting);
    }
    // Twenty table tags, yet a depth of 1 is expected: the count must follow what Qt builds, not
    // the number of tags.
    row("cells without rows or end tags", QStringLiteral("<table><td>").repeated(20) + "x", 1);
    // This row and the next mark the edge: both end at the bound, the first unchanged and the
    // second with one level taken away.
    row("tables at the bound", nestedTables(kMaxTableNesting), kMaxTableNesting);
    row("tables one too deep", nestedTables(kMaxTableNesting + 1), kMaxTableNesting);
    // One end tag meets more open tables than the bound allows, and the text behind it must still
    // be shown.
    row("text after a table too deep",
        QStringLiteral("<table><tr><td>").repeated(kMaxTableNesting + 1) + "in</table>after",
        kMaxTableNesting);
    row("shallow tables keep their depth", nestedTables(3), 3);
    huge("100,000 nested blank-led divs",
         nested(QStringLiteral("< div>"), QStringLiteral("</div>"), 100000), 0, {"x"});
    huge("100,000 nested tables with stray quotes",
         nested(QStringLiteral("<table x'><tr><td>"), tableEnd, 100000), kMaxTableNesting,
         {"x"});
    // Qt shows nothing after titles nested in titles.
    huge("100,000 nested titles",
         nested(QStringLiteral("<title>"), QStringLiteral("</title>"), 100000) + " after", 0, {});
    // Only y is required. x is not listed, so the row leaves open whether it appears.
    huge("100,000 cells moved out of their element",
         "<table><tr>" + QStringLiteral("<r><td><table><tr></r>").repeated(100000) + "x<td>y",
         kMaxTableNesting, {"y"});

    // Text that a plain document shows.
    row("row end before the table end", "<tr></table>w", 0);
    row("'<' before an end tag", "<</d>r", 0);
    // Tags inside a style sheet are plain text. If they counted as open elements, the visible text
    // after them would seem too deep.
    row("deep markup in a style sheet",
        "<style>" + QStringLiteral("<b>").repeated(kMaxElementNesting) + "</style>visible", 0);
    row("deeper markup in a style sheet",
        "<style>" + QStringLiteral("<div>").repeated(3 * kMaxElementNesting) + "</style>after", 0);
    row("stray end tags", "a</div></table>b", 0);
    row("'<' in text", "1 < 2 and 3 <= 4 > 0 yes", 0);
    // Going past the element bound may drop levels but not text: both x and y are looked for.
    row("unclosed tags beyond the bound, then text",
        QStringLiteral("<font>").repeated(3 * kMaxElementNesting) + "x</font> y", 0);
}

// Each body is shown in a real pane and laid out. The bound is far above what the body
// takes, also in a sanitizer build; the benchmark gives the release figures.
void TestMailBodyLimits::boundsHoldOnQtsReading()
{
    QFETCH(QString, html);
    QFETCH(int, tables);
    QFETCH(QStringList, words);

    ReaderView view;
    view.resize(700, 500);
    view.show();
    // The pane has to be on screen, at its real width, before layout and painting are timed.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *body = view.findChild<QTextBrowser *>();
    QVERIFY(body);

    MailItem item;
    item.setBodyHtml(html);
    QElapsedTimer timer;
    {
        // Two limits apply. Past 120 seconds the watchdog ends the process; a body that finishes
        // sooner is judged against 5 seconds below. The inner block ends the watch, also when the
        // comparison in it fails and returns.
        Watchdog watchdog(std::chrono::seconds(120), QTest::currentDataTag());
        timer.start();
        view.setMailItem(&item);
        QCOMPARE(tableDepth(body->document()->rootFrame()), tables);
        // Asking for the size forces the layout of the whole document, beyond the part in view.
        body->document()->size();
        // Rendering the viewport brings painting into the measured time.
        body->viewport()->grab();
    }
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed()) + " ms"));

    const QSet<QString> shown = [&] {
        const QStringList words = wordsOf(body->toPlainText());
        return QSet<QString>(words.begin(), words.end());
    }();
    // A missing word is cut to 80 characters to keep the failure message readable.
    for (const QString &word : words)
        QVERIFY2(shown.contains(word), qPrintable("missing: " + word.left(80)));
}

void TestMailBodyLimits::breakPointsKeepCharactersWhole_data()
{
    QTest::addColumn<QString>("html");

    QTest::newRow("one past the bound") << run + "a";
    QTest::newRow("three times the bound") << run.repeated(3);
    // The count has to carry on across inline tags. One that restarted at a tag would put the
    // break too late.
    QTest::newRow("run across inline tags")
        << run.left(100) + "<b>" + run.left(100) + "</b>x" + run;
    // Each entity shows one character. The first ampersand is the last one within the bound, so
    // the break belongs between the two entities and not inside the source text of either.
    QTest::newRow("entity") << run.left(kMaxUnbrokenRun - 1) + "&amp;&amp;" + run;
    QTest::newRow("entity with a sign") << run.left(kMaxUnbrokenRun - 1) + "&#+65;" + run;
    // The three emoji fill the run exactly to kMaxUnbrokenRun. Counted in UTF-16 units they would
    // overshoot by three.
    QTest::newRow("entity past the bound")
        << run.left(kMaxUnbrokenRun - 3) + "&#x1F600;&#x1F600;&#x1F600;" + run;
    // The emoji is the last character within the bound but takes two UTF-16 units, so cutting
    // after kMaxUnbrokenRun units would split the pair.
    QTest::newRow("surrogate pair")
        << run.left(kMaxUnbrokenRun - 1) + QStringLiteral("\U0001F600") + run;
    // The accent joins the last "a" of the run, so the break has to wait until after it and stand
    // before the "b".
    QTest::newRow("mark") << run + QStringLiteral("\u0301b") + run;
    QTest::newRow("mark as an entity") << run + "&#x301;b" + run;
    QTest::newRow("mark beyond U+FFFF") << run + QStringLiteral("\U0001D165b") + run;
    // 119141 is U+1D165 in decimal, the same mark as in the row above.
    QTest::newRow("mark beyond U+FFFF as an entity") << run + "&#119141;b" + run;
    // Base and tone form one grapheme of four UTF-16 units, with no room for a break between them.
    QTest::newRow("emoji with a skin tone") << run + QStringLiteral("\U0001F44D\U0001F3FD") + run;
    QTest::newRow("no-break space does not end a run") << run + "&nbsp;b" + run;
    QTest::newRow("in a table cell")
        << "<table><tr><td>" + run.repeated(2) + "&#x301;</td></tr></table>";
    QTest::newRow("preformatted") << "<pre>" + run.repeated(2) + "&#x301;b</pre>";
}

// The text is the one a plain document shows, less nothing and plus break opportunities
// that stand only between whole characters, one per kMaxUnbrokenRun of them.
void TestMailBodyLimits::breakPointsKeepCharactersWhole()
{
    QFETCH(QString, html);

    const QString limited = limitedText(html);
    // None of the inputs holds a zero width space of its own, so removing them all must give back
    // the unbounded text exactly.
    QCOMPARE(QString(limited).remove(breakHere), rawText(html));

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, limited);
    int graphemes = 0;
    int breaks = 0;
    int needed = 0;
    qsizetype start = 0;
    // toNextBoundary returns -1 after the last boundary, which ends the loop; start and next
    // enclose one grapheme at a time. For kMaxUnbrokenRun + 1 letters the count reaches the bound,
    // a break resets it to 0, and it ends at 1.
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        const QStringView grapheme = QStringView(limited).mid(start, next - start);
        if (grapheme == breakHere) {
            ++breaks;
            // A zero width space is a grapheme of its own even before a mark, so the finder alone
            // would not show a mark cut off from its base. Two units are enough to hold a
            // surrogate pair.
            const QList<uint> after = QStringView(limited).mid(next, 2).toUcs4();
            QVERIFY2(after.isEmpty() || !isMark(after.front()), "break before a mark");
            // A break is allowed only when the run before it is exactly full, neither earlier nor
            // later.
            QCOMPARE(graphemes, kMaxUnbrokenRun);
        }
        // The break character ends a run too, so this also resets the count after a break. needed
        // counts the runs that were left longer than the bound.
        if (endsRun(grapheme)) {
            needed += graphemes > kMaxUnbrokenRun ? 1 : 0;
            graphemes = 0;
        } else {
            ++graphemes;
        }
        start = next;
    }
    for (qsizetype i = 0; i < limited.size(); ++i) {
        if (limited.at(i) == breakHere)
            QVERIFY2(i == 0 || !limited.at(i - 1).isHighSurrogate(), "break inside a pair");
    }
    // The last run may end with the text and meet no terminator, so it is judged here.
    QCOMPARE(needed + (graphemes > kMaxUnbrokenRun ? 1 : 0), 0);
    // Each case has a run past the bound, so finding no break at all would mean that limitBody did
    // nothing.
    QVERIFY(breaks > 0);
}

void TestMailBodyLimits::ordinaryMailPassesAsItCame_data()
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
    QTest::newRow("tables nested to the bound") << nestedTables(kMaxTableNesting);
    // Exactly at the element bound, where nothing may be taken away yet.
    QTest::newRow("quotes nested to the bound")
        << nested(QStringLiteral("<blockquote>"), QStringLiteral("</blockquote>"),
                  kMaxElementNesting);
    QTest::newRow("run at the bound") << run;
    // The blank ends the first run, so two words of full length side by side need no break.
    QTest::newRow("long words between blanks") << run + " " + QString(kMaxUnbrokenRun, 'b');
    // The long address is style text that is not shown, so it is no run to be broken.
    QTest::newRow("long style sheet")
        << "<style>p{background:url(" + QString(3 * kMaxUnbrokenRun, 'c') + ")}</style>";
    // A new row or cell implicitly ends the one before, so a hundred of them are siblings and not
    // a hundred levels. The same goes for the paragraphs and list items in the next case.
    QTest::newRow("rows and cells without end tags")
        << "<table>" + QStringLiteral("<tr><td>a<td>b").repeated(100) + "</table>";
    QTest::newRow("paragraphs and items without end tags")
        << QStringLiteral("<p>line").repeated(100) + "<ul>"
               + QStringLiteral("<li>item").repeated(100) + "</ul>";
    // An image has no end tag, so counting each as an open element would pile up depth that is not
    // there.
    QTest::newRow("many images")
        << QStringLiteral("<img src=\"cid:a\"> ").repeated(100) + "<b>end</b>";
}

void TestMailBodyLimits::ordinaryMailPassesAsItCame()
{
    QFETCH(QString, html);
    // Both sides are Qt's own output, so differences between the source and how Qt writes HTML do
    // not matter, while an added break or a dropped element does.
    QCOMPARE(limitedHtml(html), plainHtml(html));
}

QTEST_MAIN(TestMailBodyLimits)
#include "tst_mailbodylimits.moc"
