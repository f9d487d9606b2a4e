/*
 * Drives a real NewMessageDialog through its widgets and checks what it reports back, with its
 * prompts replaced by canned answers so that no modal box stops a run. A Fixture holds the dialog,
 * the answers to give and a record of the warnings and questions raised. A typical test sets the
 * answers first, then types, clicks or closes as a user would, and last compares the widgets, the
 * record and the dialog's result. Tests with many cases fetch their input from the rows built by
 * the slot of the same name ending in _data. Widgets are found by type, placeholder or button
 * text, so a changed label in the dialog breaks the lookup here.
 */
#include "ui/compose/newmessagedialog.h"

#include "support/invisiblerecipients.h"
#include "support/textdocumentimages.h"

#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QTextList>
#include <QTextTable>
#include <QToolBar>

namespace {

// One call of the question prompt as the dialog made it, kept so that a test can compare the
// wording and the buttons offered after the dialog has already acted on the answer.
struct Question
{
    QString title, text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
};

// The dialog, shown, with every prompt answered by the test and every question recorded.
struct Fixture
{
    // Declared before the dialog because members are initialised in this order: the time is taken
    // before the dialog exists, which makes it a sound lower bound for a time the dialog proposes
    // by itself.
    QDateTime builtAt = QDateTime::currentDateTime();
    // This initialiser is not used when the constructor below runs, since its own initialiser for
    // the dialog takes precedence.
    NewMessageDialog dialog{QList<QString>{}};
    // Each entry is the title and the text joined by " | ", the form that MissingRecipient and
    // InvalidTime are written in.
    QStringList warnings;
    QList<Question> questions;
    // Cancel as the default keeps the dialog open if a question comes up where a test expected
    // none, so the checks that it closed fail as well.
    QMessageBox::StandardButton answer = QMessageBox::Cancel;
    // An empty list plays the user who cancels the file prompt. The same holds for an image path
    // left unset below.
    QStringList filesToAttach;
    QString imageToInsert;

    explicit Fixture(const QList<QString> &accounts = {})
        : dialog(accounts)
    {
        ComposePrompts &prompts = dialog.prompts();
        // The prompts capture this, so they write into the fixture's own record, and they are in
        // place before the dialog is shown.
        prompts.warning = [this](QWidget *parent, const QString &title, const QString &text) {
            QCOMPARE(parent, &dialog);
            warnings << title + QStringLiteral(" | ") + text;
        };
        // QCOMPARE returns without a value when it fails, so it fits only in functions returning
        // void. This prompt and the two file prompts must return an answer, hence they report a
        // mismatch with qWarning and carry on.
        prompts.question = [this](QWidget *parent, const QString &title, const QString &text,
                                  QMessageBox::StandardButtons buttons,
                                  QMessageBox::StandardButton defaultButton) {
            if (parent != &dialog)
                qWarning("question asked without the dialog as parent");
            questions.append({title, text, buttons, defaultButton});
            return answer;
        };
        prompts.openFileNames = [this](QWidget *, const QString &caption) {
            if (caption != u"Attach Files")
                qWarning("unexpected caption");
            return filesToAttach;
        };
        prompts.openFileName = [this](QWidget *, const QString &caption, const QString &filter) {
            if (caption != u"Insert Image" || filter != u"Images (*.png *.jpg *.jpeg *.gif *.bmp)")
                qWarning("unexpected image prompt");
            return imageToInsert;
        };
        // The dialog has to be on screen because isVisible() is false for a child of a hidden
        // window, and it is made active so that the focus and key checks work on a live window.
        dialog.show();
        dialog.activateWindow();
    }

