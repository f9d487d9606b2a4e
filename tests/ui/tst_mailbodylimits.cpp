/*
 * Checks that the bounds put on a mail body's HTML keep its layout quick without losing or
 * altering what the reader sees. The tests build an HTML string, read it once into a plain
 * document as the reference and once through the bounds, then compare words, links, table depth or
 * whole HTML. The bounded side is either a real pane shown on screen, where a watchdog thread
 * guards layout and painting, or a bare document filled by limitBody. Expected figures are mostly
 * written with the bound constants, so the rows move along when a bound changes.
 */
#include "core/mailitem.h"
#include "ui/mailbodybrowser.h"
#include "ui/mailbodydocument.h"
#include "ui/mailbodylimits.h"
#include "ui/readerview.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Zero width space: it takes no room but lets a line wrap. The tests count and remove this
// character to tell inserted breaks from the body's own text.
const QChar breakHere(0x200B);

// Ends the process once the deadline has passed: a body that freezes the layout for
// minutes fails the test instead of hanging it.
class Watchdog
{
public:
    // The thread starts in the initialiser list and uses the mutex, the condition and the flag at
    // once, so those members have to be initialised before it.
    Watchdog(std::chrono::seconds deadline, QByteArray what)
        : m_thread([this, deadline, what = std::move(what)] {
              // The predicate makes the wait immune to spurious wake-ups and to a dismissal that
              // comes before the wait starts. wait_for returns the predicate's value, so false
              // here means the time ran out undismissed.
              std::unique_lock lock(m_mutex);
              if (!m_condition.wait_for(lock, deadline, [this] { return m_dismissed; })) {
                  std::fprintf(stderr, "FAIL! still laying out after %lld s: %s\n",
                               static_cast<long long>(deadline.count()), what.constData());
                  // The test's own thread is stuck inside the layout and cannot return to report a
                  // failure, so the whole process has to go.
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            // The flag changes under the lock so that the waiting thread cannot test it, miss the
            // notification and then sleep until the deadline.
            std::lock_guard lock(m_mutex);
            m_dismissed = true;
        }
        m_condition.notify_all();
        // Destroying a std::thread that is still joinable terminates the program, so the join is
        // required. It returns soon, because the flag is already set.
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_dismissed = false;
    // Has to stay the last member: members are initialised in declaration order, and the thread
    // uses the three above as soon as it runs.
    std::thread m_thread;
};

// Depth 2 with a div gives two opening tags, one x and two closing tags. An empty close leaves all
// elements open. Some callers replace the x with other content, which works only while the tags
// themselves hold no letter x.
QString nested(const QString &open, const QString &close, int depth)
{
    return open.repeated(depth) + QStringLiteral("x") + close.repeated(depth);
}

QString nestedTables(int depth)
{
    return nested(QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"), depth);
}

// Depth is the longest chain of tables, not their number: three tables inside each other give 3,
// three side by side give 1. The root frame is no table and adds 0.
int tableDepth(QTextFrame *frame)
{
    int deepest = 0;
    for (QTextFrame *child : frame->childFrames())
        deepest = qMax(deepest, tableDepth(child));
    return deepest + (qobject_cast<QTextTable *>(frame) ? 1 : 0);
}

// The body in a plain document, as Qt reads it.
std::unique_ptr<QTextDocument> parsed(const QString &html)
{
    auto document = std::make_unique<QTextDocument>();
    document->setHtml(html);
    return document;
}

QString plainText(const QString &html)
{
    return parsed(html)->toPlainText();
}

// With no-break spaces kept as they are.
QString rawText(const QString &html)
{
    return parsed(html)->toRawText();
}

// The body as the pane's document holds it once the bounds are applied.
QString limitedHtml(const QString &html)
{
    // Uses the same document class as plainHtml, so any difference between the two results comes
    // from limitBody alone.
    MailBodyDocument document;
    limitBody(document, html);
    return document.toHtml();
}

QString limitedText(const QString &html)
{
    MailBodyDocument document;
    limitBody(document, html);
    return document.toRawText();
}

QString plainHtml(const QString &html)
{
    MailBodyDocument document;
    document.setHtml(html);
    return document.toHtml();
}

// Removing the breaks first joins the two halves of a broken run into one word again, so bounded
// and plain text give equal lists. The text is taken by value because remove changes it in place.
QStringList wordsOf(QString text)
{
    return text.remove(breakHere).split(QRegularExpression(QStringLiteral("\\s+")),
                                        Qt::SkipEmptyParts);
}

// Takes a full code point rather than a QChar, because some marks lie beyond U+FFFF and their
// single surrogates have another category.
bool isMark(char32_t c)
{
    const auto category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing;
}

// Blanks, breaks, and the marks where a table's frame begins or ends.
bool endsRun(QStringView grapheme)
{
    // The first code unit decides for the whole grapheme, so the view must not be empty. The
    // no-break space counts as a space for Qt but allows no line break, hence its exception.
    const QChar c = grapheme.front();
    return c == breakHere || (c.isSpace() && c != QChar::Nbsp) || c.isNonCharacter();
}

// The longest run that needs no break. One more character, as in run + "a", makes the first one
// necessary.
const QString run(kMaxUnbrokenRun, QLatin1Char('a'));

// A real pane, shown on screen; each body is laid out and painted under a watchdog, which
// only ends a run that hangs: how fast a body shows is measured in the benchmark.
class Pane
{
public:
    Pane()
    {
        view.resize(700, 500);
        view.show();
    }

    bool exposed() { return QTest::qWaitForWindowExposed(&view); }

    // Returns the pane's browser, which belongs to the view and is gone once the Pane is
    // destroyed.
    MailBodyBrowser *show(const QString &html)
    {
        auto *body = view.findChild<MailBodyBrowser *>();
        MailItem item;
        item.setBodyHtml(html);
        // Created before the body is set, so that parsing, layout and painting all fall under the
        // one deadline. The destructor dismisses it on return.
        Watchdog watchdog(std::chrono::seconds(120), QTest::currentDataTag());
        view.setMailItem(&item);
        // Qt lays a document out lazily. Asking for its size forces the layout of the whole body,
        // not just of the part in view.
        body->document()->size();
        // Paints the viewport into a pixmap right away, while the watchdog still runs, instead of
        // waiting for a paint event.
        body->viewport()->grab();
        return body;
    }

private:
    ReaderView view;
};

// What a reader takes from a document: its paragraphs, its links with their texts, and
// the runs of bold text.
struct Reading
{
    QStringList blocks;
    QStringList anchors;
    QStringList bold;
};

// Walks the fragments and gathers text until the link or the weight changes, since one link may be
// split into several fragments by other formatting. A link to example.org/offer around "the offer"
// yields one entry: the address, an arrow and the text. Both gatherings end with the block, so a
// link over two paragraphs gives two entries.
Reading readingOf(const QTextDocument &document)
{
    Reading reading;
    QString anchor;
    QString anchorText;
    QString boldText;
    const auto endAnchor = [&] {
        if (!anchorText.isEmpty())
            reading.anchors << anchor + QStringLiteral(" -> ") + anchorText;
        anchorText.clear();
    };
    const auto endBold = [&] {
        if (!boldText.isEmpty())
            reading.bold << boldText;
        boldText.clear();
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        reading.blocks << block.text();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            const QString href = format.isAnchor() ? format.anchorHref() : QString();
            // The old link has to be closed before anchor takes the new address, because endAnchor
            // writes the entry with the address still stored there.
            if (href != anchor)
                endAnchor();
            anchor = href;
            if (!href.isEmpty())
                anchorText += it.fragment().text();
            if (format.fontWeight() > QFont::Normal)
                boldText += it.fragment().text();
            else
                endBold();
        }
        endAnchor();
        endBold();
    }
    return reading;
}

// Counts the given frame too when it is a table, so the outermost table has depth 1 and a block in
// its cell also gets 1.
int tablesAround(QTextFrame *frame)
{
    int depth = 0;
    for (QTextFrame *f = frame; f; f = f->parentFrame())
        depth += qobject_cast<QTextTable *>(f) ? 1 : 0;
    return depth;
}

// The layout lays each table's cells out once to measure them and once more to place
// them, so what a cell holds costs twice as much with each table around it. Tables
// nested deeper than `depth` count as their text at that depth.
qint64 layoutCost(const QTextDocument &document, int depth)
{
    qint64 cost = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const int tables = qMin(tablesAround(QTextCursor(block).currentFrame()), depth);
        // The shift is the doubling per table: a five-letter paragraph inside two tables costs (6
        // + kLayoutCostOfABlock) * 4, as block.length() includes the paragraph separator. Text
        // outside tables is laid out without this doubling and is left out of the sum.
        if (tables > 0)
            cost += qint64(block.length() + kLayoutCostOfABlock) << tables;
    }
    // A work list instead of recursion visits all frames. Their order does not matter for a sum.
    QList<QTextFrame *> frames{document.rootFrame()};
    while (!frames.isEmpty()) {
        QTextFrame *frame = frames.takeLast();
        frames += frame->childFrames();
        auto *table = qobject_cast<QTextTable *>(frame);
        const int tables = tablesAround(frame);
        // A table below the given depth adds no cells, since it counts as flattened there. Its
        // text was already added above at the capped depth.
        if (table && tables <= depth)
            cost += qint64(table->rows()) * table->columns() * kLayoutCostOfACell << tables;
    }
    return cost;
}

// The text of the document's links, selected.
QTextCursor linkIn(QTextDocument *document)
{
    // The selection runs from the start of the first link fragment to the end of the last, so text
    // between two links would be selected as well. Rows that use it hold one link at most. Without
    // a link the cursor comes back with no selection.
    QTextCursor link(document);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (!it.fragment().charFormat().isAnchor())
                continue;
            if (!link.hasSelection())
                link.setPosition(it.fragment().position());
            link.setPosition(it.fragment().position() + it.fragment().length(),
                             QTextCursor::KeepAnchor);
        }
    }
    return link;
}

} // namespace

