/*
 * Operates a shown ComposeView through clicks, menu entries and typed text, then checks the
 * signals it emits and what is left on the page. Page looks up each widget by its visible text on
 * every call, and sendBy takes one of the three ways to send. A QSignalSpy records sendRequested,
 * and takeSent unpacks one emission into named fields. Two outcomes recur: a message that was sent
 * or discarded leaves an empty page with the focus on To, while a refused one leaves everything as
 * typed.
 */
#include "ui/compose/composeview.h"
#include "ui/compose/richtexteditor.h"

#include "support/invisiblerecipients.h"
#include "support/messageboxwatcher.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The page shown in a window of its own, with its widgets found the way a user finds them:
// by their texts.
struct Page
{
    // Declared before the view, so it is taken before the view is built and can serve as the lower
    // bound for the time the schedule field proposes.
    QDateTime builtAt = QDateTime::currentDateTime();
    ComposeView view;

    Page()
    {
        // The window has to be shown, because isVisible() is false for every child of a window
        // that is not.
        view.show();
        view.activateWindow();
    }

    QLineEdit *edit(const QString &placeholder) const
    {
        // Matching by placeholder also passes over line edits that belong to other widgets, such
        // as the one inside the date and time field. No match gives null, which startState rules
        // out for the fields used here.
        for (QLineEdit *e : view.findChildren<QLineEdit *>())
            if (e->placeholderText() == placeholder)
                return e;
        return nullptr;
    }
    QLineEdit *to() const { return edit(QStringLiteral("Recipients (comma separated)")); }
    QLineEdit *cc() const { return edit(QStringLiteral("Carbon copy")); }
    QLineEdit *bcc() const { return edit(QStringLiteral("Blind carbon copy")); }
    QLineEdit *subject() const { return edit(QStringLiteral("Subject")); }
    RichTextEditor *body() const { return view.findChild<RichTextEditor *>(); }
    QPushButton *button(const QString &text, const QString &toolTip = QString()) const
    {
        // The tooltip is compared only when one is given. It is needed for the two close buttons,
        // which both read "x".
        for (QPushButton *b : view.findChildren<QPushButton *>())
            if (b->text() == text && (toolTip.isEmpty() || b->toolTip() == toolTip))
                return b;
        return nullptr;
    }
    QToolButton *send() const
    {
        // The formatting toolbar makes tool buttons of its own, so the type alone would not single
        // out this one.
        for (QToolButton *b : view.findChildren<QToolButton *>())
            if (b->text() == u"Send")
                return b;
        return nullptr;
    }
    QAction *menuEntry(const QString &text) const
    {
        // Needs the Send button and its menu to exist. The entries are read without opening the
        // menu.
        for (QAction *a : send()->menu()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    QDateTimeEdit *scheduleEdit() const { return view.findChild<QDateTimeEdit *>(); }
    // Relies on each optional field sitting directly in the widget that is shown and hidden as a
    // line. Tests ask that widget, because a field's own isHidden() stays false when only its
    // parent was hidden.
    QWidget *rowOf(QWidget *child) const { return child->parentWidget(); }
};

void clickSend(QToolButton *send)
{
    // The main part of the button, away from its menu arrow.
    QTest::mouseClick(send, Qt::LeftButton, {}, QPoint(10, send->height() / 2));
}

// Sends the way a user does: "button" (the main part of Send), "menu" (Send Now) or
// "schedule" (Schedule for later..., then Schedule Send).
void sendBy(const Page &page, const QString &how)
{
    if (how == u"button") {
        clickSend(page.send());
    } else if (how == u"menu") {
        // trigger() fires the entry without opening the popup, so no menu has to be closed
        // afterwards.
        page.menuEntry(QStringLiteral("Send Now"))->trigger();
    } else {
        // Any other text ends up here, so a mistyped name in a data row would go out as a
        // scheduled send.
        page.menuEntry(QStringLiteral("Schedule for later..."))->trigger();
        QTest::mouseClick(page.button(QStringLiteral("Schedule Send")), Qt::LeftButton);
    }
}

// The page as a fresh one shows it: every field empty, the optional lines closed.
void verifyStartsEmpty(const Page &page)
{
    // A failed check returns from this helper only, not from the test. Callers that go on
    // afterwards ask currentTestFailed() first.
    QVERIFY(page.to()->text().isEmpty());
    QVERIFY(page.cc()->text().isEmpty());
    QVERIFY(page.bcc()->text().isEmpty());
    QVERIFY(page.subject()->text().isEmpty());
    QVERIFY(page.body()->toPlainText().isEmpty());
    QVERIFY(page.rowOf(page.cc())->isHidden());
    QVERIFY(page.rowOf(page.bcc())->isHidden());
    QVERIFY(page.rowOf(page.scheduleEdit())->isHidden());
    QVERIFY(page.button(QStringLiteral("Cc"))->isVisible());
    QVERIFY(page.button(QStringLiteral("Bcc"))->isVisible());
}

// Distinct colours in a widget's grab: a flat fill has one.
int colourCount(QWidget *widget)
{
    // Renders the widget as it would be painted. Every pixel is then read, which is cheap for
    // something as small as a button.
    const QImage image = widget->grab().toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

// The members stand in the order of the signal's arguments, since takeSent fills them by position.
struct Sent
{
    QString to, cc, bcc, subject, body;
    QDateTime scheduleTime;
};

Sent takeSent(QSignalSpy &spy)
{
    // Takes the emission out of the spy, so a later size of 1 means one new signal. The spy may
    // not be empty, so callers compare its size first.
    const QList<QVariant> args = spy.takeFirst();
    return {args[0].toString(), args[1].toString(), args[2].toString(), args[3].toString(),
            args[4].toString(), args[5].toDateTime()};
}

}

// There are no shared members: each test builds its own page and can run alone or in any order.
class TestComposeView : public QObject
{
    Q_OBJECT

private slots:
    void startState();
    void copyLineToggles_data();
    void copyLineToggles();
    void sendPassesVisibleCopies_data();
    void sendPassesVisibleCopies();
    void sendWithOnlyRecipient();
    void sendWithoutRecipient_data();
    void sendWithoutRecipient();
    void recipientPartsOfTheToField_data();
    void recipientPartsOfTheToField();
    void finishedMessageStartsEmpty_data();
    void finishedMessageStartsEmpty();
    void receiverActsInsideSignal_data();
    void receiverActsInsideSignal();
    void scheduledSend();
    void discardAndDetach();
    void everyToolReachable_data();
    void everyToolReachable();
    void initializeComposition();
    void startNewEmail_data();
    void startNewEmail();
    void setters();
};

void TestComposeView::startState()
{
    Page page;
    // Checked first because everything below uses these pointers without asking again.
    QVERIFY(page.to() && page.cc() && page.bcc() && page.subject() && page.body());
    QVERIFY(page.rowOf(page.cc())->isHidden());
    QVERIFY(page.rowOf(page.bcc())->isHidden());
    QVERIFY(page.rowOf(page.scheduleEdit())->isHidden());
    QVERIFY(page.button(QStringLiteral("Cc"))->isVisible());
    QVERIFY(page.button(QStringLiteral("Bcc"))->isVisible());

    auto *layout = qobject_cast<QVBoxLayout *>(page.view.layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(20, 15, 20, 15));
    QCOMPARE(layout->spacing(), 8);
    // The formatting toolbar sits directly above the editor, which takes the spare height.
    const int editorIndex = layout->indexOf(page.body());
    // Found relative to the editor's own index, so lines added higher up do not disturb the check.
    QCOMPARE(layout->itemAt(editorIndex - 1)->widget(), page.view.findChild<QToolBar *>());
    QCOMPARE(layout->stretch(editorIndex), 1);

    QCOMPARE(page.subject()->height(), 40);
    QVERIFY(page.subject()->font().bold());
    QVERIFY(page.button(QStringLiteral("\u21E5 Detach"),
                        QStringLiteral("Open compose window in a separate window")));
    // The two close buttons have the same text; their tooltips are what tells them apart for the
    // user and for these tests.
    QVERIFY(page.button(QStringLiteral("x"), QStringLiteral("Hide Cc")));
    QVERIFY(page.button(QStringLiteral("x"), QStringLiteral("Hide Bcc")));
    QVERIFY(page.button(QStringLiteral("Schedule Send")));
    QVERIFY(page.button(QStringLiteral("Discard")));
    // This mode splits the button into a main part and an arrow, which is why clicks in these
    // tests aim near the left edge.
    QCOMPARE(page.send()->popupMode(), QToolButton::MenuButtonPopup);
    QCOMPARE(page.send()->toolButtonStyle(), Qt::ToolButtonTextOnly);
    // As a child of the view the menu is deleted together with it.
    QCOMPARE(page.send()->menu()->parent(), &page.view);
    QVERIFY(page.menuEntry(QStringLiteral("Send Now")));
    QVERIFY(page.menuEntry(QStringLiteral("Schedule for later...")));

    QCOMPARE(page.scheduleEdit()->displayFormat(), QStringLiteral("dd/MM/yyyy hh:mm AP"));
    QVERIFY(page.scheduleEdit()->calendarPopup());
}

void TestComposeView::copyLineToggles_data()
{
    // One row holds the three texts that lead to one line: its opening button, the tooltip of its
    // close button and the placeholder of its field.
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<QString>("hideTip");
    QTest::addColumn<QString>("placeholder");
    QTest::newRow("cc") << QStringLiteral("Cc") << QStringLiteral("Hide Cc")
                        << QStringLiteral("Carbon copy");
    QTest::newRow("bcc") << QStringLiteral("Bcc") << QStringLiteral("Hide Bcc")
                         << QStringLiteral("Blind carbon copy");
}

void TestComposeView::copyLineToggles()
{
    QFETCH(QString, toggle);
    QFETCH(QString, hideTip);
    QFETCH(QString, placeholder);

    Page page;
    // Looked up once and used throughout, since the line is hidden and shown again, not rebuilt.
    QPushButton *open = page.button(toggle);
    QPushButton *close = page.button(QStringLiteral("x"), hideTip);
    QLineEdit *field = page.edit(placeholder);
    QWidget *row = page.rowOf(field);

    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY(row->isVisible());
    QVERIFY(open->isHidden());
    // focusWidget() reports the focus within this window, so the check does not depend on the
    // window being the active one.
    QCOMPARE(page.view.focusWidget(), field);

    field->setText(QStringLiteral("kept@example.org"));
    QTest::mouseClick(close, Qt::LeftButton);
    // Closing only hides the line. Its text must survive and be there when the line is opened
    // again, as the last check shows.
    QVERIFY(row->isHidden());
    QVERIFY(open->isVisible());

    QTest::mouseClick(open, Qt::LeftButton);
    QVERIFY(row->isVisible());
    QCOMPARE(field->text(), QStringLiteral("kept@example.org"));
}

void TestComposeView::sendPassesVisibleCopies_data()
{
    QTest::addColumn<bool>("openCc");
    QTest::addColumn<bool>("openBcc");
    QTest::addColumn<bool>("viaMenu");

    QTest::newRow("both hidden") << false << false << false;
    QTest::newRow("cc shown") << true << false << false;
    QTest::newRow("bcc shown") << false << true << false;
    QTest::newRow("both shown") << true << true << false;
    // The menu route is tried at both ends, nothing open and everything open, as it should differ
    // from the button only in how it is started.
    QTest::newRow("both hidden, menu") << false << false << true;
    QTest::newRow("both shown, menu") << true << true << true;
}

void TestComposeView::sendPassesVisibleCopies()
{
    QFETCH(bool, openCc);
    QFETCH(bool, openBcc);
    QFETCH(bool, viaMenu);

    Page page;
    QSignalSpy spy(&page.view, &ComposeView::sendRequested);
    // The stray blanks are deliberate: addresses and subject must reach the receiver exactly as
    // typed, and any trimming would show.
    page.to()->setText(QStringLiteral("  ana@example.org, bo@example.org "));
    // Both copy fields are filled in every row, open or not, so that visibility alone decides what
    // is sent.
    page.cc()->setText(QStringLiteral(" carla@example.org"));
    page.bcc()->setText(QStringLiteral("dan@example.org "));
    page.subject()->setText(QStringLiteral(" Hola "));
    page.body()->setPlainText(QStringLiteral("Cuerpo"));
    if (openCc)
        QTest::mouseClick(page.button(QStringLiteral("Cc")), Qt::LeftButton);
    if (openBcc)
        QTest::mouseClick(page.button(QStringLiteral("Bcc")), Qt::LeftButton);
    // Taken before sending, because the editor is empty afterwards and there would be nothing left
    // to compare with.
    const QString html = page.body()->toHtml();

    if (viaMenu)
        page.menuEntry(QStringLiteral("Send Now"))->trigger();
    else
        QTest::mouseClick(page.send(), Qt::LeftButton, {}, QPoint(10, page.send()->height() / 2));

    QCOMPARE(spy.size(), 1);
    const Sent sent = takeSent(spy);
    QCOMPARE(sent.to, QStringLiteral("  ana@example.org, bo@example.org "));
    // A closed line is sent as empty although its field still holds text, so a user never sends to
    // an address that is out of sight.
    QCOMPARE(sent.cc, openCc ? QStringLiteral(" carla@example.org") : QString());
    QCOMPARE(sent.bcc, openBcc ? QStringLiteral("dan@example.org ") : QString());
    QCOMPARE(sent.subject, QStringLiteral(" Hola "));
    QCOMPARE(sent.body, html);
    QVERIFY(sent.body.contains(QStringLiteral("Cuerpo")));
    // A null time means "send now"; the scheduled route passes a valid one.
    QVERIFY(sent.scheduleTime.isNull());

    // The sent message leaves the page; the next one starts empty.
    verifyStartsEmpty(page);
}

void TestComposeView::sendWithOnlyRecipient()
{
    Page page;
    QSignalSpy spy(&page.view, &ComposeView::sendRequested);
    page.to()->setText(QStringLiteral("ana@example.org"));
    clickSend(page.send());
    QCOMPARE(spy.size(), 1);
    const Sent sent = takeSent(spy);
    QCOMPARE(sent.to, QStringLiteral("ana@example.org"));
    // The recipient is the only thing a message must have; an empty subject raises no question and
    // blocks nothing.
    QVERIFY(sent.cc.isEmpty() && sent.bcc.isEmpty() && sent.subject.isEmpty());
    QVERIFY(sent.scheduleTime.isNull());
    QVERIFY(!sent.scheduleTime.isValid());
}

void TestComposeView::sendWithoutRecipient_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("how");

    // Three ways to send times two kinds of empty field gives six rows, so none of the routes can
    // skip the check.
    for (const QString &how : {QStringLiteral("button"), QStringLiteral("menu"),
                               QStringLiteral("schedule")}) {
        QTest::newRow(qPrintable(QStringLiteral("nothing, ") + how)) << QString() << how;
        QTest::newRow(qPrintable(QStringLiteral("blanks, ") + how)) << QStringLiteral(" \t ") << how;
    }
}

void TestComposeView::sendWithoutRecipient()
{
    QFETCH(QString, to);
    QFETCH(QString, how);

    Page page;
    QSignalSpy spy(&page.view, &ComposeView::sendRequested);
    page.to()->setText(to);
    page.subject()->setText(QStringLiteral("Kept"));
    page.body()->setPlainText(QStringLiteral("kept body"));
    // The focus is moved away from To first; otherwise the final check would pass even if the page
    // never set it.
    page.subject()->setFocus();

    // The watcher is in place before sendBy because the box comes up during that call.
    MessageBoxWatcher boxes;
    bool warningBox = false;
    // Icon and buttons are read while the box is on screen. The comparison is exact, so a box with
    // a second button besides OK would not pass.
    boxes.onShown([&warningBox](QMessageBox *box) {
        warningBox = box->icon() == QMessageBox::Warning
            && box->standardButtons() == QMessageBox::StandardButtons(QMessageBox::Ok);
    });
    sendBy(page, how);

    // The compose dialog's own warning, over the page, and nothing sent.
    QCOMPARE(boxes.seen().size(), 1);
    QCOMPARE(boxes.seen().first().title, QStringLiteral("Missing Recipient"));
    QCOMPARE(boxes.seen().first().text, QStringLiteral("Please enter at least one recipient."));
    // With the page as its parent the box belongs to this window and not to the application at
    // large.
    QCOMPARE(boxes.seen().first().parent.data(), &page.view);
    QVERIFY(warningBox);
    QVERIFY(spy.isEmpty());
    // The message stays for the user to address, with the focus on To.
    QCOMPARE(page.to()->text(), to);
    QCOMPARE(page.subject()->text(), QStringLiteral("Kept"));
    QCOMPARE(page.body()->toPlainText(), QStringLiteral("kept body"));
    QCOMPARE(page.view.focusWidget(), page.to());
}

void TestComposeView::recipientPartsOfTheToField_data()
{
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("sent");

    // Nine fields through three routes make 27 rows, plus the shared list of invisible recipients.
    // In " ; ,a" the parts are two blanks and "a": one named part is enough, and it need not look
    // like an address.
    const QList<QPair<QString, bool>> fields{
        {QString(), false},
        {QStringLiteral("   "), false},
        {QStringLiteral(","), false},
        {QStringLiteral(" , ;"), false},
        {QStringLiteral(";;"), false},
        {QStringLiteral("\t;\t,\t"), false},
        {QStringLiteral("a@example.com"), true},
        {QStringLiteral("a@example.com, "), true},
        {QStringLiteral(" ; ,a"), true},
    };
    for (const QString &how : {QStringLiteral("button"), QStringLiteral("menu"),
                               QStringLiteral("schedule")}) {
        // Tabs are written as \t in the row name to keep it readable in the output. The
        // replacement works on a copy, so the row still receives the real tabs.
        for (const auto &[to, sent] : fields)
            QTest::addRow("\"%s\", %s", qPrintable(QString(to).replace(QLatin1Char('\t'), QStringLiteral("\\t"))),
                          qPrintable(how))
                << to << how << sent;
        // Each shared row brings its own expectation: "named" says whether its text names anyone.
        for (const InvisibleRecipient &row : invisibleRecipients())
            QTest::addRow("%s, %s", row.name, qPrintable(how)) << row.to << how << row.named;
    }
}

// A To field whose parts between commas and semicolons hold only blanks and characters that
// draw nothing names nobody.
void TestComposeView::recipientPartsOfTheToField()
{
    QFETCH(QString, to);
    QFETCH(QString, how);
    QFETCH(bool, sent);

    Page page;
    QSignalSpy spy(&page.view, &ComposeView::sendRequested);
    page.to()->setText(to);
    // Starts away from To, so that the focus check after a refusal means something.
    page.subject()->setFocus();
    MessageBoxWatcher boxes;
    sendBy(page, how);

    if (sent) {
        QVERIFY(boxes.seen().isEmpty());
        QCOMPARE(spy.size(), 1);
        QCOMPARE(takeSent(spy).to, to); // as typed
        return;
    }
    QCOMPARE(boxes.seen().size(), 1);
    QCOMPARE(boxes.seen().first().title, QStringLiteral("Missing Recipient"));
    QVERIFY(spy.isEmpty());
    QCOMPARE(page.to()->text(), to);
    QCOMPARE(page.view.focusWidget(), page.to());
}

void TestComposeView::finishedMessageStartsEmpty_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("sends");
    QTest::newRow("Send") << QStringLiteral("button") << true;
    QTest::newRow("Send Now in the menu") << QStringLiteral("menu") << true;
    QTest::newRow("Schedule Send") << QStringLiteral("schedule") << true;
    // Discarding ends a message just as sending does, so the same cleanup is expected with a
    // different signal.
    QTest::newRow("Discard") << QStringLiteral("discard") << false;
}