    // Searches hidden fields too, so Cc and Bcc are found before their lines are opened. The match
    // is exact and case matters: the fields are "Cc" and "Bcc" while the buttons that open them
    // are "CC" and "BCC". The result is null when nothing matches, and callers use it unchecked.
    QLineEdit *edit(const QString &placeholder) const
    {
        for (QLineEdit *e : dialog.findChildren<QLineEdit *>())
            if (e->placeholderText() == placeholder)
                return e;
        return nullptr;
    }
    QLineEdit *to() const { return edit(QStringLiteral("To")); }
    QLineEdit *cc() const { return edit(QStringLiteral("Cc")); }
    QLineEdit *bcc() const { return edit(QStringLiteral("Bcc")); }
    QLineEdit *subject() const { return edit(QStringLiteral("Subject")); }
    QTextEdit *body() const { return dialog.findChild<QTextEdit *>(); }
    QPushButton *button(const QString &text) const
    {
        for (QPushButton *b : dialog.findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    QAction *tool(const QString &text) const
    {
        for (QAction *a : dialog.findChild<QToolBar *>()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
    QListWidget *attachmentList() const { return dialog.findChild<QListWidget *>(); }
    QDateTimeEdit *scheduleEdit() const { return dialog.findChild<QDateTimeEdit *>(); }
    // Sends a real mouse click instead of calling a slot, so the button also takes part in focus
    // handling, which validation() relies on.
    void click(const QString &text) { QTest::mouseClick(button(text), Qt::LeftButton); }
};

// A cursor reports the format of the character before its position. In "hello world" position 1
// therefore describes the "h", 5 the "o" of the first word and 7 the "w"; position 0 has no
// character before it and is not used here.
QTextCharFormat formatAt(QTextDocument *document, int position)
{
    QTextCursor cursor(document);
    cursor.setPosition(position);
    return cursor.charFormat();
}

const QString MissingRecipient =
    QStringLiteral("Missing Recipient | Please enter at least one recipient.");
const QString InvalidTime = QStringLiteral("Invalid Time | Scheduled time must be in the future.");

}

// Every test builds its own Fixture, so no dialog state passes from one test or data row to the
// next and they can run alone or in any order.
class TestNewMessageDialog : public QObject
{
    Q_OBJECT

private slots:
    void startState();
    void validation_data();
    void validation();
    void proposedScheduleTime();
    void copyFields();
    void returnInFieldDoesNothing_data();
    void returnInFieldDoesNothing();
    void attachments();
    void closePrompt_data();
    void closePrompt();
    void closeWithoutUnsavedInputAsksNothing_data();
    void closeWithoutUnsavedInputAsksNothing();
    void discardButtonAsksNothing();
    void boldMarkFollowsCursor_data();
    void boldMarkFollowsCursor();
    void boldWholeWordAndNextText();
    void insertions();
    void insertImage_data();
    void insertImage();
};

void TestNewMessageDialog::startState()
{
    Fixture f(QList<QString>{QStringLiteral("me@example.org"), QStringLiteral("work@example.org")});
    QCOMPARE(f.dialog.windowTitle(), QStringLiteral("New Message"));
    QCOMPARE(f.dialog.minimumSize(), QSize(750, 600));
    // isHidden() asks about the widget's own state. Unlike a negated isVisible(), it would not
    // pass merely because the whole dialog was off screen.
    QVERIFY(f.cc()->isHidden());
    QVERIFY(f.bcc()->isHidden());
    QVERIFY(f.scheduleEdit()->isHidden());
    QVERIFY(f.attachmentList()->isHidden());
    QVERIFY(!f.dialog.isScheduled());
    QVERIFY(!f.dialog.scheduleTime().isValid());
    QVERIFY(!f.dialog.hasUnsavedChanges());
    // The From box offers the accounts it was given, the first one chosen.
    QCOMPARE(f.dialog.findChild<QComboBox *>()->count(), 2);
    QCOMPARE(f.dialog.fromAccount(), QStringLiteral("me@example.org"));

    // Flattens the toolbar into text so that one comparison covers order, grouping, labels and
    // tooltips. A separator becomes "|" and the first tool becomes "B/Bold (Ctrl+B)".
    QStringList tools;
    for (QAction *a : f.dialog.findChild<QToolBar *>()->actions())
        tools << (a->isSeparator() ? QStringLiteral("|") : a->text() + u'/' + a->toolTip());
    QCOMPARE(tools, (QStringList{QStringLiteral("B/Bold (Ctrl+B)"), QStringLiteral("I/Italic (Ctrl+I)"),
                                 QStringLiteral("U/Underline (Ctrl+U)"), QStringLiteral("|"),
                                 QStringLiteral("\u2022 List/Bullet list"),
                                 QStringLiteral("1. List/Numbered list"), QStringLiteral("|"),
                                 QStringLiteral("\u25A6 Table/Insert table"),
                                 QStringLiteral("\U0001F5BC Image/Insert image"), QStringLiteral("|"),
                                 QStringLiteral("\u21B6/Undo")}));
    QVERIFY(f.tool(QStringLiteral("B"))->isCheckable());
    QCOMPARE(f.tool(QStringLiteral("B"))->font().weight(), QFont::Bold);
    QCOMPARE(f.tool(QStringLiteral("I"))->font().pointSize(), 11);
    QVERIFY(f.tool(QStringLiteral("I"))->font().italic());
    QVERIFY(f.tool(QStringLiteral("U"))->font().underline());
}

void TestNewMessageDialog::validation_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("secondsFromNow"); // the time chosen for a scheduled send
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("send now, no recipient") << QStringLiteral("Send Now") << QString() << 0
                                            << MissingRecipient << false;
    QTest::newRow("send now, blanks") << QStringLiteral("Send Now") << QStringLiteral("   ") << 0
                                      << MissingRecipient << false;
    QTest::newRow("send now, recipient only") << QStringLiteral("Send Now")
                                              << QStringLiteral("ana@example.org") << 0
                                              << QString() << true;
    // The -3600 is never entered: validation() sets a time only for rows that do not expect the
    // missing recipient warning. A blank recipient has to be refused on the first click, before
    // any time is asked for.
    QTest::newRow("schedule, blanks") << QStringLiteral("Schedule...") << QStringLiteral(" \t ")
                                      << -3600 << MissingRecipient << false;
    // Commas and semicolons part recipients; parts of blanks, or of characters that draw
    // nothing, name nobody.
    const QList<QPair<QString, bool>> fields{
        {QStringLiteral(","), false},
        {QStringLiteral(" , ;"), false},
        {QStringLiteral(";;"), false},
        {QStringLiteral("a@example.com"), true},
        {QStringLiteral("a@example.com, "), true},
        {QStringLiteral(" ; ,a"), true},
    };
    for (const QString &button : {QStringLiteral("Send Now"), QStringLiteral("Schedule...")}) {
        for (const auto &[to, named] : fields) {
            QTest::addRow("%s, \"%s\"", qPrintable(button), qPrintable(to))
                << button << to << 600 << (named ? QString() : MissingRecipient) << named;
        }
        for (const InvisibleRecipient &row : invisibleRecipients()) {
            QTest::addRow("%s, %s", qPrintable(button), row.name)
                << button << row.to << 600 << (row.named ? QString() : MissingRecipient)
                << row.named;
        }
    }
    QTest::newRow("schedule, past") << QStringLiteral("Schedule...")
                                    << QStringLiteral("ana@example.org") << -3600 << InvalidTime
                                    << false;
    // The time must lie strictly in the future. With 0 seconds the chosen moment is no longer
    // ahead when the second click is handled, so it is refused like one an hour ago.
    QTest::newRow("schedule, now") << QStringLiteral("Schedule...")
                                   << QStringLiteral("ana@example.org") << 0 << InvalidTime << false;
    QTest::newRow("schedule, future") << QStringLiteral("Schedule...")
                                      << QStringLiteral("ana@example.org") << 600 << QString()
                                      << true;
}

// Scheduling takes two clicks when there is a recipient: the first opens the time field, the
// second validates and accepts. Send Now, and a schedule request without a recipient, need one
// click to reach their outcome.
void TestNewMessageDialog::validation()
{
    QFETCH(QString, button);
    QFETCH(QString, to);
    QFETCH(int, secondsFromNow);
    QFETCH(QString, warning);
    QFETCH(bool, accepted);

    Fixture f;
    QSignalSpy finished(&f.dialog, &QDialog::finished);
    f.to()->setText(to);
    // Moves the focus away from To, so that finding it there later proves that the dialog put it
    // there.
    f.subject()->setFocus();
    const bool schedule = button == u"Schedule...";
    QDateTime chosen;
    if (schedule && warning != MissingRecipient) {
        // The first request shows the proposed time for the user to check or change.
        f.click(button);
        QVERIFY(f.scheduleEdit()->isVisible());
        QVERIFY(f.warnings.isEmpty());
        QVERIFY(finished.isEmpty());
        // Computed only now, after the first click, so that the offset counts from just before the
        // deciding click and not from the start of the test.
        chosen = QDateTime::currentDateTime().addSecs(secondsFromNow);
        f.scheduleEdit()->setDateTime(chosen);
        // Read back because the edit may not hold exactly the value it was given; the later
        // comparison must use what the dialog itself can see.
        chosen = f.scheduleEdit()->dateTime();
        f.subject()->setFocus();
    }
    f.click(button);

    QCOMPARE(f.warnings, warning.isEmpty() ? QStringList() : QStringList{warning});
    QVERIFY(f.questions.isEmpty());
    // A refusal must leave the dialog open and usable: finished not emitted, no schedule recorded
    // even if a time was entered, and the time field still closed when the recipient was the
    // problem.
    if (!accepted) {
        QVERIFY(finished.isEmpty());
        QVERIFY(f.dialog.isVisible());
        // Only a missing recipient moves the focus; otherwise it stays on the clicked button.
        QCOMPARE(f.dialog.focusWidget(),
                 warning == MissingRecipient ? static_cast<QWidget *>(f.to()) : f.button(button));
        QVERIFY(!f.dialog.isScheduled());
        if (warning == MissingRecipient)
            QVERIFY(f.scheduleEdit()->isHidden());
        return;
    }
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    QCOMPARE(f.dialog.result(), int(QDialog::Accepted));
    QVERIFY(!f.dialog.isVisible());
    // Only the blanks at the two ends are removed; separators stay. " ; ,a" is reported as "; ,a",
    // so a reader of to() still has to split the text and drop empty parts.
    QCOMPARE(f.dialog.to(), to.trimmed());
    QCOMPARE(f.dialog.isScheduled(), schedule);
    if (schedule)
        QCOMPARE(f.dialog.scheduleTime(), chosen);
    else
        QVERIFY(!f.dialog.scheduleTime().isValid());
}

// Accepts the proposal unchanged, to show that the first click fills in a usable time about one
// hour ahead.
void TestNewMessageDialog::proposedScheduleTime()
{
    Fixture f;
    f.to()->setText(QStringLiteral("ana@example.org"));
    f.click(QStringLiteral("Schedule..."));
    f.click(QStringLiteral("Schedule..."));
    QCOMPARE(f.dialog.result(), int(QDialog::Accepted));
    QVERIFY(f.dialog.isScheduled());
    const QDateTime time = f.dialog.scheduleTime();
    // The minute of slack allows for a proposal that drops its seconds. If the fixture was built
    // at 10:00:45, a proposal of 11:00:00 still passes because the bound is 10:59:45. The upper
    // bound is taken afterwards, so a slow run cannot fail it.
    QVERIFY(time >= f.builtAt.addSecs(3600 - 60));
    QVERIFY(time <= QDateTime::currentDateTime().addSecs(3600));
}

void TestNewMessageDialog::copyFields()
{
    Fixture f;
    QLabel *ccLabel = nullptr;
    for (QLabel *label : f.dialog.findChildren<QLabel *>())
        if (label->text() == u"Cc:")
            ccLabel = label;
    QVERIFY(ccLabel);
    // Taken while both lines are closed. It is the style a button must return to when its line
    // closes again, as the comparison after the second click checks.
    const QString baseStyle = f.button(QStringLiteral("CC"))->styleSheet();
    QCOMPARE(f.button(QStringLiteral("BCC"))->styleSheet(), baseStyle);

    f.click(QStringLiteral("CC"));
    QVERIFY(f.cc()->isVisible());
    QVERIFY(f.button(QStringLiteral("CC"))->styleSheet().contains(QStringLiteral("#e8f4ff")));
    f.cc()->setText(QStringLiteral("  carla@example.org  "));
    // The same button closes the line again. Only the field is hidden: its label stays on view,
    // and the text typed into it is kept.
    f.click(QStringLiteral("CC"));
    QVERIFY(f.cc()->isHidden());
    QVERIFY(ccLabel->isVisible());
    QCOMPARE(f.button(QStringLiteral("CC"))->styleSheet(), baseStyle);
    // A hidden field still reports its text.
    QCOMPARE(f.dialog.cc(), QStringLiteral("carla@example.org"));

    f.click(QStringLiteral("BCC"));
    QVERIFY(f.bcc()->isVisible());
    // Opening Bcc must not reopen Cc, since the two lines are switched independently.
    QVERIFY(f.cc()->isHidden());
    f.bcc()->setText(QStringLiteral(" dan@example.org"));
    QCOMPARE(f.dialog.bcc(), QStringLiteral("dan@example.org"));
    f.subject()->setText(QStringLiteral("  Hola  "));
    QCOMPARE(f.dialog.subject(), QStringLiteral("Hola"));
}

void TestNewMessageDialog::returnInFieldDoesNothing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    for (const QString &field : {QStringLiteral("To"), QStringLiteral("Cc"), QStringLiteral("Bcc"),
                                 QStringLiteral("Subject")}) {
        QTest::newRow(qPrintable(field + QStringLiteral(", Return"))) << field << int(Qt::Key_Return);
        QTest::newRow(qPrintable(field + QStringLiteral(", Enter"))) << field << int(Qt::Key_Enter);
    }
}

// Return in a dialog normally presses a default button, so a leak would show up in one of several
// ways. From To it could send the message, since a recipient is present; from Subject it could
// raise the missing recipient warning; or it could toggle a line or open the attachment prompt.
// The checks after the key press cover these outcomes together.
void TestNewMessageDialog::returnInFieldDoesNothing()
{
    QFETCH(QString, field);
    QFETCH(int, key);

    Fixture f;
    QSignalSpy finished(&f.dialog, &QDialog::finished);
    // The copy fields take keys only once their lines are open.
    if (field == u"Cc")
        f.click(QStringLiteral("CC"));
    if (field == u"Bcc")
        f.click(QStringLiteral("BCC"));
    QLineEdit *target = f.edit(field);
    QVERIFY(target->isVisible());
    target->setFocus();
    QTest::keyClicks(target, QStringLiteral("ana@example.org"));

    // Takes a snapshot of the input widgets on view, with entries such as "QLineEdit:To". It is
    // sorted so that the comparison depends on what is shown and not on the order in which
    // children are found.
    const auto visibleLines = [&f] {
        QStringList shown;
        for (QWidget *w : f.dialog.findChildren<QWidget *>())
            if (w->isVisible() && (qobject_cast<QLineEdit *>(w) || qobject_cast<QDateTimeEdit *>(w)
                                   || qobject_cast<QListWidget *>(w)))
                shown << w->metaObject()->className() + QStringLiteral(":")
                             + (qobject_cast<QLineEdit *>(w)
                                    ? qobject_cast<QLineEdit *>(w)->placeholderText()
                                    : QString());
        shown.sort();
        return shown;
    };
    const QStringList before = visibleLines();
    const QString ccStyle = f.button(QStringLiteral("CC"))->styleSheet();
    const QString bccStyle = f.button(QStringLiteral("BCC"))->styleSheet();

    QTest::keyClick(target, Qt::Key(key));

    QCOMPARE(visibleLines(), before);
    QCOMPARE(f.button(QStringLiteral("CC"))->styleSheet(), ccStyle);
    QCOMPARE(f.button(QStringLiteral("BCC"))->styleSheet(), bccStyle);
    QVERIFY(f.dialog.isVisible());
    QVERIFY(finished.isEmpty());
    QVERIFY(f.warnings.isEmpty());
    QVERIFY(f.questions.isEmpty());
    QVERIFY(f.attachmentList()->isHidden());
    QCOMPARE(f.dialog.focusWidget(), target);
    QCOMPARE(target->text(), QStringLiteral("ana@example.org"));
    // No button may become the one that Return presses, not even after it had the focus.
    for (QPushButton *b : f.dialog.findChildren<QPushButton *>())
        QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->text()));
}