// Qt Test runs the private slots as tests. A slot with the suffix _data runs before its namesake
// and fills the table whose columns QFETCH reads by name, so names and types have to agree in
// both.
class TestMailBodyLimits : public QObject
{
    Q_OBJECT

private slots:
    void shownAsQtShowsIt_data();
    void shownAsQtShowsIt();
    void boundsHoldOnQtsReading_data();
    void boundsHoldOnQtsReading();
    void deepTablesKeptWithinTheLayoutBudget_data();
    void deepTablesKeptWithinTheLayoutBudget();
    void copiesCarryNoInsertedBreaks_data();
    void copiesCarryNoInsertedBreaks();
    void breakPointsKeepCharactersWhole_data();
    void breakPointsKeepCharactersWhole();
    void ordinaryMailPassesAsItCame_data();
    void ordinaryMailPassesAsItCame();
};

// The block texts are compared with break characters included, so a row must stay within every
// bound: a run longer than kMaxUnbrokenRun would gain a break and fail. Many rows end in the same
// link and bold text, which shows that what follows the unusual markup survives.
void TestMailBodyLimits::shownAsQtShowsIt_data()
{
    QTest::addColumn<QString>("html");

    const QString linkAndBold = QStringLiteral(
        "<p>see <a href=\"https://example.org/offer\">the offer</a> and <b>act now</b></p>");
    // An element of this kind has no content and no end tag. A count that took each one as an open
    // level would wrongly arrive at 70; the next two rows do the same with link and col.
    QTest::newRow("break opportunities in a block")
        << "<div>" + QStringLiteral("w<wbr>").repeated(70) + "</div>" + linkAndBold;
    QTest::newRow("style sheet links in the head")
        << "<html><head>" + QStringLiteral("<link rel=\"stylesheet\" href=\"s.css\">").repeated(70)
               + "</head><body><style>p { color: red }</style>" + linkAndBold + "</body></html>";
    QTest::newRow("column group")
        << "<table><colgroup>" + QStringLiteral("<col width=\"20\">").repeated(70)
               + "</colgroup><tr><td>cell " + linkAndBold + "</td><td><b>bold</b></td></tr></table>";
    QString fonts;
    for (int i = 0; i < 40; ++i)
        fonts += QStringLiteral("<p><font color=red>para%1").arg(i);
    QTest::newRow("unclosed fonts in paragraphs") << fonts + linkAndBold;
    // Tags inside a style element are plain style text, so these 192 open no levels, and the
    // paragraph after them must appear whole.
    QTest::newRow("blocks in a style sheet")
        << "<style>" + QStringLiteral("<div>").repeated(192)
               + "</style><style>p { margin: 0 }</style>" + linkAndBold;
    QString lines;
    for (int i = 0; i < 200; ++i)
        lines += QStringLiteral("<FONT FACE=\"Arial\" SIZE=2>line %1<BR>").arg(i);
    QTest::newRow("a font for every line, never closed") << lines + linkAndBold;

    QString thread;
    // Each round leaves a div, a blockquote and an inner div open, so 40 rounds nest 120 elements.
    // The line after the loop closes them in the reverse order.
    for (int i = 0; i < 40; ++i) {
        thread += QStringLiteral(
                      "<div class=\"gmail_quote\"><div dir=\"ltr\">On Monday, Ann %1 wrote:</div>"
                      "<blockquote style=\"margin:0 0 0 .8ex\"><div dir=\"ltr\">Reply %1 with "
                      "<b>news %1</b> and <a href=\"https://example.org/%1\">page %1</a>")
                      .arg(i);
    }
    thread += QStringLiteral("</div></blockquote></div>").repeated(40);
    QTest::newRow("reply thread quoted 40 deep") << thread;

    QString items;
    for (int i = 0; i < 30; ++i) {
        items += QStringLiteral(
                     "<tr><td class=\"item\"><table width=\"100%\"><tr><td><a href=\"https://shop."
                     "example/item/%1\"><img src=\"cid:item%1\" alt=\"Item %1\"></a></td><td><b>Item "
                     "%1</b><br>Only today: %1 euros. <a href=\"https://shop.example/buy/%1\">Buy"
                     "</a></td></tr></table></td></tr>")
                     .arg(i);
    }
    // Each item is a table inside three layout tables, four deep in all, with 30 of them side by
    // side. Depth and layout cost together must still leave it untouched.
    QTest::newRow("newsletter")
        << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Offers</title><style>"
           ".item { padding: 4px } a { color: #0645ad } @media (max-width: 600px) { td { "
           "display: block } }</style></head><body><div style=\"display:none\">Preview text"
           "</div><table width=\"100%\"><tr><td align=\"center\"><table width=\"600\"><tr><td>"
           "<table>"
        + items
        + "</table></td></tr></table></td></tr></table><p>Unsubscribe <a href=\"https://shop."
          "example/unsub\">here</a></p></body></html>";

    QString word;
    for (int i = 0; i < 30; ++i) {
        word += QStringLiteral(
                    "<p class=MsoNormal><span style='font-size:11.0pt;font-family:\"Calibri\"'>"
                    "Paragraph %1 of <b>the report</b><o:p></o:p></span></p>")
                    .arg(i);
    }
    QTest::newRow("office message")
        << "<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"><head><meta name=Generator "
           "content=\"Microsoft Word 15\"><!--[if gte mso 9]><xml><o:shapedefaults/></xml>"
           "<![endif]--><style><!-- p.MsoNormal { margin: 0cm } --></style></head><body lang=EN-US>"
           "<div class=WordSection1>"
        + word + "</div></body></html>";
    QTest::newRow("paragraphs and a list")
        << "<p>Hello,</p><p>the <b>agenda</b>:</p><ul><li>one<li>two<li><a href=\"mailto:a@b.example"
           "\">write</a></ul><p>Regards</p>";
}