void TestComposeView::finishedMessageStartsEmpty()
{
    QFETCH(QString, how);
    QFETCH(bool, sends);

    Page page;
    QSignalSpy sent(&page.view, &ComposeView::sendRequested);
    QSignalSpy discarded(&page.view, &ComposeView::discardRequested);
    // Every optional line is opened and every field filled, so that finding the page empty
    // afterwards proves each of them was reset.
    QTest::mouseClick(page.button(QStringLiteral("Cc")), Qt::LeftButton);
    QTest::mouseClick(page.button(QStringLiteral("Bcc")), Qt::LeftButton);
    page.to()->setText(QStringLiteral("ana@example.org"));
    page.cc()->setText(QStringLiteral("cc@example.org"));
    page.bcc()->setText(QStringLiteral("bcc@example.org"));
    page.subject()->setText(QStringLiteral("Old"));
    page.body()->setPlainText(QStringLiteral("old body"));
    // The schedule line is open in all four rows. Plain Send and Send Now must still pass no time;
    // only Schedule Send uses the field.
    page.menuEntry(QStringLiteral("Schedule for later..."))->trigger();

    if (how == u"button")
        clickSend(page.send());
    else if (how == u"menu")
        page.menuEntry(QStringLiteral("Send Now"))->trigger();
    else if (how == u"schedule")
        QTest::mouseClick(page.button(QStringLiteral("Schedule Send")), Qt::LeftButton);
    else
        QTest::mouseClick(page.button(QStringLiteral("Discard")), Qt::LeftButton);

    // Exactly one of the two signals fires: a send is not also a discard, nor the other way round.
    QCOMPARE(sent.size(), sends ? 1 : 0);
    QCOMPARE(discarded.size(), sends ? 0 : 1);
    if (sends) {
        const Sent message = takeSent(sent);
        QCOMPARE(message.to, QStringLiteral("ana@example.org"));
        QCOMPARE(message.cc, QStringLiteral("cc@example.org"));
        QCOMPARE(message.bcc, QStringLiteral("bcc@example.org"));
        QCOMPARE(message.subject, QStringLiteral("Old"));
        QVERIFY(message.body.contains(QStringLiteral("old body")));
        // Only the schedule row may carry a time, even though the others had the line open as
        // well.
        QCOMPARE(message.scheduleTime.isValid(), how == u"schedule");
    }
    verifyStartsEmpty(page);
    // Stops here if the helper failed, since its failed check has only ended the helper.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(page.view.focusWidget(), page.to());

    // What the user types now is the next message, and only that.
    QTest::keyClicks(page.to(), QStringLiteral("bo@example.org"));
    clickSend(page.send());
    // The first message was taken out of the spy, or, for Discard, never recorded, so one entry is
    // right in all four rows.
    QCOMPARE(sent.size(), 1);
    const Sent next = takeSent(sent);
    QCOMPARE(next.to, QStringLiteral("bo@example.org"));
    QVERIFY(next.cc.isEmpty() && next.bcc.isEmpty() && next.subject.isEmpty());
    // The body is HTML and not an empty string even when nothing was typed, so the check looks for
    // the old text instead.
    QVERIFY(!next.body.contains(QStringLiteral("old body")));
}

