/*
 * Tests the reading pane on its own: its texts for a message, for none and for odd values, hostile
 * and overlong headers, bodies that try to load resources or stall the layout, link clicks, tool
 * tips and buttons. Each test or data row gets a fresh pane, feeds it through setMailItem() and
 * inspects the labels and the document by looking them up among its children. What is drawn is
 * judged from grabbed images, often against a stock Qt widget that proves the test data works. URL
 * handlers registered for the whole run record links instead of opening them, and a temporary
 * folder with one picture serves the resource tests.
 */
#include "ui/headerlabel.h"
#include "ui/mailbodybrowser.h"
#include "ui/mailbodylimits.h"
#include "ui/readerview.h"

#include "support/fakehttpserver.h"
#include "support/inkrows.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHelpEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMainWindow>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QToolTip>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Once a deadline has passed, runs a release on another thread every few milliseconds
// until it is dismissed: a test that would block the GUI thread for good (each attempt to
// open a FIFO waits for a writer) then ends, late, and fails.
class Unblocker
{
public:
    // Starts the thread at once. It sleeps on the condition until dismissed; each timeout runs the
    // release and shortens the next wait. With a deadline of 10 s the release runs after 10 s and
    // then about every 20 ms.
    Unblocker(std::chrono::milliseconds deadline, std::function<void()> release)
        : m_thread([this, deadline, release = std::move(release)] {
              std::unique_lock lock(m_mutex);
              auto wait = deadline;
              // With a predicate, wait_for() returns false just when the time ran out and nobody
              // dismissed the object, so a wake-up without cause does not fire the release.
              while (!m_condition.wait_for(lock, wait, [this] { return m_dismissed; })) {
                  m_fired = true;
                  // Runs on this thread with the mutex held, so dismiss() waits for a release
                  // under way. The release must not call dismiss() itself.
                  release();
                  wait = std::chrono::milliseconds(20);
              }
          })
    {
    }
    // A check that fails between construction and dismiss() returns early. The thread still has to
    // be joined then, because destroying a joinable std::thread ends the program.
    ~Unblocker() { dismiss(); }

    // Whether the release had to run; stops the thread.
    bool dismiss()
    {
        {
            // Set under the mutex, so the change cannot slip between the thread's test of the flag
            // and its going to sleep. The lock has to be released before join(), as the thread
            // needs the mutex to wake up.
            std::lock_guard lock(m_mutex);
            m_dismissed = true;
        }
        m_condition.notify_all();
        // The destructor calls this again after an explicit dismiss(); by then the thread is
        // joined and the call just returns the result.
        if (m_thread.joinable())
            m_thread.join();
        // Read without the lock: after the join no other thread writes it.
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_dismissed = false;
    bool m_fired = false;
    // Declared last, because members are initialised in this order and the thread uses all the
    // others as soon as it starts.
    std::thread m_thread;
};

// Whether every pixel of the image has one colour: nothing was drawn on the background.
bool isFlat(const QImage &image)
{
    // The corner pixel is the reference, so the image needs at least one pixel. A drawing that
    // filled the whole image with one colour would count as flat too.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first)
                return false;
        }
    }
    return true;
}

// Wraps one letter x in the given number of levels, so that a test can see whether the content
// survives. Depth 0 gives the bare x.
QString nested(const QString &open, const QString &close, int depth)
{
    return open.repeated(depth) + QStringLiteral("x") + close.repeated(depth);
}

QString nestedTables(int depth)
{
    return nested(QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"), depth);
}

// Counts the tables in a frame and in everything below it. For a single chain of nested tables the
// count equals the depth, which is how the tests measure nesting.
int tablesIn(QTextFrame *frame)
{
    int count = qobject_cast<QTextTable *>(frame) ? 1 : 0;
    for (QTextFrame *child : frame->childFrames())
        count += tablesIn(child);
    return count;
}

// The most characters in one block between two places where Qt's line breaking may end
// a line.
qsizetype longestUnbreakableRun(const QTextDocument &document)
{
    qsizetype longest = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        // The finder starts at position 0 and reports the end of the text as its last boundary,
        // then -1. For "ab cde" the boundaries are 3 and 6, so the runs are "ab " and "cde" and
        // the result is 3: a blank counts with the run before it.
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
        qsizetype last = 0;
        for (qsizetype next = finder.toNextBoundary(); next >= 0; next = finder.toNextBoundary()) {
            longest = qMax(longest, next - last);
            last = next;
        }
    }
    return longest;
}

// What the pane's document answers instead of a resource: nothing, or for an image one
// transparent pixel, which draws nothing.
bool isRefusal(const QVariant &answer, int type)
{
    if (type != QTextDocument::ImageResource)
        return !answer.isValid();
    // An answer that is no image converts to a null image, whose size fails the first comparison;
    // the pixel is read just when the image has one.
    const QImage image = answer.value<QImage>();
    return image.size() == QSize(1, 1) && qAlpha(image.pixel(0, 0)) == 0;
}

// The usual message that tests change in one or two fields. The test class has a slot of the same
// name, so calls inside it need the leading colons.
MailItem fullMessage()
{
    MailItem item;
    item.setId(12);
    item.setSubject(QStringLiteral("Quarterly report"));
    item.setSender(QStringLiteral("alice@example.org"));
    // Without a time zone this is local time, so the expected "14:07" does not depend on the zone
    // of the machine.
    item.setDate(QDateTime(QDate(2024, 3, 5), QTime(14, 7)));
    item.setBodyHtml(QStringLiteral("<p>Hello <b>there</b></p>"));
    return item;
}

} // namespace

// Stands in for the system's browser: records every URL handed to it.
class LinkCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // Called by QDesktopServices through its name, so it must stay a slot with one QUrl parameter.
    void open(const QUrl &url) { opened.append(url); }
};

// Qt Test calls initTestCase() once, and then, for each test function, its _data function followed
// by init(), the test and cleanup() for every row. The _data functions may therefore use the
// temporary folder, but not the pane, which does not exist while they run.
class TestReaderView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void initialState();
    void fullMessage();
    void edgeValues_data();
    void edgeValues();
    void emptyStateAfterMessage();
    void hostileHeadersShownAsTyped_data();
    void hostileHeadersShownAsTyped();
    void spoofingCharactersNeverReachALabel_data();
    void spoofingCharactersNeverReachALabel();
    void longHeadersKeepTheUsualWidth_data();
    void longHeadersKeepTheUsualWidth();
    void headerLettersDrawnWhole_data();
    void headerLettersDrawnWhole();
    void longSubjectEndsOnAWholeLine_data();
    void longSubjectEndsOnAWholeLine();
    void wrappedSubjectKeepsItsDirection_data();
    void wrappedSubjectKeepsItsDirection();
    void toolTipFitsTheScreen_data();
    void toolTipFitsTheScreen();
    void bodyLoadsNoResource_data();
    void bodyLoadsNoResource();
    void imageSourcesAreNeverOpened_data();
    void imageSourcesAreNeverOpened();
    void hostileBodiesAreShownQuickly_data();
    void hostileBodiesAreShownQuickly();
    void nestingKeptUpToTheBound_data();
    void nestingKeptUpToTheBound();
    void linkClicks_data();
    void linkClicks();
    void pointerOverALinkShowsItsTarget_data();
    void pointerOverALinkShowsItsTarget();
    void buttons();