// Within the bounds nothing is left out: the pane reads as a plain document of the body.
void TestMailBodyLimits::shownAsQtShowsIt()
{
    QFETCH(QString, html);

    Pane pane;
    QVERIFY(pane.exposed());
    const QTextDocument *shown = pane.show(html)->document();
    const auto plain = parsed(html);

    // Compared as lists, so order and repeats count too.
    const Reading expected = readingOf(*plain);
    const Reading actual = readingOf(*shown);
    QCOMPARE(actual.blocks, expected.blocks);
    QCOMPARE(actual.anchors, expected.anchors);
    QCOMPARE(actual.bold, expected.bold);
    // The readings hold only text and formats, so a flattened table could slip through them. The
    // depth is therefore compared on its own.
    QCOMPARE(tableDepth(shown->rootFrame()), tableDepth(plain->rootFrame()));
}

// A depth of -1 means that the depth is not checked. An empty word list leaves only the depth and
// the finishing in time to be tested.
void TestMailBodyLimits::boundsHoldOnQtsReading_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("tables"); // the depth of tables the pane shows
    QTest::addColumn<QStringList>("words");

    // The words are those of a plain document, except where that takes minutes to read.
    const auto row = [](const QString &name, const QString &html, int tables) {
        // The reference document is read here, while the table is being filled and no watchdog is
        // running, so a body that Qt reads slowly belongs in huge.
        QTest::newRow(qPrintable(name)) << html << tables << wordsOf(plainText(html));
    };
    const auto huge = [](const char *name, const QString &html, int tables,
                         const QStringList &words) {
        QTest::newRow(name) << html << tables << words;
    };

    const QString twenty = nestedTables(20);
    const QString tableEnd = QStringLiteral("</td></tr></table>");
    // A scan that took the quote as the start of a value would run on past the '>' and miss the
    // twenty tables behind it.
    row("stray quote in an attribute before the tables", "<b x'>" + twenty, kMaxTableNesting);
    row("quoted '>' before the tables", "<b title=\"a>b\">" + twenty, kMaxTableNesting);
    row("unterminated quote after a doubled '='", "<b x==\"q>" + twenty, kMaxTableNesting);
    // Qt reads a tag even with a blank after the '<', so a scan that took this for text would let
    // all twenty tables through.
    row("blank after '<'", nested(QStringLiteral("< table>< tr>< td>"), tableEnd, 20),
        kMaxTableNesting);
    row("line break after '<', upper case",
        nested(QStringLiteral("<\nTABLE><\nTR><\nTD>"), QString(), 20), kMaxTableNesting);
    // The end tag arrives when another table and row are already open inside. It must not be
    // counted as closing them, or the depth would be underestimated at each repetition.
    for (const char *element : {"r", "div", "span", "p"}) {
        const QString cell = QStringLiteral("<%1><td><table><tr></%1>").arg(QLatin1String(element));
        row(QStringLiteral("end tag of a %1 the cell was moved out of").arg(QLatin1String(element)),
            "<table><tr>" + cell.repeated(20) + "x", kMaxTableNesting);
    }
    row("cells without rows or end tags", QStringLiteral("<table><td>").repeated(20) + "x", 1);
    // This row and the next one mark the edge: at the bound all tables stay, and with one more the
    // depth is still the bound.
    row("tables at the bound", nestedTables(kMaxTableNesting), kMaxTableNesting);
    row("tables one too deep", nestedTables(kMaxTableNesting + 1), kMaxTableNesting);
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
    huge("100,000 cells moved out of their element",
         "<table><tr>" + QStringLiteral("<r><td><table><tr></r>").repeated(100000) + "x<td>y",
         kMaxTableNesting, {"y"});

    // Text that a plain document shows.
    row("row end before the table end", "<tr></table>w", 0);
    row("'<' before an end tag", "<</d>r", 0);
    row("deep markup in a style sheet",
        "<style>" + QStringLiteral("<b>").repeated(kMaxElementNesting) + "</style>visible", 0);
    row("deeper markup in a style sheet",
        "<style>" + QStringLiteral("<div>").repeated(3 * kMaxElementNesting) + "</style>after", 0);
    row("stray end tags", "a</div></table>b", 0);
    row("'<' in text", "1 < 2 and 3 <= 4 > 0 yes", 0);
    row("unclosed tags beyond the bound, then text",
        QStringLiteral("<font>").repeated(3 * kMaxElementNesting) + "x</font> y", 0);

    // Beyond the bound tags are left out, and only tags: every word stays whole.
    const QString deep = QStringLiteral("<span>").repeated(kMaxElementNesting);
    // The quote after the nameless '=' opens no value here. A reading that searched for its
    // partner would swallow all the words behind the tag.
    row("tag that ends at its first '>', beyond the bound",
        QStringLiteral("<b>").repeated(kMaxElementNesting) + "<i =\">words after the tag</i> and more",
        0);
    row("row outside any table, just below the bound",
        QStringLiteral("<span>").repeated(kMaxElementNesting - 1)
            + "before <tr>after the row<td>in a cell</td></tr> behind",
        -1);
    row("cell in a style sheet beyond the bound",
        "<table><tr><td>first cell" + deep + "<style>p { margin: 0 }<td>second cell words", 1);
    row("style sheet beyond the bound", deep + "<style>p { color: red }</style>after it", 0);
    row("stray cell in a style sheet beyond the bound",
        deep + "before <style>p { margin: 0 }<td>cell words</td></style> after", -1);
    row("hidden elements that end at a cell beyond the bound",
        "<table><tr><td>first" + deep + "<title><i =\"><td>second</span> third", -1);
    row("lists without items beyond the bound",
        deep + "one<ul><b>two</b></ul> and <ul>three</ul>four<ol><li>five</ol>", 0);
    row("self-closed tags beyond the bound",
        deep + "one<div/>two<p/>three<b/>four<td/>five<img src=\"cid:x\"/>six", -1);
    // The table left out here is empty but still separates the words. Dropping its tags without a
    // trace would give "onetwo", and both expected words would be missing.
    row("empty table one too deep between two words",
        nested(QStringLiteral("<table><tr><td>"), tableEnd, kMaxTableNesting)
            .replace(QStringLiteral("x"),
                     QStringLiteral("one<table><tr><td></td></tr></table>two")),
        kMaxTableNesting);
    row("break opportunities beyond the bound", deep + "w<wbr>w and <b>more<wbr>words</b>", 0);
    // The same rule for other blocks: when their tags are left out, something must still part the
    // text, or "one", "two" and "three" would merge into a single word.
    row("blocks beyond the bound",
        QStringLiteral("<div>").repeated(kMaxElementNesting + 5)
            + "one<div>two</div>three<p>four<li>five</li><table><tr><td>six</td><td>seven</td>"
              "</tr></table>eight<blockquote>nine</blockquote>ten",
        0);
    // The spans use up the element bound, so even three shallow tables are left out and the
    // expected depth is 0, while their text remains.
    row("tables beyond the bound", deep + "before" + nestedTables(3) + "after", 0);
    huge("100,000 nested break opportunities",
         "<div>" + QStringLiteral("w<wbr>").repeated(100000) + "<p>end <b>bold</b>", 0,
         {QString(100000, QLatin1Char('w')), "end", "bold"});
    huge("100,000 unclosed options",
         "<select>" + QStringLiteral("<option>o").repeated(100000) + "</select> end", 0, {"end"});
    huge("100,000 style sheet links in the head",
         "<head>" + QStringLiteral("<link rel=stylesheet>").repeated(100000) + "</head><p>shown", 0,
         {"shown"});
}