// The paths are plain names that the test never creates, so attaching must work without opening
// the files.
void TestNewMessageDialog::attachments()
{
    Fixture f;
    QListWidget *list = f.attachmentList();

    // An empty answer, as from a cancelled prompt, must add nothing and must not open the list.
    f.filesToAttach.clear();
    f.click(QStringLiteral("Attach Files..."));
    QVERIFY(list->isHidden());
    QVERIFY(f.dialog.attachments().isEmpty());

    f.filesToAttach = QStringList{QStringLiteral("/tmp/one/report.pdf"),
                                  QStringLiteral("/tmp/two/photo.png")};
    f.click(QStringLiteral("Attach Files..."));
    // Attaching the same path again adds a second entry; duplicates are neither merged nor
    // refused. The list shows only file names, while attachments() keeps the full paths in the
    // order they were added.
    f.filesToAttach = QStringList{QStringLiteral("/tmp/one/report.pdf")};
    f.click(QStringLiteral("Attach Files..."));

    QVERIFY(list->isVisible());
    QCOMPARE(f.dialog.attachments(),
             (QList<QString>{QStringLiteral("/tmp/one/report.pdf"),
                             QStringLiteral("/tmp/two/photo.png"),
                             QStringLiteral("/tmp/one/report.pdf")}));
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(0)->text(), QStringLiteral("report.pdf"));
    QCOMPARE(list->item(1)->text(), QStringLiteral("photo.png"));
    QCOMPARE(list->item(2)->text(), QStringLiteral("report.pdf"));
    QVERIFY(f.dialog.hasUnsavedChanges());

    // Scrolling first brings the row into the viewport, whose coordinates visualItemRect() uses.
    // The single click makes the row the pressed one, which the view needs before it reports a
    // double click on it. The item is looked up afresh on every call because earlier calls delete
    // rows.
    const auto doubleClickRow = [list](int row) {
        list->scrollToItem(list->item(row));
        const QRect rect = list->visualItemRect(list->item(row));
        const QPoint centre = rect.center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
    };
    // Removes photo.png from the middle and leaves the two equal paths around it, so the list and
    // the stored paths must drop the same index.
    doubleClickRow(1);
    QCOMPARE(f.dialog.attachments(),
             (QList<QString>{QStringLiteral("/tmp/one/report.pdf"),
                             QStringLiteral("/tmp/one/report.pdf")}));
    QCOMPARE(list->count(), 2);
    QVERIFY(list->isVisible());

    // Row 0 both times, since the remaining entry moves up after the first removal. With two equal
    // paths left, this also shows that one double click takes away one entry and not every match.
    // The emptied list hides itself and no longer counts as unsaved input.
    doubleClickRow(0);
    doubleClickRow(0);
    QVERIFY(f.dialog.attachments().isEmpty());
    QCOMPARE(list->count(), 0);
    QVERIFY(list->isHidden());
    QVERIFY(!f.dialog.hasUnsavedChanges());
}