void TestComposeView::receiverActsInsideSignal_data()
{
    // Two routes times two reactions. A receiver may close the page from inside the signal or
    // start preparing the next message on it.
    QTest::addColumn<bool>("discard");
    QTest::addColumn<bool>("deletePage");
    QTest::newRow("send, page deleted") << false << true;
    QTest::newRow("discard, page deleted") << true << true;
    QTest::newRow("send, next recipient set") << false << false;
    QTest::newRow("discard, next recipient set") << true << false;
}

void TestComposeView::receiverActsInsideSignal()
{
    QFETCH(bool, discard);
    QFETCH(bool, deletePage);

    // On the heap so that the receiver can delete it. The view is a member of Page and goes with
    // it.
    auto *page = new Page;
    QPointer<ComposeView> view(&page->view);
    page->to()->setText(QStringLiteral("ana@example.org"));
    page->subject()->setText(QStringLiteral("Old"));
    int calls = 0;
    const auto act = [&] {
        ++calls;
        // This destroys the view while its own signal is still being emitted, so the view must not
        // touch its members once the receiver has run.
        if (deletePage)
            delete page;
        else
            page->view.setTo(QStringLiteral("reply@example.org"));
    };
    if (discard) {
        // The view is the context object too, so the lambda is called directly, inside the emit.
        connect(view, &ComposeView::discardRequested, view, act);
        // The Discard button is a child of the view, so in the deleting row it disappears during
        // its own click.
        QTest::mouseClick(page->button(QStringLiteral("Discard")), Qt::LeftButton);
    } else {
        connect(view, &ComposeView::sendRequested, view, act);
        page->menuEntry(QStringLiteral("Send Now"))->trigger();
    }

    QCOMPARE(calls, 1);
    // Null exactly in the rows that delete. The early return below keeps the test from using the
    // freed page.
    QCOMPARE(view.isNull(), deletePage);
    if (deletePage)
        return;
    // The page had started the next message before the receiver prepared it.
    QCOMPARE(page->to()->text(), QStringLiteral("reply@example.org"));
    // Had the page been cleared after the signal, the recipient set by the receiver would be lost
    // as well; only the old subject may be gone.
    QVERIFY(page->subject()->text().isEmpty());
    // Reached only when the receiver left the page alive, so it is deleted once in every row.
    delete page;
}