// Each body is shown in a real pane and laid out; the watchdog ends a body that hangs.
void TestMailBodyLimits::boundsHoldOnQtsReading()
{
    QFETCH(QString, html);
    QFETCH(int, tables);
    QFETCH(QStringList, words);

    Pane pane;
    QVERIFY(pane.exposed());
    const MailBodyBrowser *body = pane.show(html);
    if (tables >= 0)
        QCOMPARE(tableDepth(body->document()->rootFrame()), tables);

    // A set makes the lookup quick for long lists. It also means that only presence is tested:
    // order, repeats and additional words go unnoticed here.
    const QSet<QString> shown = [&] {
        const QStringList words = wordsOf(body->toPlainText());
        return QSet<QString>(words.begin(), words.end());
    }();
    // The failure message is cut to 80 characters because one expected word is 100,000 letters
    // long.
    for (const QString &word : words)
        QVERIFY2(shown.contains(word), qPrintable("missing: " + word.left(80)));
}

// The flattened column says whether the budget must cost the body some depth beyond what
// kMaxTableNesting already takes.
void TestMailBodyLimits::deepTablesKeptWithinTheLayoutBudget_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("flattened");

    const QString tableEnd = QStringLiteral("</td></tr></table>");
    // The content takes the place of the single x in the innermost cell, so a content that is
    // itself a table ends up at depth + 1.
    const auto inTables = [&](int depth, const QString &content) {
        return nested(QStringLiteral("<table><tr><td>"), tableEnd, depth)
            .replace(QStringLiteral("x"), content);
    };
    QTest::newRow("text in tables at the depth bound")
        << inTables(kMaxTableNesting, QStringLiteral("word ").repeated(900)) << true;
    // Little text but many cells: each table costs at least (5 + kLayoutCostOfABlock +
    // kLayoutCostOfACell) shifted by kMaxTableNesting, though it shows only four letters. This row
    // fails if only the text is counted.
    QTest::newRow("400 small tables at the depth bound")
        << inTables(kMaxTableNesting - 1,
                    QStringLiteral("<table><tr><td>cell</td></tr></table>").repeated(400))
        << true;
    QTest::newRow("cells of a wide table at the depth bound")
        << inTables(kMaxTableNesting - 1,
                    "<table>" + QStringLiteral("<tr><td>a</td><td>b</td><td>c</td></tr>").repeated(300)
                        + "</table>")
        << true;
    QTest::newRow("little text at the depth bound") << nestedTables(kMaxTableNesting) << false;
    // Tables beside each other add their costs, and only nesting doubles them, so three slim
    // stacks must still fit.
    QTest::newRow("tables beside each other at the depth bound")
        << nestedTables(kMaxTableNesting).repeated(3) << false;
    // About 40,000 characters, but in only two tables, so the factor is 4. Length alone must not
    // flatten a table.
    QTest::newRow("a long letter in a layout table")
        << inTables(2, QStringLiteral("<p>") + QStringLiteral("word ").repeated(8000)) << false;
    QTest::newRow("a newsletter's table layout")
        << inTables(4, "<table>"
                           + QStringLiteral("<tr><td><b>Item</b> today only <a href=\"https://"
                                            "shop.example/\">buy</a></td><td>price</td></tr>")
                                 .repeated(60)
                           + "</table>")
        << false;
}