void TestNewMessageDialog::closePrompt_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("stays");
    QTest::addColumn<int>("result");

    const QStringList ways{QStringLiteral("window close"), QStringLiteral("escape"),
                           QStringLiteral("reject")};
    for (const QString &way : ways) {
        const QByteArray w = way.toUtf8();
        QTest::newRow(w + ", save") << way << int(QMessageBox::Save) << false
                                    << int(NewMessageDialog::SavedForLater);
        QTest::newRow(w + ", discard") << way << int(QMessageBox::Discard) << false
                                       << int(QDialog::Rejected);
        // The -1 is a filler: when the dialog stays open, closePrompt() does not look at the
        // expected result.
        QTest::newRow(w + ", cancel") << way << int(QMessageBox::Cancel) << true << -1;
    }
}

// Closing the window, pressing Escape and calling reject() have to meet in the same single
// question. Asking twice or emitting finished twice would show that one route runs through another
// without being noticed.
void TestNewMessageDialog::closePrompt()
{
    QFETCH(QString, way);
    QFETCH(int, answer);
    QFETCH(bool, stays);
    QFETCH(int, result);

    Fixture f;
    QSignalSpy finished(&f.dialog, &QDialog::finished);
    QSignalSpy accepted(&f.dialog, &QDialog::accepted);
    f.answer = QMessageBox::StandardButton(answer);
    f.to()->setText(QStringLiteral("ana@example.org"));
    f.subject()->setText(QStringLiteral("Unfinished"));
    f.body()->setPlainText(QStringLiteral("Half a thought"));
    f.filesToAttach = QStringList{QStringLiteral("/tmp/notes.txt")};
    f.click(QStringLiteral("Attach Files..."));

    if (way == u"window close")
        f.dialog.close();
    else if (way == u"escape")
        QTest::keyClick(f.subject(), Qt::Key_Escape);
    else
        f.dialog.reject();

    QCOMPARE(f.questions.size(), 1);
    const Question &q = f.questions.first();
    QCOMPARE(q.title, QStringLiteral("Unsaved Changes"));
    QCOMPARE(q.text, QStringLiteral("You have unsaved changes. Would you like to save to drafts "
                                    "before closing?"));
    QCOMPARE(q.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    QCOMPARE(q.defaultButton, QMessageBox::Save);
    // Holds for Save too. A saved draft ends with SavedForLater and not with Accepted, so a caller
    // that listens only to accepted() does not take it for a message to send.
    QVERIFY(accepted.isEmpty());

    if (stays) {
        QVERIFY(f.dialog.isVisible());
        QVERIFY(finished.isEmpty());
    } else {
        QVERIFY(!f.dialog.isVisible());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toInt(), result);
        QCOMPARE(f.dialog.result(), result);
    }
    // Whatever the answer, the input is still there to read.
    QCOMPARE(f.dialog.to(), QStringLiteral("ana@example.org"));
    QCOMPARE(f.dialog.subject(), QStringLiteral("Unfinished"));
    QVERIFY(f.dialog.body().contains(QStringLiteral("Half a thought")));
    QCOMPARE(f.dialog.attachments(), QList<QString>{QStringLiteral("/tmp/notes.txt")});
    QVERIFY(!f.dialog.isScheduled());
}