void TestComposeView::scheduledSend()
{
    Page page;
    QSignalSpy spy(&page.view, &ComposeView::sendRequested);
    QWidget *row = page.rowOf(page.scheduleEdit());

    page.menuEntry(QStringLiteral("Schedule for later..."))->trigger();
    QVERIFY(row->isVisible());
    // Opening the schedule line is only a choice of time; nothing is sent yet.
    QVERIFY(spy.isEmpty());

    // The field proposes one hour after the page was built.
    const QDateTime proposed = page.scheduleEdit()->dateTime();
    // The minute of slack allows for a field that drops seconds: built at 10:00:45 it may propose
    // 11:00:00, which is later than the limit of 10:59:45.
    QVERIFY(proposed >= page.builtAt.addSecs(3600 - 60));
    // The current time is read after the page was built, so a proposal of one hour from then
    // cannot lie beyond this.
    QVERIFY(proposed <= QDateTime::currentDateTime().addSecs(3600));

    page.to()->setText(QStringLiteral("ana@example.org"));
    // Typed into a closed line, so the scheduled route must leave it out just as plain sending
    // does.
    page.cc()->setText(QStringLiteral("hidden@example.org"));
    QTest::mouseClick(page.button(QStringLiteral("Schedule Send")), Qt::LeftButton);
    QCOMPARE(spy.size(), 1);
    Sent sent = takeSent(spy);
    QCOMPARE(sent.to, QStringLiteral("ana@example.org"));
    QVERIFY(sent.cc.isEmpty());
    QVERIFY(sent.scheduleTime.isValid());
    // The receiver gets the very time the field showed, not one worked out again at the click.
    QCOMPARE(sent.scheduleTime, proposed);
    // The next message starts without the schedule line.
    QVERIFY(row->isHidden());

    // A time in the past is passed on as it is.
    page.menuEntry(QStringLiteral("Schedule for later..."))->trigger();
    QVERIFY(row->isVisible());
    page.to()->setText(QStringLiteral("ana@example.org"));
    const QDateTime past(QDate(2020, 3, 4), QTime(9, 30));
    page.scheduleEdit()->setDateTime(past);
    QTest::mouseClick(page.button(QStringLiteral("Schedule Send")), Qt::LeftButton);
    QCOMPARE(spy.size(), 1);
    sent = takeSent(spy);
    // The page does not judge the time; what to do with one that has passed is left to the
    // receiver.
    QCOMPARE(sent.scheduleTime, past);
}