// The depth tables keep is the deepest whose layout stays within the budget, and no
// shallower: a table that fits is never flattened, and no text is lost either way.
void TestMailBodyLimits::deepTablesKeptWithinTheLayoutBudget()
{
    QFETCH(QString, html);
    QFETCH(bool, flattened);

    Pane pane;
    QVERIFY(pane.exposed());
    const QTextDocument *shown = pane.show(html)->document();
    const auto plain = parsed(html);

    // Levels beyond the nesting bound are gone in any case, so the depth is capped first. What is
    // then still missing was taken by the budget.
    const int plainDepth = qMin(tableDepth(plain->rootFrame()), kMaxTableNesting);
    const int shownDepth = tableDepth(shown->rootFrame());
    QCOMPARE(shownDepth < plainDepth, flattened);
    QVERIFY2(layoutCost(*shown, kMaxTableNesting) <= kLayoutBudget,
             qPrintable(QString::number(layoutCost(*shown, kMaxTableNesting))));
    if (flattened) {
        QVERIFY(shownDepth >= kTableNestingAlwaysKept);
        // Proves that no level was given up needlessly: if the pane shows 4 levels, the body with
        // 5 must already be over the budget.
        QVERIFY(layoutCost(*plain, shownDepth + 1) > kLayoutBudget);
    }
    // Compares whole lists, so a word that is lost, repeated or moved by flattening fails.
    QCOMPARE(wordsOf(shown->toPlainText()), wordsOf(plain->toPlainText()));
}