void TestNewMessageDialog::closeWithoutUnsavedInputAsksNothing_data()
{
    QTest::addColumn<QString>("cc");
    QTest::addColumn<QString>("bcc");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("way");

    QTest::newRow("empty, window close") << QString() << QString() << QString()
                                         << QStringLiteral("window close");
    QTest::newRow("empty, escape") << QString() << QString() << QString() << QStringLiteral("escape");
    // Text in Cc or Bcc alone does not count as unsaved input, and neither does a body made only
    // of blanks, so these rows close without a question.
    QTest::newRow("only cc") << QStringLiteral("carla@example.org") << QString() << QString()
                             << QStringLiteral("window close");
    QTest::newRow("only bcc") << QString() << QStringLiteral("dan@example.org") << QString()
                              << QStringLiteral("escape");
    QTest::newRow("body of blanks") << QString() << QString() << QStringLiteral("  \n\t ")
                                    << QStringLiteral("window close");
}

void TestNewMessageDialog::closeWithoutUnsavedInputAsksNothing()
{
    QFETCH(QString, cc);
    QFETCH(QString, bcc);
    QFETCH(QString, body);
    QFETCH(QString, way);

    Fixture f;
    QSignalSpy finished(&f.dialog, &QDialog::finished);
    // Both fields are filled while their lines are still closed, which setText() allows.
    f.cc()->setText(cc);
    f.bcc()->setText(bcc);
    f.body()->setPlainText(body);
    QVERIFY(!f.dialog.hasUnsavedChanges());

    if (way == u"escape")
        QTest::keyClick(&f.dialog, Qt::Key_Escape);
    else
        f.dialog.close();

    QVERIFY(f.questions.isEmpty());
    QVERIFY(!f.dialog.isVisible());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(f.dialog.result(), int(QDialog::Rejected));
}

