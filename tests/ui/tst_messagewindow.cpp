/*
 * Checks how hostile or oversized message headers look in the main window's list and reading pane,
 * and in the separate window that a double click opens. A temporary store is created once; before
 * each test it is emptied and filled with two messages, and the main window is built over it
 * afterwards. Tests that need another subject or sender store one more message, build the main
 * window again and open that message by its id, so that the same checks run on both panes. After a
 * test the message windows are closed first and the main window is destroyed last.
 */
#include "storage/mailitemdao.h"
#include "support/inkrows.h"
#include "support/tempstore.h"
#include "ui/headerlabel.h"
#include "ui/mainmainwindow.h"
#include "ui/readerview.h"

#include <QApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QPointer>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

// 288 letters and the 12 characters of the domain part make 300 without a blank: a label that
// asked for the width of its whole text would push the window wider.
const QString longSender = QString(288, QLatin1Char('s')) + QStringLiteral("@example.org");
// U+202E makes what follows it draw from right to left, so that "fdp.exe" would appear as
// "exe.pdf".
const QString spoofedSubject = QStringLiteral("Invoice \u202Efdp.exe");
// The CR LF would begin a second line that looks like a From header of its own.
const QString spoofedSender = QStringLiteral("a@x.example\r\nFrom: ceo@company.example");

// A message window: a top-level main window other than the main window.
QMainWindow *messageWindow(const QWidget *mainWindow)
{
    // The list also holds hidden top-level windows, hence the visibility check below. The first
    // match wins, so the result is definite while one message window is open.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<QMainWindow *>(w);
        if (window && window != mainWindow && window->isVisible())
            return window;
    }
    return nullptr;
}

// The area of a widget in the coordinates of its window.
QRect inWindow(const QWidget *widget)
{
    // The widget may sit several levels deep; mapTo() adds up the offsets, so the result can be
    // compared directly with the window's own rectangle.
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

QStringList labelTexts(const QWidget *widget)
{
    // findChildren() searches every level below the widget. Callers test the result with
    // contains(), so the order of the labels does not matter.
    QStringList texts;
    for (const QLabel *label : widget->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

} // namespace

// The main window and its message windows with headers that strangers wrote.
class TestMessageWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void longSenderStaysWithinTheMainWindow();
    void spoofedHeadersAreCleanedWhereShown();
    void headerLettersDrawnWhole_data();
    void headerLettersDrawnWhole();
    void longSubjectEndsOnAWholeLine();
    void wrappedSubjectKeepsItsDirection_data();
    void wrappedSubjectKeepsItsDirection();

private:
    // Looked up on each call, because storeAndReopen() replaces the main window and a remembered
    // pointer would dangle.
    QTableView *table() const { return window->findChild<QTableView *>(); }
    QModelIndex rowOf(qint64 id) const;
    void clickRow(qint64 id, bool twice);
    qint64 storeAndReopen(const QString &subject, const QString &sender);
    QMainWindow *openWindowOf(qint64 id);
    QList<QWidget *> panesOf(QMainWindow *opened) const;

    // Declared before the window, so that it is destroyed after it: members go in reverse order.
    std::unique_ptr<TempStore> store;
    std::unique_ptr<MainMainWindow> window;
    // The ids of the two messages that init() stores; 0 means not found.
    qint64 longId = 0;
    qint64 spoofedId = 0;
};

void TestMessageWindow::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
}

void TestMessageWindow::init()
{
    // The store lives for the whole run, so messages added by an earlier test or data row have to
    // go first.
    store->clear();
    MailItem item;
    item.setFolderId(1);
    item.setDate(QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC));
    item.setRead(true);
    item.setMessageId(QStringLiteral("<long@x>"));
    item.setSubject(QStringLiteral("Long sender"));
    item.setSender(longSender);
    QVERIFY(MailItemDao::insert(item));
    item.setMessageId(QStringLiteral("<spoof@x>"));
    item.setSubject(spoofedSubject);
    item.setSender(spoofedSender);
    QVERIFY(MailItemDao::insert(item));
    // The conditional yields the member itself, not its value, so the assignment lands in
    // spoofedId or longId. This relies on the store holding just the two messages inserted above.
    for (const MailItem &stored : MailItemDao::findAll())
        (stored.subject() == spoofedSubject ? spoofedId : longId) = stored.id();
    QVERIFY(longId && spoofedId);

    window = std::make_unique<MainMainWindow>();
    window->show();
    // The clicks and size checks of the tests need a window that is laid out and on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void TestMessageWindow::cleanup()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w != window.get() && qobject_cast<QMainWindow *>(w)) {
            // The guard turns null when the window is deleted. close() has to lead to that
            // deletion, which may happen later in the event loop; QTRY_VERIFY keeps the loop
            // running until then or fails after its timeout.
            QPointer<QWidget> guard(w);
            w->close();
            QTRY_VERIFY(guard.isNull());
        }
    }
    window.reset();
}