void TestMailBodyLimits::copiesCarryNoInsertedBreaks_data()
{
    QTest::addColumn<QString>("html");

    // The 320 letters have to be more than kMaxUnbrokenRun, or no break is inserted and the first
    // check of the test fails.
    QTest::newRow("long link text")
        << "<p>Open <a href=\"https://example.org/\">" + QString(320, QLatin1Char('l'))
               + "</a> now</p>";
    QTest::newRow("preformatted") << "<pre>" + run.repeated(2) + "\n" + run.repeated(3) + "</pre>";
    QTest::newRow("table cell") << "<table><tr><td>" + run.repeated(2) + "</td></tr></table>";
    // These are the body's own and are copied as they are.
    QTest::newRow("break opportunities the body holds")
        << run + "&#8203;" + run + "a <a href=\"https://example.org/\">x&#8203;" + run + "y</a>";
}

// What is copied or dragged is the text a plain document of the body holds.
void TestMailBodyLimits::copiesCarryNoInsertedBreaks()
{
    QFETCH(QString, html);

    Pane pane;
    QVERIFY(pane.exposed());
    MailBodyBrowser *body = pane.show(html);
    // Makes sure that the pane did insert breaks. Without this the comparisons below would pass
    // without proving anything.
    QVERIFY(body->toPlainText().count(breakHere) > rawText(html).count(breakHere));

    const auto plain = parsed(html);
    QTextCursor all(plain.get());
    all.select(QTextCursor::Document);
    const QTextDocumentFragment whole(all);

    // A failing check macro returns only from this lambda, not from the test, so the callers ask
    // currentTestFailed() before going on.
    const auto check = [](const QMimeData *data, const QString &text, int breaks) {
        QVERIFY(data);
        QCOMPARE(data->text(), text);
        QCOMPARE(data->html().count(breakHere), breaks);
        // Parsing the HTML again also finds a break written as a character reference, which the
        // count on the source above does not see.
        QTextDocument pasted;
        pasted.setHtml(data->html());
        QCOMPARE(pasted.toPlainText().count(breakHere), breaks);
        QCOMPARE(wordsOf(pasted.toPlainText()), wordsOf(text));
    };

    body->selectAll();
    body->copy();
    check(QGuiApplication::clipboard()->mimeData(), whole.toPlainText(),
          whole.toPlainText().count(breakHere));
    if (QTest::currentTestFailed())
        return;
    // The caller owns the returned data, unlike the clipboard's, hence the unique_ptr.
    const std::unique_ptr<QMimeData> dragged(body->createMimeDataFromSelection());
    check(dragged.get(), whole.toPlainText(), whole.toPlainText().count(breakHere));
    if (QTest::currentTestFailed())
        return;

    // The text of a link, selected by itself.
    const QTextCursor link = linkIn(body->document());
    // Rows without a link have passed all their checks by now.
    if (!link.hasSelection())
        return;
    body->setTextCursor(link);
    body->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QTextDocumentFragment(linkIn(plain.get())).toPlainText());
}