private:
    // Finds a label by its object name and gives null for an unknown one; the names used here are
    // part of what the pane has to keep.
    QLabel *label(const char *name) const { return view->findChild<QLabel *>(name); }
    QTextBrowser *body() const { return view->findChild<QTextBrowser *>(); }
    QPushButton *button(const QString &text) const;

    // Holds the schemes the pane must not open as well as those it may, so that a wrong attempt is
    // recorded instead of starting a program. The empty entry is for relative URLs, which have no
    // scheme.
    const QStringList schemes{"http", "https", "mailto", "file", "ftp", "javascript", "data",
                              "qrc", ""};
    LinkCatcher catcher;
    QTemporaryDir dir;
    QString workingFolder;
    // Owned by the test: created by init() and deleted by cleanup(), null in between.
    ReaderView *view = nullptr;
};

void TestReaderView::initTestCase()
{
    // Handlers are registered for the whole process, so cleanupTestCase() has to take them back
    // before the catcher goes.
    for (const QString &scheme : schemes)
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    QVERIFY(dir.isValid());
    // A red picture on a light background makes the grabbed image anything but flat, which is how
    // a test notices that it was drawn.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(dir.filePath(QStringLiteral("pixel.png"))));
}

void TestReaderView::cleanupTestCase()
{
    for (const QString &scheme : schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

void TestReaderView::init()
{
    // Remembered because one test changes the working folder to try relative paths; cleanup() goes
    // back to it even after a failed check.
    workingFolder = QDir::currentPath();
    catcher.opened.clear();
    // Without a parent the pane is a window of its own once a test shows it.
    view = new ReaderView;
    view->resize(700, 500);
}

void TestReaderView::cleanup()
{
    delete view;
    view = nullptr;
    QDir::setCurrent(workingFolder);
}

QPushButton *TestReaderView::button(const QString &text) const
{
    // Buttons are told apart by their visible text, so rewording one makes this return null and
    // the tests fail.
    for (QPushButton *b : view->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

void TestReaderView::initialState()
{
    // The state before any setMailItem() call differs from the one after setMailItem(nullptr),
    // which shows "No mail selected".
    QCOMPARE(label("subjectLabel")->text(), QStringLiteral("No subject"));
    QCOMPARE(label("fromLabel")->text(), QStringLiteral("From: "));
    QCOMPARE(label("dateLabel")->text(), QStringLiteral("Date: "));
    QVERIFY(body()->toPlainText().isEmpty());
    QVERIFY(label("subjectLabel")->font().bold());
    QCOMPARE(label("subjectLabel")->font().pointSize(), 14);
    QVERIFY(label("subjectLabel")->wordWrap());
    QCOMPARE(label("dateLabel")->styleSheet(), QStringLiteral("color: gray; font-style: italic;"));
    QCOMPARE(body()->frameShape(), QFrame::NoFrame);
}

void TestReaderView::fullMessage()
{
    const MailItem item = ::fullMessage();
    view->setMailItem(&item);
    QCOMPARE(label("subjectLabel")->text(), QStringLiteral("Quarterly report"));
    QCOMPARE(label("fromLabel")->text(), QStringLiteral("From: alice@example.org"));
    // An English day and month name, the day without a leading zero and a 24-hour clock.
    QCOMPARE(label("dateLabel")->text(), QStringLiteral("Date: Tue, 5 Mar 2024 14:07"));
    QCOMPARE(body()->toPlainText(), QStringLiteral("Hello there"));
    // The body is HTML: the bold word is bold.
    QTextCursor cursor = body()->document()->find(QStringLiteral("there"));
    // Proves that the word was found; the format of a null cursor would say nothing about it.
    QVERIFY(!cursor.isNull());
    QVERIFY(cursor.charFormat().fontWeight() >= QFont::Bold);
}

void TestReaderView::edgeValues_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("subjectShown");
    QTest::addColumn<QString>("dateShown");

    // A message whose subject is empty shows an empty label, not the "No subject" of a pane that
    // has not been given a message.
    QTest::newRow("empty subject") << QString() << QDateTime(QDate(2024, 3, 5), QTime(14, 7))
                                   << QString() << QStringLiteral("Date: Tue, 5 Mar 2024 14:07");
    // An invalid date leaves just the prefix.
    QTest::newRow("invalid date") << QStringLiteral("s") << QDateTime() << QStringLiteral("s")
                                  << QStringLiteral("Date: ");
    QTest::newRow("24-hour clock, one-digit day")
        << QStringLiteral("s") << QDateTime(QDate(2023, 12, 1), QTime(23, 5))
        << QStringLiteral("s") << QStringLiteral("Date: Fri, 1 Dec 2023 23:05");
}

void TestReaderView::edgeValues()
{
    QFETCH(QString, subject);
    QFETCH(QDateTime, date);
    QFETCH(QString, subjectShown);
    QFETCH(QString, dateShown);
    MailItem item = ::fullMessage();
    item.setSubject(subject);
    item.setDate(date);
    view->setMailItem(&item);
    QCOMPARE(label("subjectLabel")->text(), subjectShown);
    QCOMPARE(label("dateLabel")->text(), dateShown);
}

void TestReaderView::emptyStateAfterMessage()
{
    const MailItem item = ::fullMessage();
    view->setMailItem(&item);
    // Follows a real message, so that a header or body left over from it would show up in the
    // comparisons below.
    view->setMailItem(nullptr);
    QCOMPARE(label("subjectLabel")->text(), QStringLiteral("No mail selected"));
    QCOMPARE(label("fromLabel")->text(), QStringLiteral("From: "));
    QCOMPARE(label("dateLabel")->text(), QStringLiteral("Date: "));
    QCOMPARE(body()->toPlainText(), QStringLiteral("Please select a message to read"));
    QTextCursor cursor = body()->document()->find(QStringLiteral("Please"));
    QVERIFY(cursor.charFormat().fontItalic());
}

void TestReaderView::hostileHeadersShownAsTyped_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("bold") << QStringLiteral("<b>x</b>");
    QTest::newRow("image") << QStringLiteral("<img src=\"file:///etc/hostname\">");
    QTest::newRow("link") << QStringLiteral("<a href=\"file:///etc/passwd\">click</a>");
    // Entities must stay as written too: decoding them would show characters the sender did not
    // type.
    QTest::newRow("entity") << QStringLiteral("&lt;tag&gt; &amp;");
}

void TestReaderView::hostileHeadersShownAsTyped()
{
    QFETCH(QString, text);
    MailItem item = ::fullMessage();
    item.setSubject(text);
    item.setSender(text);
    view->setMailItem(&item);
    // A label left to guess its format would turn text that looks like markup into rich text. The
    // format is set explicitly, also on the date label, which gets no hostile text here.
    for (const char *name : {"subjectLabel", "fromLabel", "dateLabel"})
        QCOMPARE(label(name)->textFormat(), Qt::PlainText);
    QCOMPARE(label("subjectLabel")->text(), text);
    QCOMPARE(label("fromLabel")->text(), QStringLiteral("From: ") + text);
}

void TestReaderView::spoofingCharactersNeverReachALabel_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");

    // The embeddings and overrides U+202A to U+202E and the isolates U+2066 to U+2069: they are
    // invisible and change the order in which the text around them is drawn.
    const char16_t controls[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E,
                                 0x2066, 0x2067, 0x2068, 0x2069};
    for (char16_t c : controls) {
        // One row for each control, named after its code point, such as "U+202E". The character
        // disappears and the words around it stay as they were.
        QTest::addRow("U+%04X", unsigned(c))
            << QStringLiteral("Invoice ") + QChar(c) + QStringLiteral("fdp.exe")
            << QStringLiteral("Invoice fdp.exe");
    }
    QTest::newRow("reversed address")
        << QStringLiteral("\u202Eelpmaxe.knab@ecivres") << QStringLiteral("elpmaxe.knab@ecivres");
    QTest::newRow("LF") << QStringLiteral("a@x.example\nFrom: ceo@company.example")
                        << QStringLiteral("a@x.example From: ceo@company.example");
    QTest::newRow("CR") << QStringLiteral("a\rb") << QStringLiteral("a b");
    // CR LF is one line break and gives one blank, whereas LF CR in the next row counts as two
    // breaks and gives two.
    QTest::newRow("CRLF") << QStringLiteral("a\r\nb") << QStringLiteral("a b");
    QTest::newRow("LF CR") << QStringLiteral("a\n\rb") << QStringLiteral("a  b");
    QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QStringLiteral("a b");
    QTest::newRow("paragraph separator") << QStringLiteral("a\u2029b") << QStringLiteral("a b");
    // Letters that run from right to left by nature are kept: just the control characters are
    // taken out.
    QTest::newRow("ordinary right-to-left text")
        << QStringLiteral("\u05E9\u05DC\u05D5\u05DD") << QStringLiteral("\u05E9\u05DC\u05D5\u05DD");
}

void TestReaderView::spoofingCharactersNeverReachALabel()
{
    QFETCH(QString, value);
    QFETCH(QString, shown);

    MailItem item = ::fullMessage();
    item.setSubject(value);
    item.setSender(value);
    view->setMailItem(&item);
    // Shown first because the checks on heights need labels that have been laid out.
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    QCOMPARE(label("subjectLabel")->text(), shown);
    QCOMPARE(label("fromLabel")->text(), QStringLiteral("From: ") + shown);
    // One line each: no second From line is drawn.
    const QLabel *from = label("fromLabel");
    // The sender's label is as high as one line of its font plus its margins; a second line would
    // raise it.
    QCOMPARE(from->height(), from->fontMetrics().height() + from->contentsMargins().top()
                                 + from->contentsMargins().bottom());
    QCOMPARE(label("subjectLabel")->height(),
             label("subjectLabel")->heightForWidth(label("subjectLabel")->width()));
    // The wrapping label may be somewhat higher than its font, so the bound is two lines: less
    // than that leaves room for one.
    QVERIFY(label("subjectLabel")->height() < 2 * label("subjectLabel")->fontMetrics().height());
}

void TestReaderView::longHeadersKeepTheUsualWidth_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("sender");

    // 288 and 12 characters, 300 together, without a place to break at a word.
    const QString unbroken = QString(288, QLatin1Char('s')) + QStringLiteral("@example.org");
    QTest::newRow("sender of 300 characters") << QStringLiteral("Hello") << unbroken;
    QTest::newRow("subject of 300 characters without a blank") << unbroken << "a@example.org";
    QTest::newRow("subject of 300 characters in words")
        << QStringLiteral("word ").repeated(60) << "a@example.org";
    QTest::newRow("both") << unbroken << unbroken;
}