void TestComposeView::discardAndDetach()
{
    Page page;
    // One spy for each signal shows that a button raises its own and none of the others.
    QSignalSpy discard(&page.view, &ComposeView::discardRequested);
    QSignalSpy detach(&page.view, &ComposeView::detachRequested);
    QSignalSpy send(&page.view, &ComposeView::sendRequested);
    page.to()->setText(QStringLiteral("ana@example.org"));
    page.subject()->setText(QStringLiteral("Draft"));

    QTest::mouseClick(page.button(QStringLiteral("Discard")), Qt::LeftButton);
    QCOMPARE(discard.size(), 1);
    QVERIFY(page.to()->text().isEmpty());
    QVERIFY(page.subject()->text().isEmpty());

    QTest::mouseClick(page.button(QStringLiteral("\u21E5 Detach")), Qt::LeftButton);
    QCOMPARE(detach.size(), 1);
    // The signal carries the page itself, so the receiver knows which widget to move into another
    // window.
    QCOMPARE(detach.first().first().value<QWidget *>(), &page.view);
    QVERIFY(send.isEmpty());
    // Still the one from before: detaching is not a way of discarding.
    QCOMPARE(discard.size(), 1);
}

void TestComposeView::everyToolReachable_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("800 px") << 800;
    QTest::newRow("640 px") << 640;
}