void TestMailBodyLimits::breakPointsKeepCharactersWhole_data()
{
    QTest::addColumn<QString>("html");

    QTest::newRow("one past the bound") << run + "a";
    QTest::newRow("three times the bound") << run.repeated(3);
    QTest::newRow("run across inline tags")
        << run.left(100) + "<b>" + run.left(100) + "</b>x" + run;
    // The first entity is the last character that fits, so the break belongs between the two.
    // Counting source characters instead would place it inside an entity.
    QTest::newRow("entity") << run.left(kMaxUnbrokenRun - 1) + "&amp;&amp;" + run;
    QTest::newRow("entity with a sign") << run.left(kMaxUnbrokenRun - 1) + "&#+65;" + run;
    // Three emoji fill the last three places of the run, so the break comes after the third.
    // Counting each as two UTF-16 units would put it earlier.
    QTest::newRow("entity past the bound")
        << run.left(kMaxUnbrokenRun - 3) + "&#x1F600;&#x1F600;&#x1F600;" + run;
    QTest::newRow("surrogate pair")
        << run.left(kMaxUnbrokenRun - 1) + QStringLiteral("\U0001F600") + run;
    // The accent joins the last letter of the run and adds no character, so the break has to wait
    // until after the accent and stand before the b.
    QTest::newRow("mark") << run + QStringLiteral("\u0301b") + run;
    QTest::newRow("mark as an entity") << run + "&#x301;b" + run;
    QTest::newRow("mark beyond U+FFFF") << run + QStringLiteral("\U0001D165b") + run;
    QTest::newRow("mark beyond U+FFFF as an entity") << run + "&#119141;b" + run;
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
    // Only the bounded side is stripped, so a row whose own body holds a zero width space would
    // fail here.
    QCOMPARE(QString(limited).remove(breakHere), rawText(html));

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, limited);
    int graphemes = 0;
    int breaks = 0;
    int needed = 0;
    qsizetype start = 0;
    // toNextBoundary() returns -1 after the end, which stops the loop. For run + "a" the count
    // reaches kMaxUnbrokenRun, the break is checked and resets it to 0, and the last letter makes
    // it 1.
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
        const QStringView grapheme = QStringView(limited).mid(start, next - start);
        if (grapheme == breakHere) {
            ++breaks;
            // Two code units are enough to decode one character beyond U+FFFF, and only the first
            // decoded character is looked at.
            const QList<uint> after = QStringView(limited).mid(next, 2).toUcs4();
            QVERIFY2(after.isEmpty() || !isMark(after.front()), "break before a mark");
            // Demands an exact position: a break that comes early, late or directly after another
            // one finds a different count and fails.
            QCOMPARE(graphemes, kMaxUnbrokenRun);
        }
        if (endsRun(grapheme)) {
            // Counts runs that went past the bound without a break. The break itself also ends a
            // run, so a correctly broken text adds nothing.
            needed += graphemes > kMaxUnbrokenRun ? 1 : 0;
            graphemes = 0;
        } else {
            ++graphemes;
        }
        start = next;
    }
    // Goes through the code units once more, independently of how the finder groups a surrogate
    // torn from its pair.
    for (qsizetype i = 0; i < limited.size(); ++i) {
        if (limited.at(i) == breakHere)
            QVERIFY2(i == 0 || !limited.at(i - 1).isHighSurrogate(), "break inside a pair");
    }
    // The last run has no blank or break behind it to end it in the loop, so it is judged here.
    QCOMPARE(needed + (graphemes > kMaxUnbrokenRun ? 1 : 0), 0);
    QVERIFY(breaks > 0);
}