void TestReaderView::longHeadersKeepTheUsualWidth()
{
    QFETCH(QString, subject);
    QFETCH(QString, sender);

    // As a message window holds it.
    QMainWindow window;
    // The window takes over the pane through setCentralWidget() and deletes it, so the pane made
    // by init() stays out of this test.
    auto *pane = new ReaderView(&window);
    window.setCentralWidget(pane);
    MailItem item = ::fullMessage();
    item.setSubject(subject);
    item.setSender(sender);
    pane->setMailItem(&item);
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A layout whose minimum width followed the text would have forced the window beyond 800,
    // since a window does not get smaller than its layout allows.
    QCOMPARE(window.size(), QSize(800, 600));
    QVERIFY(pane->minimumSizeHint().width() < 800);
    const QRect inside = pane->rect();
    for (const char *name : {"subjectLabel", "fromLabel", "dateLabel"}) {
        QLabel *shown = pane->findChild<QLabel *>(name);
        const QRect area(shown->mapTo(pane, QPoint(0, 0)), shown->size());
        QVERIFY2(inside.contains(area), name);
        // A label of the right size could still be blank; the grabbed image shows that something
        // was drawn in it.
        QVERIFY2(!isFlat(shown->grab().toImage()), name);
    }

    // The whole text stays readable: the subject in its lines, or in a tool tip when it
    // needs more lines than a header shows; the sender in a tool tip when it does not fit.
    const QLabel *subjectShown = pane->findChild<QLabel *>("subjectLabel");
    QCOMPARE(subjectShown->text(), subject);
    const QFontMetrics subjectMetrics(subjectShown->font());
    // The integer division gives the number of lines on show and drops margins smaller than a
    // line.
    const int lines = subjectShown->height() / subjectMetrics.height();
    QTextLayout wrapped(subject, subjectShown->font());
    QTextOption anywhere;
    // Wraps at blanks where it can and inside a word where it must, so that the unbroken subject
    // has a line count too.
    anywhere.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    wrapped.setTextOption(anywhere);
    wrapped.beginLayout();
    int needed = 0;
    for (QTextLine line = wrapped.createLine(); line.isValid(); line = wrapped.createLine()) {
        // The width decides how much text the line takes, so it has to be set before the next
        // createLine() continues with the rest.
        line.setLineWidth(subjectShown->contentsRect().width());
        ++needed;
    }
    wrapped.endLayout();
    // Two cases: a subject that fits the allowed lines has no tool tip, and a longer one shows
    // exactly kMaxLines lines and carries its whole text in the tip.
    if (needed <= HeaderLabel::kMaxLines) {
        QCOMPARE(subjectShown->toolTip(), QString());
        // Together the lines must offer nearly the width of the text on one line, with a tenth as
        // tolerance. Text 2,000 pixels long in lines of 700 passes with three lines (2,100 against
        // 1,800) and fails with two (1,400).
        QVERIFY(lines * subjectShown->width()
                >= subjectMetrics.horizontalAdvance(subject) * 9 / 10);
    } else {
        QCOMPARE(subjectShown->toolTip(), subject);
        QCOMPARE(lines, HeaderLabel::kMaxLines);
    }
    const QLabel *fromShown = pane->findChild<QLabel *>("fromLabel");
    QCOMPARE(fromShown->text(), QStringLiteral("From: ") + sender);
    // The sender has a single line, so its tool tip depends on the width alone. The tip repeats
    // the label's text with the prefix.
    const bool fits = fromShown->fontMetrics().horizontalAdvance(fromShown->text())
        <= fromShown->contentsRect().width();
    QCOMPARE(fromShown->toolTip(), fits ? QString() : fromShown->text());
}