void TestComposeView::everyToolReachable()
{
    QFETCH(int, width);

    ComposeView view;
    view.resize(width, 600);
    view.show();
    // The toolbar decides which tools fit when it is laid out, so the geometry is read only after
    // the window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // A minimum width could force the window wider than asked, and the rest would then test
    // another width than the row says.
    QCOMPARE(view.width(), width);
    auto *toolbar = view.findChild<QToolBar *>();
    QVERIFY(toolbar);

    // The tools the user can see and the ones that went behind the extension button.
    QStringList hidden;
    int tools = 0;
    for (QAction *action : toolbar->actions()) {
        // Separators are skipped, and so are actions without a text, as they have no name to look
        // for in the menu.
        if (action->isSeparator() || action->text().isEmpty())
            continue;
        ++tools;
        QWidget *button = toolbar->widgetForAction(action);
        // A tool counts as in reach only when its button is visible and lies wholly inside the
        // toolbar; one cut off at the edge goes on the hidden list.
        if (button && button->isVisible() && toolbar->rect().contains(button->geometry()))
            continue;
        hidden << action->text();
    }
    QCOMPARE(tools, 13);
    // Thirteen tools and two boxes need more room than these widths give.
    QVERIFY(!hidden.isEmpty());

    // The object name Qt itself gives to the button that opens the tools that do not fit.
    auto *extension = toolbar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
    QVERIFY(extension);
    QVERIFY(extension->isVisible());
    QVERIFY(toolbar->rect().contains(extension->geometry()));
    // A button squeezed to a few pixels would be visible by Qt's account but hard to hit.
    QVERIFY(extension->width() >= 8 && extension->height() >= 8);
    // Its arrow is drawn: the grab is no flat strip of the toolbar's colour.
    QVERIFY2(colourCount(extension) > 2, qPrintable(QString::number(colourCount(extension))));

    // A click opens the hidden tools, every one of them.
    QStringList offered;
    // Set up before the click, because an open popup may hold the click call until it is closed.
    // The timer then does the reading and closing from inside that wait.
    QTimer answer;
    connect(&answer, &QTimer::timeout, &answer, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // The popup may not be up yet at the first tick, so the timer simply tries again 10 ms
        // later.
        if (!menu || !menu->isVisible())
            return;
        // Stopped before the menu is read, so the texts are collected once. The stopped timer is
        // also the sign the test waits for.
        answer.stop();
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                offered << action->text();
        menu->close();
    });
    answer.start(10);
    QTest::mouseClick(extension, Qt::LeftButton);
    // Covers the case where the click returns before the menu was answered; it keeps the event
    // loop going until the timer has done its work.
    QTRY_VERIFY(!answer.isActive());
    // Only this direction matters: each hidden tool must be offered, while the menu may list more
    // than that.
    for (const QString &text : hidden)
        QVERIFY2(offered.contains(text), qPrintable(text + QStringLiteral(" not offered")));
}