// Searches the rows for the id kept under a role of column 0 and returns the cell in column 1,
// which holds the subject. Gives an invalid index when the list lacks the message.
QModelIndex TestMessageWindow::rowOf(qint64 id) const
{
    QAbstractItemModel *model = table()->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->index(r, 0).data(Qt::UserRole + 1).toLongLong() == id)
            return model->index(r, 1);
    }
    return QModelIndex();
}

void TestMessageWindow::clickRow(qint64 id, bool twice)
{
    const QModelIndex index = rowOf(id);
    // A failure here leaves only this helper; the calling test goes on, though it is already
    // marked as failed.
    QVERIFY(index.isValid());
    // visualRect() is in the coordinates of the viewport, which is why the clicks go to the
    // viewport and not to the table.
    const QPoint at = table()->visualRect(index).center();
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, at);
    if (twice) // Qt Test's double click is the second click of a pair
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, at);
}

// Stores one more message and builds the main window anew, so that its list holds it.
qint64 TestMessageWindow::storeAndReopen(const QString &subject, const QString &sender)
{
    MailItem item;
    item.setFolderId(1);
    item.setDate(QDateTime(QDate(2024, 3, 6), QTime(9, 0), Qt::UTC));
    item.setRead(true);
    item.setMessageId(QStringLiteral("<added@x>"));
    item.setSubject(subject);
    item.setSender(sender);
    // QVERIFY returns without a value and so does not suit a function with a result: 0 reports the
    // failure, and the callers verify the id.
    if (!MailItemDao::insert(item))
        return 0;
    qint64 id = 0;
    // The id is found again through the message id, which differs from those of the two messages
    // stored by init().
    for (const MailItem &stored : MailItemDao::findAll()) {
        if (stored.messageId() == item.messageId())
            id = stored.id();
    }
    // The new window is constructed before the assignment destroys the old one, so both exist for
    // a moment.
    window = std::make_unique<MainMainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return 0;
    return id;
}

// Double-clicks the message's row and waits for its window; null when none opens.
QMainWindow *TestMessageWindow::openWindowOf(qint64 id)
{
    clickRow(id, true);
    // Looked up without waiting, so the window has to be open by the time the double click
    // returns.
    QMainWindow *opened = messageWindow(window.get());
    return opened && QTest::qWaitForWindowExposed(opened) ? opened : nullptr;
}

// The reading pane of the main window and that of a message window.
QList<QWidget *> TestMessageWindow::panesOf(QMainWindow *opened) const
{
    // The main window's pane comes first. Failure messages tell the two apart by comparing with
    // the central widget.
    return {window->findChild<ReaderView *>(), opened->centralWidget()};
}

void TestMessageWindow::longSenderStaysWithinTheMainWindow()
{
    // Taken before the message is selected, as the size that the long sender must leave alone.
    const QSize mainSize = window->size();
    clickRow(longId, false);
    auto *pane = window->findChild<ReaderView *>();
    QVERIFY(labelTexts(pane).contains(QStringLiteral("From: ") + longSender));
    QCOMPARE(window->size(), mainSize);
    QVERIFY(QRect(QPoint(0, 0), window->size()).contains(inWindow(pane)));

    clickRow(longId, true);
    QMainWindow *opened = messageWindow(window.get());
    QVERIFY(opened);
    // A message window keeps this size whatever the length of its headers; the next check
    // therefore needs a main window at least 800 wide.
    QCOMPARE(opened->size(), QSize(800, 600));
    QVERIFY(opened->width() <= window->width());
    auto *own = qobject_cast<ReaderView *>(opened->centralWidget());
    QVERIFY(own);
    QVERIFY(labelTexts(own).contains(QStringLiteral("From: ") + longSender));
    for (const QLabel *label : own->findChildren<QLabel *>())
        QVERIFY2(opened->rect().contains(inWindow(label)), qPrintable(label->objectName()));
}

void TestMessageWindow::spoofedHeadersAreCleanedWhereShown()
{
    // The override vanishes without a trace, while the CR LF pair in the sender becomes a single
    // blank.
    const QString subjectShown = QStringLiteral("Invoice fdp.exe");
    const QString senderShown = QStringLiteral("a@x.example From: ceo@company.example");

    // The list.
    const QModelIndex subjectCell = rowOf(spoofedId);
    QCOMPARE(subjectCell.data().toString(), subjectShown);
    // Columns 1 and 2 of a row hold the subject and the sender.
    QCOMPARE(subjectCell.siblingAtColumn(2).data().toString(), senderShown);
    // Its roles keep the values as they came, for whoever reads them.
    QCOMPARE(subjectCell.data(Qt::UserRole + 2).toString(), spoofedSubject);

    // The reading pane and a message window with its title.
    clickRow(spoofedId, true);
    const QStringList paneTexts = labelTexts(window->findChild<ReaderView *>());
    QVERIFY(paneTexts.contains(subjectShown));
    QVERIFY(paneTexts.contains(QStringLiteral("From: ") + senderShown));
    QMainWindow *opened = messageWindow(window.get());
    QVERIFY(opened);
    QCOMPARE(opened->windowTitle(), QStringLiteral("Mail - ") + subjectShown);
    const QStringList windowTexts = labelTexts(opened->centralWidget());
    QVERIFY(windowTexts.contains(subjectShown));
    QVERIFY(windowTexts.contains(QStringLiteral("From: ") + senderShown));

    // The store keeps what came.
    const std::optional<MailItem> stored = MailItemDao::findById(spoofedId);
    QVERIFY(stored);
    QCOMPARE(stored->subject(), spoofedSubject);
    QCOMPARE(stored->sender(), spoofedSender);
}