void TestReaderView::headerLettersDrawnWhole_data()
{
    // The shared helper adds the columns "text" and "scale" along with the rows; the test fetches
    // both by name.
    addTallHeaderRows();
}

void TestReaderView::headerLettersDrawnWhole()
{
    QFETCH(QString, text);
    QFETCH(qreal, scale);

    QFont font = view->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    // Child widgets inherit those parts of the font that they do not set themselves, so a change
    // here reaches the labels without naming them.
    view->setFont(font);
    MailItem item = ::fullMessage();
    item.setSubject(text);
    item.setSender(text);
    view->setMailItem(&item);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));

    for (const char *name : {"subjectLabel", "fromLabel"}) {
        // Compares what the label really draws; an empty result means that no letter lost any of
        // its ink.
        const QString mismatch = inkMismatch(label(name));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
}

void TestReaderView::longSubjectEndsOnAWholeLine_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QSize>("windowSize");

    // Every line holds the tallest capital and the descenders, so whole lines have one height.
    const QString words = QStringLiteral("Ágpy ").repeated(1000);
    // Four characters 1,250 times, as long as the five characters 1,000 times above. The test
    // checks for 5,000, which also holds the accented capital to a single code unit: stored as
    // letter plus accent, the subjects would have 6,000 and 6,250.
    const QString unbroken = QStringLiteral("Ágpy").repeated(1250);
    QTest::newRow("words, message window") << words << QSize(800, 600);
    QTest::newRow("words, small window") << words << QSize(480, 360);
    QTest::newRow("no blank, message window") << unbroken << QSize(800, 600);
    QTest::newRow("no blank, small window") << unbroken << QSize(480, 360);
}

void TestReaderView::longSubjectEndsOnAWholeLine()
{
    QFETCH(QString, subject);
    QFETCH(QSize, windowSize);
    QCOMPARE(subject.size(), 5000);

    QMainWindow window;
    auto *pane = new ReaderView(&window);
    window.setCentralWidget(pane);
    MailItem item = ::fullMessage();
    item.setSubject(subject);
    pane->setMailItem(&item);
    window.resize(windowSize);
    window.show();
    // The grab and the tool tip depend on the final width of the label, which is settled once the
    // window is laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.size(), windowSize);
    auto *shown = pane->findChild<QLabel *>("subjectLabel");
    // The label's area is moved into the pane's coordinates first; its own rectangle starts at 0,0
    // and would say nothing about its place.
    QVERIFY(pane->rect().contains(QRect(shown->mapTo(pane, QPoint(0, 0)), shown->size())));
    // Whole lines up to the bound, the last one not sliced: the same ink as that many lines
    // drawn in full.
    const QString mismatch = linesMismatch(shown, HeaderLabel::kMaxLines);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // What is left out stays readable.
    QCOMPARE(shown->toolTip(), subject);
}

void TestReaderView::wrappedSubjectKeepsItsDirection_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<int>("paneWidth");
    // The script of the first letter of one line (counted from 1): the row is about that line.
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("script");

    // The trailing blank keeps the phrases apart when they are repeated. The first letters set the
    // direction of the whole subject, Latin here and in the mixed phrase, Hebrew or Arabic in the
    // other two.
    const QString latinFirst = QStringLiteral(
        "Re: \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD and more text ");
    const QString mixed = QStringLiteral(
        "Re: \u05E9\u05DC\u05D5\u05DD and \u0645\u0631\u062D\u0628\u0627 mixed text ");
    const QString hebrewFirst = QStringLiteral(
        "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD: Re and more text ");
    const QString arabicFirst = QStringLiteral(
        "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645: Re: hello world ");
    // Keeps a row's values together, so that a width is read next to the line and script it is
    // meant to produce.
    struct Row
    {
        const char *name;
        QString subject;
        int width;
        int line;
        QChar::Script script;
    };
    // The same subject appears at different widths to move the breaks: at 440 the second line of
    // the first subject begins with Hebrew, at 600 with Latin. The widths depend on the font, and
    // the test checks the script before it compares the drawing.
    const Row rows[] = {
        {"left to right, a line starts with Hebrew", latinFirst.repeated(3), 440, 2,
         QChar::Script_Hebrew},
        {"left to right, every line starts with Latin", latinFirst.repeated(3), 600, 2,
         QChar::Script_Latin},
        {"left to right, a line starts with Arabic", mixed.repeated(3), 540, 2,
         QChar::Script_Arabic},
        {"right to left, a line starts with Latin", hebrewFirst.repeated(3), 500, 2,
         QChar::Script_Latin},
        {"right to left, every line starts with Hebrew", hebrewFirst.repeated(3), 700, 2,
         QChar::Script_Hebrew},
        {"Arabic first, a line starts with Latin", arabicFirst.repeated(3), 500, 2,
         QChar::Script_Latin},
        {"Arabic first, every line starts with Arabic", arabicFirst.repeated(3), 640, 2,
         QChar::Script_Arabic},
        {"left to right, cut", latinFirst.repeated(12), 440, 2, QChar::Script_Hebrew},
        {"left to right, the cut line starts with Hebrew", latinFirst.repeated(12), 500,
         HeaderLabel::kMaxLines, QChar::Script_Hebrew},
        {"right to left, cut", hebrewFirst.repeated(12), 440, HeaderLabel::kMaxLines,
         QChar::Script_Latin},
    };
    // The script travels as an int because that is the type of its column.
    for (const Row &row : rows)
        QTest::newRow(row.name) << row.subject << row.width << row.line << int(row.script);
}