void TestComposeView::initializeComposition()
{
    Page page;
    QSignalSpy spy(&page.view, &ComposeView::sendRequested);
    // Opens all lines and fills all fields, so the reset has something to undo in each.
    QTest::mouseClick(page.button(QStringLiteral("Cc")), Qt::LeftButton);
    QTest::mouseClick(page.button(QStringLiteral("Bcc")), Qt::LeftButton);
    page.menuEntry(QStringLiteral("Schedule for later..."))->trigger();
    page.to()->setText(QStringLiteral("ana@example.org"));
    page.cc()->setText(QStringLiteral("cc@example.org"));
    page.bcc()->setText(QStringLiteral("bcc@example.org"));
    page.subject()->setText(QStringLiteral("Old"));
    page.body()->setPlainText(QStringLiteral("old body"));
    const QDateTime chosen(QDate(2030, 1, 2), QTime(8, 0));
    page.scheduleEdit()->setDateTime(chosen);
    // Moves the focus off To, so that finding it there later is the work of initializeComposition.
    page.subject()->setFocus();

    page.view.initializeComposition();

    verifyStartsEmpty(page);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(page.view.focusWidget(), page.to());
    // The chosen time is the one thing that is kept: the schedule line closes, but its value is
    // not set back.
    QCOMPARE(page.scheduleEdit()->dateTime(), chosen);

    // The copy lines count as hidden again: text typed into them now is not sent.
    page.to()->setText(QStringLiteral("ana@example.org"));
    page.cc()->setText(QStringLiteral("late@example.org"));
    QTest::mouseClick(page.send(), Qt::LeftButton, {}, QPoint(10, page.send()->height() / 2));
    // The single entry also shows that initializeComposition itself sent nothing.
    QCOMPARE(spy.size(), 1);
    QVERIFY(takeSent(spy).cc.isEmpty());

    // One click on "Cc" opens the line again.
    QTest::mouseClick(page.button(QStringLiteral("Cc")), Qt::LeftButton);
    QVERIFY(page.rowOf(page.cc())->isVisible());
}