void TestMessageWindow::headerLettersDrawnWhole_data()
{
    addTallHeaderRows();
}

void TestMessageWindow::headerLettersDrawnWhole()
{
    QFETCH(QString, text);
    QFETCH(qreal, scale);

    // The font is changed before storeAndReopen(), so that the new main window and the message
    // window are built with it. The guard puts the usual font back even when a check returns
    // early; otherwise later rows would scale an already scaled font.
    const QFont usual = QApplication::font();
    QFont font = usual;
    font.setPointSizeF(font.pointSizeF() * scale);
    QApplication::setFont(font);
    auto restore = qScopeGuard([&usual] { QApplication::setFont(usual); });

    const qint64 id = storeAndReopen(QStringLiteral("Hello"), text);
    QVERIFY(id);
    QMainWindow *opened = openWindowOf(id);
    QVERIFY(opened);

    for (QWidget *pane : panesOf(opened)) {
        auto *from = pane->findChild<QLabel *>("fromLabel");
        QVERIFY(from);
        QCOMPARE(from->text(), QStringLiteral("From: ") + text);
        // An empty result means that the ink matches; otherwise the text describes the difference
        // and is printed with the pane it came from.
        const QString mismatch = inkMismatch(from);
        QVERIFY2(mismatch.isEmpty(),
                 qPrintable((pane == opened->centralWidget() ? "window " : "pane ") + mismatch));
    }
}

void TestMessageWindow::longSubjectEndsOnAWholeLine()
{
    // Five characters a thousand times, 5,000 in all: far more than the header's lines hold in
    // either pane.
    const QString subject = QStringLiteral("\u00C1gpy ").repeated(1000);
    const qint64 id = storeAndReopen(subject, QStringLiteral("a@example.org"));
    QVERIFY(id);
    const QSize mainSize = window->size();
    QMainWindow *opened = openWindowOf(id);
    QVERIFY(opened);
    QCOMPARE(window->size(), mainSize);
    QCOMPARE(opened->size(), QSize(800, 600));

    for (QWidget *pane : panesOf(opened)) {
        auto *shown = pane->findChild<QLabel *>("subjectLabel");
        QVERIFY(shown);
        QVERIFY(pane->rect().contains(QRect(shown->mapTo(pane, QPoint(0, 0)), shown->size())));
        const QString mismatch = linesMismatch(shown, HeaderLabel::kMaxLines);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(shown->toolTip(), subject);
    }
}

void TestMessageWindow::wrappedSubjectKeepsItsDirection_data()
{
    QTest::addColumn<QString>("subject");

    // The first strong letter decides the direction of the whole subject: Latin in the first and
    // third rows, Hebrew in the second.
    QTest::newRow("left to right, Hebrew and Arabic words")
        << QStringLiteral("Re: \u05E9\u05DC\u05D5\u05DD and \u0645\u0631\u062D\u0628\u0627 "
                          "mixed text ").repeated(3);
    QTest::newRow("right to left, Latin words")
        << QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD: Re and more "
                          "text ").repeated(3);
    QTest::newRow("left to right, cut")
        << QStringLiteral("Re: \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD and more "
                          "text ").repeated(12);
}

// In the pane and in a message window alike, every line of the subject is drawn as the same
// line of a plain label.
void TestMessageWindow::wrappedSubjectKeepsItsDirection()
{
    QFETCH(QString, subject);

    const qint64 id = storeAndReopen(subject, QStringLiteral("a@example.org"));
    QVERIFY(id);
    QMainWindow *opened = openWindowOf(id);
    QVERIFY(opened);

    for (QWidget *pane : panesOf(opened)) {
        auto *shown = pane->findChild<QLabel *>("subjectLabel");
        QVERIFY(shown);
        // The two panes may differ in width, so the number of lines is worked out for each. Fewer
        // than two would mean that nothing wrapped and the row tested nothing.
        const int needed =
            wrappedLineStarts(subject, shown->font(), shown->contentsRect().width()).size();
        QVERIFY(needed >= 2);
        const QString mismatch =
            wrappedLinesMismatch(shown, qMin(needed, HeaderLabel::kMaxLines));
        // The label is compared on the lines it can show: a subject needing more than kMaxLines is
        // checked up to that bound.
        QVERIFY2(mismatch.isEmpty(),
                 qPrintable((pane == opened->centralWidget() ? "window " : "pane ") + mismatch));
    }
}

QTEST_MAIN(TestMessageWindow)
#include "tst_messagewindow.moc"