// Each line is drawn in the direction of the whole subject, as a plain label draws it,
// whichever script the line itself begins with; a cut subject's ellipsis ends its last line.
void TestReaderView::wrappedSubjectKeepsItsDirection()
{
    QFETCH(QString, subject);
    QFETCH(int, paneWidth);
    QFETCH(int, line);
    QFETCH(int, script);

    view->resize(paneWidth, 500);
    MailItem item = ::fullMessage();
    item.setSubject(subject);
    view->setMailItem(&item);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // If the headers or the window system forced another width, the lines would break elsewhere
    // and the row would test something else.
    QCOMPARE(view->width(), paneWidth);
    auto *shown = label("subjectLabel");

    // The subject's lines at the label's width begin as the row says.
    const QList<int> starts =
        wrappedLineStarts(subject, shown->font(), shown->contentsRect().width());
    QVERIFY(starts.size() >= line);
    QCOMPARE(int(subject.at(starts.at(line - 1)).script()), script);

    // A cut subject is compared up to the bound, a shorter one on all its lines.
    const int lines = qMin<int>(starts.size(), HeaderLabel::kMaxLines);
    const QString mismatch = wrappedLinesMismatch(shown, lines);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestReaderView::toolTipFitsTheScreen_data()
{
    QTest::addColumn<QString>("labelName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("whole"); // the tool tip holds the whole text

    const QString hebrew = QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD ");
    QTest::newRow("subject of 5,000 characters in words")
        << "subjectLabel" << QStringLiteral("\u00C1gpy ").repeated(1000) << false;
    QTest::newRow("subject of 5,000 characters without a blank")
        << "subjectLabel" << QStringLiteral("\u00C1gpy").repeated(1250) << false;
    QTest::newRow("right-to-left subject of 5,000 characters")
        << "subjectLabel" << hebrew.repeated(500) << false;
    // 4,988 letters and the 12 characters of the domain part, again 5,000 in all.
    QTest::newRow("sender of 5,000 characters")
        << "fromLabel" << QString(4988, QLatin1Char('s')) + QStringLiteral("@example.org")
        << false;
    QTest::newRow("subject of 300 characters")
        << "subjectLabel" << QStringLiteral("word ").repeated(60) << true;
    // Shown as written: read as markup, the tip would load the file the image names (a
    // device that never ends freezes the program).
    const QString image = QUrl::fromLocalFile(dir.filePath(QStringLiteral("pixel.png"))).toString();
    // Repeated a hundred times so that the tip has to be cut as well, and a cut may fall anywhere
    // in the markup.
    QTest::newRow("subject of markup")
        << "subjectLabel"
        << QStringLiteral("<img src=\"%1\"> <b>bold</b> &amp; ").arg(image).repeated(100)
        << false;
    // Short enough to be shown whole, so each character of the markup has to come back from the
    // tip.
    QTest::newRow("sender of markup")
        << "fromLabel" << QStringLiteral("<i>Ann</i> &lt;ann@example.org&gt; ").repeated(10)
        << true;
}

namespace {

// The text a label shows: a QLabel takes what looks like markup for markup.
QString shownText(const QLabel *label)
{
    // The same guess that a label makes with automatic format. Rich text is read back through a
    // document, which decodes the entities, so the result is what a reader sees.
    if (!Qt::mightBeRichText(label->text()))
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

} // namespace

// A tool tip taller or wider than the screen would hide its first lines and cover the pane:
// it is cut to what the screen holds, and says so with an ellipsis.
void TestReaderView::toolTipFitsTheScreen()
{
    QFETCH(QString, labelName);
    QFETCH(QString, text);
    QFETCH(bool, whole);

    QToolTip::hideText();
    // Hiding may be delayed, and a tip left over from the row before would be taken for the new
    // one.
    QTRY_VERIFY(!QToolTip::isVisible());
    MailItem item = ::fullMessage();
    item.setSubject(text);
    item.setSender(text);
    view->setMailItem(&item);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));

    QLabel *shown = label(labelName.toLatin1().constData());
    // The tip is compared with the label's text, which for the sender includes the prefix.
    const QString value = labelName == u"fromLabel" ? QStringLiteral("From: ") + text : text;
    QCOMPARE(shown->text(), value);
    const QPoint at = shown->rect().center();
    const QPoint global = shown->mapToGlobal(at);
    QTest::mouseMove(shown, at);
    // Sent directly, so the test does not have to wait for the hover delay.
    QHelpEvent hover(QEvent::ToolTip, at, global);
    QApplication::sendEvent(shown, &hover);
    QTRY_VERIFY(QToolTip::isVisible());

    QLabel *tip = nullptr;
    // Qt offers no access to the tip's widget, so it is found among the top-level windows by the
    // name of its class.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible())
            tip = qobject_cast<QLabel *>(w);
    }
    QVERIFY(tip);
    // The screen under the pointer counts, since several may be connected. Its available area
    // leaves out panels and docks.
    const QScreen *screen = QGuiApplication::screenAt(global);
    QVERIFY(screen);
    const QRect available = screen->availableGeometry();
    QVERIFY2(available.contains(tip->frameGeometry()),
             qPrintable(QStringLiteral("tool tip at %1,%2 %3 x %4 on a screen of %5 x %6")
                            .arg(tip->x()).arg(tip->y()).arg(tip->width()).arg(tip->height())
                            .arg(available.width()).arg(available.height())));

    // Its lines read on from one another as the text does, whatever blanks they broke at.
    static const QRegularExpression blanks(QStringLiteral("\\s"));
    QString tipText = shownText(tip);
    // Blanks are removed from both sides before comparing, because the tip may break its lines
    // where the text has a blank or where it has none. The copy is needed as remove() changes the
    // string it is called on.
    const QString letters = QString(value).remove(blanks);
    if (whole) {
        QCOMPARE(tipText.remove(blanks), letters);
        return;
    }
    // The ellipsis has to be the last character. It is then taken off, so that what remains can be
    // compared as the beginning of the full text.
    QVERIFY2(tipText.endsWith(QChar(0x2026)), qPrintable(tipText.right(20)));
    tipText.chop(1);
    tipText.remove(blanks);
    // Without a minimum, a tip holding little more than the ellipsis would pass too, since an
    // empty text is the beginning of any text.
    QVERIFY(tipText.size() > 100);
    QVERIFY(letters.startsWith(tipText));
}

void TestReaderView::bodyLoadsNoResource_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QUrl>("url");

    const QUrl png = QUrl::fromLocalFile(dir.filePath(QStringLiteral("pixel.png")));
    // One file serves three types: what counts is whether the document hands out its bytes at all,
    // not whether they make sense as a style sheet or a page.
    QTest::newRow("local image") << int(QTextDocument::ImageResource) << png;
    QTest::newRow("local file as style sheet") << int(QTextDocument::StyleSheetResource) << png;
    QTest::newRow("local file as page") << int(QTextDocument::HtmlResource) << png;
    QTest::newRow("inline data") << int(QTextDocument::ImageResource)
                                 << QUrl(QStringLiteral("data:text/plain;base64,QUJD"));
}