void TestNewMessageDialog::discardButtonAsksNothing()
{
    Fixture f;
    // With Cancel as the answer, a question asked by mistake would also keep the dialog open, so
    // the visibility check below would catch it as well.
    f.answer = QMessageBox::Cancel;
    f.to()->setText(QStringLiteral("ana@example.org"));
    f.body()->setPlainText(QStringLiteral("text"));
    f.click(QStringLiteral("Discard"));
    QVERIFY(f.questions.isEmpty());
    QVERIFY(!f.dialog.isVisible());
    QCOMPARE(f.dialog.result(), int(QDialog::Rejected));
}

// The mark switches between 600 and 700: a semi-bold 600 counts as plain, while 700 and anything
// heavier counts as bold.
void TestNewMessageDialog::boldMarkFollowsCursor_data()
{
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("checked");
    QTest::newRow("400") << 400 << false;
    QTest::newRow("600") << 600 << false;
    QTest::newRow("700") << 700 << true;
    QTest::newRow("800") << 800 << true;
    QTest::newRow("900") << 900 << true;
}

void TestNewMessageDialog::boldMarkFollowsCursor()
{
    QFETCH(int, weight);
    QFETCH(bool, checked);

    Fixture f;
    QTextCursor cursor = f.body()->textCursor();
    QTextCharFormat plain;
    plain.setFontWeight(400);
    // Fills positions 0 to 6, so the weighted word runs from 6 to 14. Position 2 used below lies
    // inside the plain text and position 10 inside the weighted word.
    cursor.insertText(QStringLiteral("plain "), plain);
    QTextCharFormat format;
    format.setFontWeight(weight);
    // Italic is set only from 800 up, so at 700 the bold mark must be on while the italic mark is
    // off; the two cannot be tied together.
    format.setFontItalic(weight >= 800);
    cursor.insertText(QStringLiteral("weighted"), format);

    cursor.setPosition(2);
    // textCursor() gave a copy, so moving it has no effect on the editor until it is set back.
    // That step is what makes the toolbar update its marks.
    f.body()->setTextCursor(cursor);
    QVERIFY(!f.tool(QStringLiteral("B"))->isChecked());
    cursor.setPosition(10);
    f.body()->setTextCursor(cursor);
    QCOMPARE(f.tool(QStringLiteral("B"))->isChecked(), checked);
    QCOMPARE(f.tool(QStringLiteral("I"))->isChecked(), weight >= 800);
    QVERIFY(!f.tool(QStringLiteral("U"))->isChecked());
}