// Each row stays at or under every bound, since a single inserted break or omitted tag changes the
// HTML that is compared.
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
    QTest::newRow("quotes nested to the bound")
        << nested(QStringLiteral("<blockquote>"), QStringLiteral("</blockquote>"),
                  kMaxElementNesting);
    QTest::newRow("run at the bound") << run;
    QTest::newRow("long words between blanks") << run + " " + QString(kMaxUnbrokenRun, 'b');
    // Style text is not shown and never has to wrap, so a run three times the bound must get no
    // break there. One would damage the style rule.
    QTest::newRow("long style sheet")
        << "<style>p{background:url(" + QString(3 * kMaxUnbrokenRun, 'c') + ")}</style>";
    // The next cell or row implies the end of the one before. A count that waited for end tags
    // would see 300 open elements here instead of a flat table.
    QTest::newRow("rows and cells without end tags")
        << "<table>" + QStringLiteral("<tr><td>a<td>b").repeated(100) + "</table>";
    QTest::newRow("paragraphs and items without end tags")
        << QStringLiteral("<p>line").repeated(100) + "<ul>"
               + QStringLiteral("<li>item").repeated(100) + "</ul>";
    QTest::newRow("many images")
        << QStringLiteral("<img src=\"cid:a\"> ").repeated(100) + "<b>end</b>";
}

void TestMailBodyLimits::ordinaryMailPassesAsItCame()
{
    QFETCH(QString, html);
    // Comparing the written HTML is stricter than comparing words, as it also covers formats,
    // margins and table structure.
    QCOMPARE(limitedHtml(html), plainHtml(html));
}

// Supplies main() with the application object that the pane's widgets need. The moc include below
// it is necessary because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(TestMailBodyLimits)
#include "tst_mailbodylimits.moc"