void TestReaderView::bodyLoadsNoResource()
{
    QFETCH(int, type);
    QFETCH(QUrl, url);

    // A stock browser's document loads each of these: the fixtures are real.
    QTextBrowser stock;
    QVERIFY(stock.document()->resource(type, url).isValid());

    // loadResource() is called directly here, and the document is asked separately below, as the
    // two are different ways to the same resource.
    auto *browser = qobject_cast<MailBodyBrowser *>(body());
    QVERIFY(browser);
    QVERIFY(isRefusal(browser->loadResource(type, url), type));
    // Rendering asks the document, which must refuse as well.
    QVERIFY(isRefusal(browser->document()->resource(type, url), type));

    MailItem item = ::fullMessage();
    // arg() replaces both places marked %1, so each row is tried as a style sheet and as an image.
    item.setBodyHtml(QStringLiteral("<link rel=\"stylesheet\" href=\"%1\"><img src=\"%1\"> x")
                         .arg(url.toString()));
    view->setMailItem(&item);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    // Forces the layout, during which images are requested. The document keeps resources it has
    // loaded, so asking again afterwards would reveal one that slipped in.
    body()->document()->adjustSize();
    QVERIFY(isRefusal(body()->document()->resource(type, url), type));
    // Showing a new message keeps the refusing document.
    QVERIFY(qobject_cast<MailBodyBrowser *>(body()));
}

void TestReaderView::imageSourcesAreNeverOpened_data()
{
    QTest::addColumn<QString>("source");
    // Empty leaves the working folder alone, "." is the temporary folder itself and "sub" a folder
    // below it.
    QTest::addColumn<QString>("workingFolder"); // below the temporary folder
    QTest::addColumn<QString>("blocks");         // "", "fifo" or "stdin"

    const QString png = dir.filePath(QStringLiteral("pixel.png"));
    QTest::newRow("absolute path") << png << "" << "";
    QTest::newRow("file URL") << QUrl::fromLocalFile(png).toString() << "" << "";
    QTest::newRow("relative path") << "pixel.png" << "." << "";
    // Seen from "sub", this path leads back to the picture in the temporary folder.
    QTest::newRow("path up from the working folder") << "../pixel.png" << "sub" << "";
    // A picture built into Qt's widgets library: it needs no file on disk, yet a document could
    // still draw it.
    QTest::newRow("resource path") << ":/qt-project.org/qmessagebox/images/qtlogo-64.png" << ""
                                   << "";
    QTest::newRow("resource URL") << "qrc:/qt-project.org/qmessagebox/images/qtlogo-64.png"
                                  << "" << "";
    // The same picture is written into the address itself, so nothing outside the message would be
    // needed to show it.
    QFile file(png);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QTest::newRow("inline data")
        << "data:image/png;base64," + QString::fromLatin1(file.readAll().toBase64()) << "" << "";
    // Only a marker: the test replaces it with the address of its own server, which does not exist
    // yet while the rows are made.
    QTest::newRow("remote") << "remote" << "" << "";
    QTest::newRow("FIFO") << dir.filePath(QStringLiteral("fifo")) << "" << "fifo";
    // Reading this path means reading the test's own standard input, which the test swaps for a
    // pipe without data.
    QTest::newRow("standard input") << "/dev/stdin" << "" << "stdin";
}

void TestReaderView::imageSourcesAreNeverOpened()
{
    QFETCH(QString, source);
    QFETCH(QString, workingFolder);
    QFETCH(QString, blocks);

    // Created for every row, so the last check can ask for an empty list of requests whatever the
    // source is.
    FakeHttpServer server;
    if (source == QLatin1String("remote")) {
        QFile file(dir.filePath(QStringLiteral("pixel.png")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        server.reply(200, file.readAll(), "image/png");
        source = server.url(QStringLiteral("/pixel.png")).toString();
    }
    if (!workingFolder.isEmpty()) {
        // Has to exist before the process can change to it; cleanup() restores the former folder.
        QVERIFY(QDir(dir.path()).mkpath(workingFolder));
        QVERIFY(QDir::setCurrent(dir.filePath(workingFolder)));
    }
    const QString html = QStringLiteral("<img src=\"%1\" width=\"40\" height=\"30\">")
                             .arg(source.toHtmlEscaped());

    // A stock pane draws each of these sources that does not block: the fixtures are real.
    if (blocks.isEmpty()) {
        QTextBrowser stock;
        stock.resize(300, 200);
        stock.setHtml(html);
        stock.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stock));
        // If a stock browser drew nothing, a flat image from the pane would prove nothing about
        // the pane.
        QVERIFY(!isFlat(stock.viewport()->grab().toImage()));
    }

    // Anything that opens the FIFO or the pipe on standard input waits for a writer; the
    // release lets it go after the deadline.
    std::function<void()> release = [] {};
    std::function<void()> closeWriteEnd = [] {};
    // Stays -1 unless standard input was replaced, and so tells the end of the test whether there
    // is something to restore.
    int savedStdin = -1;
    int pipeEnds[2] = {-1, -1};
    if (blocks == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(QFile::encodeName(source).constData(), 0600) == 0);
        const QByteArray path = QFile::encodeName(source);
        // Opening the write end without blocking fails at once while nobody reads, so a call too
        // many has no effect. With a reader waiting it succeeds, which ends the reader's wait, and
        // the close then gives it the end of the data. The path is captured by value because the
        // function outlives this block.
        release = [path] {
            const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        };
    } else if (blocks == QLatin1String("stdin")) {
        QVERIFY(::pipe(pipeEnds) == 0);
        // Keeps the real standard input, which dup2() replaces with the pipe's read end. The spare
        // copy of that end is closed, as descriptor 0 now stands for it. While the write end is
        // open and empty, a read waits.
        savedStdin = ::dup(0);
        QVERIFY(::dup2(pipeEnds[0], 0) == 0);
        ::close(pipeEnds[0]);
        // Once closed, the pipe reads as ended for every later attempt.
        auto writeEnd = std::make_shared<std::atomic<int>>(pipeEnds[1]);
        pipeEnds[1] = -1;
        // Both the Unblocker's thread and the end of the test call this. exchange() hands the
        // descriptor to the first caller and -1 to the others, so it is closed once; a second
        // close could hit a descriptor that has since been given the same number. The shared
        // pointer keeps the value alive for each copy of the function.
        closeWriteEnd = [writeEnd] {
            if (const int fd = writeEnd->exchange(-1); fd >= 0)
                ::close(fd);
        };
        release = closeWriteEnd;
    }

    MailItem item = ::fullMessage();
    item.setBodyHtml(html);
    bool releaseRan = false;
    QImage shown;
    {
        // Covers just the steps that could open the source: setting the message, showing, layout
        // and painting. If one of them blocks, the release frees it after 10 seconds and the test
        // fails instead of hanging.
        Unblocker unblocker(std::chrono::seconds(10), release);
        view->setMailItem(&item);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        // Asking for the size makes the document lay itself out, which is when it would look for
        // its images.
        body()->document()->size();
        shown = body()->viewport()->grab().toImage();
        releaseRan = unblocker.dismiss();
    }
    // Done before the checks below, because a failed check returns at once and would leave later
    // tests with the pipe as standard input.
    if (savedStdin >= 0) {
        closeWriteEnd();
        ::dup2(savedStdin, 0);
        ::close(savedStdin);
    }

    QVERIFY2(!releaseRan, "showing the message waited on the source");
    QVERIFY(isFlat(shown));
    // One colour is not enough, as a picture stretched over the viewport would be flat too: it has
    // to be the background colour.
    QCOMPARE(shown.pixel(0, 0), body()->palette().color(QPalette::Base).rgb());
    QVERIFY(server.requests().isEmpty());
}