// With nothing selected, a format tool acts on the whole word around the cursor and on the text
// typed next. The cursor stands at 2, between "he" and "llo".
void TestNewMessageDialog::boldWholeWordAndNextText()
{
    Fixture f;
    f.body()->setPlainText(QStringLiteral("hello world"));
    QTextCursor cursor = f.body()->textCursor();
    cursor.setPosition(2);
    f.body()->setTextCursor(cursor);

    f.tool(QStringLiteral("B"))->trigger();
    QTextDocument *document = f.body()->document();
    // Positions 1 to 5 are the letters of "hello". Position 7 is the "w", which shows that the
    // change stops at the word.
    for (int position = 1; position <= 5; ++position)
        QCOMPARE(formatAt(document, position).fontWeight(), 700);
    QCOMPARE(formatAt(document, 7).fontWeight(), 400);
    // The X goes in at position 2 because formatting the word must not move the cursor. It becomes
    // the third character, so its format is read at position 3.
    f.body()->insertPlainText(QStringLiteral("X"));
    QCOMPARE(f.body()->toPlainText(), QStringLiteral("heXllo world"));
    QCOMPARE(formatAt(document, 3).fontWeight(), 700);

    // Unchecking makes the word plain again.
    QVERIFY(f.tool(QStringLiteral("B"))->isChecked());
    f.tool(QStringLiteral("B"))->trigger();
    QCOMPARE(formatAt(document, 2).fontWeight(), 400);

    // Replaces the text within the same document, so the pointer taken earlier stays usable. The
    // checks at position 3 read the "l", which lies beyond the cursor at 1 and changes only if the
    // whole word was formatted.
    f.body()->setPlainText(QStringLiteral("tilt"));
    cursor = f.body()->textCursor();
    cursor.setPosition(1);
    f.body()->setTextCursor(cursor);
    f.tool(QStringLiteral("I"))->trigger();
    QVERIFY(formatAt(document, 3).fontItalic());
    f.tool(QStringLiteral("U"))->trigger();
    QVERIFY(formatAt(document, 3).fontUnderline());
}