void TestComposeView::startNewEmail_data()
{
    QTest::addColumn<QString>("recipient");
    QTest::newRow("empty") << QString();
    // The leading blank must still be there afterwards: the recipient is put in as given.
    QTest::newRow("address") << QStringLiteral(" ana@example.org");
}

void TestComposeView::startNewEmail()
{
    QFETCH(QString, recipient);
    Page page;
    // Leftovers of another message, so the test sees that starting a new one clears the page
    // before the recipient goes in; with an empty recipient To ends up empty.
    page.to()->setText(QStringLiteral("previous@example.org"));
    page.subject()->setText(QStringLiteral("Previous"));
    page.subject()->setFocus();

    page.view.startNewEmail(recipient);
    QCOMPARE(page.to()->text(), recipient);
    QVERIFY(page.subject()->text().isEmpty());
    QCOMPARE(page.view.focusWidget(), page.to());
}

void TestComposeView::setters()
{
    Page page;
    // Text that the first two setters must not disturb; each setter changes its own field alone.
    page.body()->setPlainText(QStringLiteral("old text"));
    page.cc()->setText(QStringLiteral("cc@example.org"));

    page.view.setTo(QStringLiteral("ana@example.org"));
    page.view.setSubject(QStringLiteral("Re: Hola"));
    QCOMPARE(page.to()->text(), QStringLiteral("ana@example.org"));
    QCOMPARE(page.subject()->text(), QStringLiteral("Re: Hola"));
    QCOMPARE(page.body()->toPlainText(), QStringLiteral("old text"));
    QCOMPARE(page.cc()->text(), QStringLiteral("cc@example.org"));
    // The Cc text is kept but its line stays closed; filling To and Subject does not open it.
    QVERIFY(page.rowOf(page.cc())->isHidden());

    page.view.setBody(QStringLiteral("<p><b>Nuevo</b> texto</p>"));
    // setBody reads its text as HTML and replaces the whole body, so neither tags nor the old text
    // remain.
    QCOMPARE(page.body()->toPlainText(), QStringLiteral("Nuevo texto"));
    QTextCursor cursor(page.body()->document());
    // charFormat() describes the character before the cursor, here the "u" of the bold word
    // "Nuevo". 700 is the weight of bold type, so the formatting came through and not just the
    // words.
    cursor.setPosition(2);
    QCOMPARE(cursor.charFormat().fontWeight(), 700);
    QCOMPARE(page.to()->text(), QStringLiteral("ana@example.org"));
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(TestComposeView)
#include "tst_composeview.moc"