void TestReaderView::hostileBodiesAreShownQuickly_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("text");

    // Without the bounds each of these takes from seconds to minutes; the parser's cost
    // grows with the square of the nesting, so the deep ones are deep enough for that to
    // be minutes, far past the watchdog, also on a fast machine.
    for (int depth : {10, 20, 30, 60})
        QTest::addRow("tables nested %d deep", depth) << nestedTables(depth) << "x";
    QTest::newRow("200,000 nested divs")
        << nested(QStringLiteral("<div>"), QStringLiteral("</div>"), 200000) << "x";
    QTest::newRow("100,000 nested quotes")
        << nested(QStringLiteral("<blockquote>"), QStringLiteral("</blockquote>"), 100000) << "x";
    // The end tags are missing, so to a parser all these elements are still open when the letter
    // comes.
    QTest::newRow("300,000 unclosed tags") << QStringLiteral("<span>").repeated(300000) + "x"
                                           << "x";
    // 524,288 letters without a place to break, the worst case for a layout that looks for line
    // ends.
    const QString word(512 * 1024, QLatin1Char('w'));
    QTest::newRow("one word of 512 KB") << word << word;
}

// Each body is checked against every bound that keeps the layout cheap, as the pane's
// document holds it; the time is only watched against a hang, with room for a sanitizer
// build on a busy machine. The benchmark prints the times.
void TestReaderView::hostileBodiesAreShownQuickly()
{
    QFETCH(QString, html);
    QFETCH(QString, text);

    MailItem item = ::fullMessage();
    item.setBodyHtml(html);
    // Shown before the clock starts, so that opening the window does not count towards the time.
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    QElapsedTimer watchdog;
    watchdog.start();
    view->setMailItem(&item);
    QTextDocument *document = body()->document();
    // Layout and painting may put off their work, so both are forced before the time is read.
    document->size();
    const QImage shown = body()->viewport()->grab().toImage();
    const qint64 took = watchdog.elapsed();

    // Tables nested no deeper than the bound (each body here holds one chain at most).
    QVERIFY(tablesIn(document->rootFrame()) <= kMaxTableNesting);
    // No more levels of quoting read than elements may be open: each level indents.
    QTextDocument oneLevel;
    // The indent of one quote is measured from Qt instead of assumed. With 40 per level, a block
    // indented by 400 would be 10 levels deep. The check that follows also keeps the division
    // below from dividing by zero.
    oneLevel.setHtml(QStringLiteral("<blockquote>x</blockquote>"));
    const qreal perLevel = oneLevel.begin().blockFormat().leftMargin();
    QVERIFY(perLevel > 0);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const qreal levels = block.blockFormat().leftMargin() / perLevel;
        QVERIFY2(levels <= kMaxElementNesting, qPrintable(QString::number(levels)));
    }
    // A line may break after every run of the bound's length, as Qt's line breaking reads it.
    QVERIFY2(longestUnbreakableRun(*document) <= kMaxUnbrokenRun + 1,
             qPrintable(QString::number(longestUnbreakableRun(*document))));
    QVERIFY2(took < 60000, qPrintable(QString::number(took) + " ms"));

    // The content is still there, only less deeply nested, and it is drawn.
    QCOMPARE(body()->toPlainText().remove(QChar(0x200B)).trimmed(), text);
    QVERIFY(!isFlat(shown));
}

void TestReaderView::nestingKeptUpToTheBound_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<int>("tables");
    QTest::addColumn<int>("blocks");

    QTest::newRow("tables at the bound")
        << nestedTables(kMaxTableNesting) << kMaxTableNesting << 1;
    // Five levels too many: they are dropped, while the text inside them stays as one block.
    QTest::newRow("tables beyond the bound")
        << nestedTables(kMaxTableNesting + 5) << kMaxTableNesting << 1;
    // Three chains side by side give three times the tables and three texts. A count that did not
    // go back down when a table ends would cut the second chain short.
    QTest::newRow("tables beside each other, each nested to the bound")
        << nestedTables(kMaxTableNesting).repeated(3) << 3 * kMaxTableNesting << 3;
    // Mail often leaves these end tags out; they are siblings, not nesting.
    QTest::newRow("paragraphs without end tags")
        << QStringLiteral("<p>line").repeated(200) << 0 << 200;
    QTest::newRow("list items without end tags")
        << "<ul>" + QStringLiteral("<li>item").repeated(200) + "</ul>" << 0 << 200;
    // 100 rows with two cells each make 200 filled blocks in a single table.
    QTest::newRow("table cells and rows without end tags")
        << "<table>" + QStringLiteral("<tr><td>a<td>b").repeated(100) + "</table>" << 1 << 200;
}

void TestReaderView::nestingKeptUpToTheBound()
{
    QFETCH(QString, html);
    QFETCH(int, tables);
    QFETCH(int, blocks);

    MailItem item = ::fullMessage();
    item.setBodyHtml(html);
    view->setMailItem(&item);
    QTextDocument *document = body()->document();
    QCOMPARE(tablesIn(document->rootFrame()), tables);
    int filled = 0;
    // Qt puts empty blocks around tables, so just the blocks with text are counted.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        filled += block.text().isEmpty() ? 0 : 1;
    QCOMPARE(filled, blocks);
}

void TestReaderView::linkClicks_data()
{
    QTest::addColumn<QString>("href");
    // The URL that has to reach the handler; empty when the click must open nothing.
    QTest::addColumn<QString>("opened");

    QTest::newRow("http") << "http://example.org/a?b=1" << "http://example.org/a?b=1";
    QTest::newRow("https") << "https://example.org/" << "https://example.org/";
    QTest::newRow("mailto") << "mailto:bob@example.org" << "mailto:bob@example.org";
    QTest::newRow("mailto, every message field")
        << "mailto:bob@example.org?to=c@example.org&cc=d@example.org&bcc=e@example.org"
           "&subject=Hi%20there&body=a%26b"
        << "mailto:bob@example.org?to=c@example.org&cc=d@example.org&bcc=e@example.org"
           "&subject=Hi%20there&body=a%26b";
    // The field naming a file is left out and the others keep their order, so a link cannot add a
    // local file to a new mail.
    QTest::newRow("mailto with attach")
        << "mailto:bob@example.org?subject=Hi&attach=/home/user/.ssh/id_rsa&body=x"
        << "mailto:bob@example.org?subject=Hi&body=x";
    // Field names are compared without regard to case. Of these four only Body is passed on,
    // spelled as in the link, and the fragment is dropped.
    QTest::newRow("mailto with attachment and other fields")
        << "mailto:bob@example.org?Attachment=%2Fetc%2Fshadow&X-Mailer=a&In-Reply-To=b&Body=x#f"
        << "mailto:bob@example.org?Body=x";
    // With no field left the question mark disappears as well.
    QTest::newRow("mailto with only an attach")
        << "mailto:bob@example.org?ATTACH=file:///etc/passwd" << "mailto:bob@example.org";
    // QUrl turns the scheme into lower case, so a check against lower-case names accepts this
    // link.
    QTest::newRow("upper-case scheme") << "HTTPS://example.org/" << "https://example.org/";
    QTest::newRow("file") << "file:///etc/passwd" << "";
    QTest::newRow("relative") << "notes/readme.html" << "";
    QTest::newRow("fragment") << "#top" << "";
    QTest::newRow("javascript") << "javascript:alert(1)" << "";
    QTest::newRow("ftp") << "ftp://example.org/f" << "";
    QTest::newRow("data") << "data:text/html,<b>x</b>" << "";
}