void TestNewMessageDialog::insertions()
{
    Fixture f;
    QTextEdit *body = f.body();
    body->setPlainText(QStringLiteral("line"));
    body->moveCursor(QTextCursor::End);

    f.tool(QStringLiteral("\u2022 List"))->trigger();
    // The tool opens a new paragraph for the list and leaves "line" outside it, which the next
    // check confirms through the first block.
    QCOMPARE(body->document()->blockCount(), 2);
    QVERIFY(!QTextCursor(body->document()->firstBlock()).currentList());
    QTextList *bullets = body->textCursor().currentList();
    QVERIFY(bullets);
    QCOMPARE(bullets->format().style(), QTextListFormat::ListDisc);

    // A list tool inside a list still starts a new list at a new paragraph.
    f.tool(QStringLiteral("1. List"))->trigger();
    QCOMPARE(body->document()->blockCount(), 3);
    QTextList *numbers = body->textCursor().currentList();
    QVERIFY(numbers && numbers != bullets);
    QCOMPARE(numbers->format().style(), QTextListFormat::ListDecimal);

    // A trap instead of an answer: if the table tool asked for its size, the counter would rise
    // and the table would not be 3 by 3 but take the 7.
    int asked = 0;
    f.dialog.prompts().getInt = [&](QWidget *, const QString &, const QString &, int, int, int,
                                    int) -> std::optional<int> {
        ++asked;
        return 7;
    };
    f.tool(QStringLiteral("\u25A6 Table"))->trigger();
    QTextTable *table = nullptr;
    // Walks the blocks until one lies inside a table, so the test does not depend on where the
    // tool leaves the cursor.
    for (QTextBlock block = body->document()->begin(); block.isValid() && !table;
         block = block.next())
        table = QTextCursor(block).currentTable();
    QVERIFY(table);
    QCOMPARE(table->rows(), 3);
    QCOMPARE(table->columns(), 3);
    QCOMPARE(asked, 0);

    // Undo takes back the last edit.
    body->moveCursor(QTextCursor::End);
    body->insertPlainText(QStringLiteral("tail"));
    QVERIFY(body->toPlainText().endsWith(QStringLiteral("tail")));
    f.tool(QStringLiteral("\u21B6"))->trigger();
    QVERIFY(!body->toPlainText().endsWith(QStringLiteral("tail")));
    QVERIFY(body->toPlainText().startsWith(QStringLiteral("line")));
}

void TestNewMessageDialog::insertImage_data()
{
    // Width and height describe the file to create. A width of 0 stands for a file that is no
    // picture, and -1 for a cancelled prompt.
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("inserted"); // empty: nothing inserted
    QTest::addColumn<bool>("picture");

    QTest::newRow("narrow") << 200 << 100 << QSize(200, 100) << true;
    QTest::newRow("at the limit") << 600 << 450 << QSize(600, 450) << true;
    // Pictures wider than 600 are shrunk to that width with their proportions kept, and narrower
    // ones are left alone. For 1200 by 800 the factor is 600 / 1200, which gives a height of 400.
    QTest::newRow("one above") << 601 << 601 << QSize(600, 600) << true;
    QTest::newRow("twice the limit") << 1200 << 800 << QSize(600, 400) << true;
    QTest::newRow("not an image") << 0 << 0 << QSize() << false;
    QTest::newRow("cancelled") << -1 << -1 << QSize() << false;
}

void TestNewMessageDialog::insertImage()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, inserted);
    QFETCH(bool, picture);

    QTemporaryDir dir;
    Fixture f;
    if (width > 0) {
        f.imageToInsert = dir.filePath(QStringLiteral("picture.png"));
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkRed);
        QVERIFY(image.save(f.imageToInsert));
    } else if (width == 0) {
        f.imageToInsert = dir.filePath(QStringLiteral("fake.png"));
        // Local to this branch, so the file is closed and its text written out before the tool
        // reads it.
        QFile file(f.imageToInsert);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain text");
    }

    f.tool(QStringLiteral("\U0001F5BC Image"))->trigger();
    // Holds for the unreadable file too: it is passed over silently, without a warning and without
    // leaving anything in the body.
    QVERIFY(f.warnings.isEmpty());
    const QList<QTextImageFormat> found = documentImages(f.body()->document());
    if (!picture) {
        QVERIFY(found.isEmpty());
        QVERIFY(f.body()->toPlainText().isEmpty());
        return;
    }
    QCOMPARE(found.size(), 1);
    // The document holds the picture itself, not a reference to the file.
    QVERIFY(found.first().name() != f.imageToInsert);
    // With the file gone, the picture read below can only come from the document.
    QVERIFY(QFile::remove(f.imageToInsert));
    const QVariant resource =
        f.body()->document()->resource(QTextDocument::ImageResource, QUrl(found.first().name()));
    const QImage stored = resource.value<QImage>();
    // Measures the stored pixels and not the display size in the format, so a large picture must
    // really have been scaled down before it was stored.
    QCOMPARE(stored.size(), inserted);
}

// Supplies main() with an application object and runs the private slots. The .moc file has to be
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestNewMessageDialog)
#include "tst_newmessagedialog.moc"