void TestReaderView::linkClicks()
{
    QFETCH(QString, href);
    QFETCH(QString, opened);

    MailItem item = ::fullMessage();
    item.setBodyHtml(QStringLiteral("<p>before <a href=\"%1\">the link</a> after</p>")
                         .arg(href.toHtmlEscaped()));
    view->setMailItem(&item);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));

    QSignalSpy anchors(body(), &QTextBrowser::anchorClicked);
    QTextCursor cursor = body()->document()->find(QStringLiteral("the link"));
    QVERIFY(!cursor.isNull());
    QVERIFY(cursor.charFormat().isAnchor());
    // Moves two letters into the link, away from its edge, and drops the selection made by find().
    // In "before the link after" the link begins at 7, so the cursor goes to 9. Its rectangle is
    // in viewport coordinates, as the click needs.
    cursor.setPosition(cursor.selectionStart() + 2);
    const QPoint at = body()->cursorRect(cursor).center();
    QTest::mouseClick(body()->viewport(), Qt::LeftButton, {}, at);

    // The click reached the link, whatever became of it.
    QCOMPARE(anchors.size(), 1);
    // The list is compared as a whole, so a link opened twice would fail as well.
    if (opened.isEmpty())
        QCOMPARE(catcher.opened, QList<QUrl>());
    else
        QCOMPARE(catcher.opened, QList<QUrl>{QUrl(opened)});
    // The pane never follows a link itself.
    QCOMPARE(body()->toPlainText(), QStringLiteral("before the link after"));
    // A browser that followed the link would have set its source and replaced the text.
    QVERIFY(body()->source().isEmpty());
}

void TestReaderView::pointerOverALinkShowsItsTarget_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("pointAt");
    QTest::addColumn<QString>("shown"); // empty: no tool tip

    QTest::newRow("text naming another place")
        << "<p>Log in at <a href=\"https://evil.example/login\">https://www.bank.example/</a></p>"
        << "www.bank" << "https://evil.example/login";
    // What comes before the @ is a user name; the host is what follows it. The tip shows the
    // address in full, so that the real host can be seen.
    QTest::newRow("user name looking like a host")
        << "<a href=\"https://www.bank.example@evil.example/\">your bank</a>" << "bank"
        << "https://www.bank.example@evil.example/";
    // The second letter of the host is the Cyrillic U+0430. The tip gives the encoded form of the
    // host, in which the difference from the Latin name is visible.
    QTest::newRow("look-alike letter in the host")
        << "<a href=\"https://b\u0430nk.example/\">https://bank.example/</a>" << "bank"
        << "https://xn--bnk-6cd.example/";
    QTest::newRow("mailto") << "<a href=\"mailto:bob@example.org\">write to Ann</a>" << "Ann"
                            << "mailto:bob@example.org";
    QTest::newRow("text that is no link")
        << "<p>plain words <a href=\"https://example.org/\">link</a></p>" << "plain" << "";
}

void TestReaderView::pointerOverALinkShowsItsTarget()
{
    QFETCH(QString, html);
    QFETCH(QString, pointAt);
    QFETCH(QString, shown);

    QToolTip::hideText();
    // The tip of an earlier row has to be gone, or the row without a link would find it and fail.
    QTRY_VERIFY(!QToolTip::isVisible());
    MailItem item = ::fullMessage();
    item.setBodyHtml(html);
    view->setMailItem(&item);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));

    QTextCursor cursor = body()->document()->find(pointAt);
    QVERIFY(!cursor.isNull());
    cursor.setPosition(cursor.selectionStart() + 1);
    const QPoint at = body()->cursorRect(cursor).center();
    QTest::mouseMove(body()->viewport(), at);
    // The event goes to the viewport, in its coordinates, just as the browser gets it from a
    // resting pointer.
    QHelpEvent hover(QEvent::ToolTip, at, body()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(body()->viewport(), &hover);

    if (shown.isEmpty()) {
        // Checked without waiting: sendEvent() returns after the event is handled, so a tip for
        // this place would be up by now.
        QVERIFY(!QToolTip::isVisible());
        return;
    }
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), shown);
}

void TestReaderView::buttons()
{
    const MailItem item = ::fullMessage();
    view->setMailItem(&item);
    // All four signals are watched together, so a button that raises the signal of another one is
    // noticed.
    QSignalSpy reply(view, &ReaderView::replyRequested);
    QSignalSpy forward(view, &ReaderView::forwardRequested);
    QSignalSpy remove(view, &ReaderView::deleteRequested);
    QSignalSpy detach(view, &ReaderView::detachRequested);

    for (const QString &text : {QStringLiteral("Reply"), QStringLiteral("Forward"),
                                QStringLiteral("Delete")}) {
        QPushButton *b = button(text);
        QVERIFY2(b, qPrintable(text));
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Clicking these three raises none of the four signals and leaves the message on display.
    QCOMPARE(reply.size() + forward.size() + remove.size() + detach.size(), 0);
    QCOMPARE(label("subjectLabel")->text(), QStringLiteral("Quarterly report"));
    QCOMPARE(body()->toPlainText(), QStringLiteral("Hello there"));
    QCOMPARE(button(QStringLiteral("Delete"))->styleSheet(), QStringLiteral("color: red;"));

    // Found by its exact text, arrow included; a changed label makes the lookup give null, which
    // the next check reports.
    QPushButton *detachButton = button(QStringLiteral("\u2197 Abrir en ventana"));
    QVERIFY(detachButton);
    QCOMPARE(detachButton->toolTip(),
             QStringLiteral("Abrir este correo en una ventana independiente"));
    QTest::mouseClick(detachButton, Qt::LeftButton);
    // One click gives one signal, and the check after it makes sure that the other three stay
    // silent.
    QCOMPARE(detach.size(), 1);
    QCOMPARE(reply.size() + forward.size() + remove.size(), 0);
}

QTEST_MAIN(TestReaderView)
#include "tst_readerview.moc"
