/*
 * Runs the rich text editor's slots, by direct call or by name, and reads the outcome back from
 * the document, the cursor's formats or the toolbar's actions. Tests about the toolbar or the
 * focus build a Host, while the others use a bare RichTextEditor without a window. The questions
 * for an image file and for table sizes go through the functions in prompts(), which the tests
 * replace with lambdas, so no dialog waits for a user. A function ending in _data fills a table,
 * and Qt Test runs the function of the same base name once per row. Every test makes its own
 * editor, so no text or format passes from one to the next.
 */
#include "ui/compose/richtexteditor.h"

#include "support/textdocumentimages.h"

#include <QAction>
#include <QApplication>
#include <QFontComboBox>
#include <QImage>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextList>
#include <QTextTable>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

// The editor with its toolbar in a window of its own, as the compose page builds it.
struct Host
{
    // Held by value and declared first: the layout is built on it, and its destruction deletes the
    // layout and the child widgets, which is why the raw pointers below need no delete.
    QWidget window;
    QVBoxLayout *layout = new QVBoxLayout(&window);
    // Created without a parent; addWidget() in the constructor hands it to the window.
    RichTextEditor *editor = new RichTextEditor;

    Host()
    {
        // The toolbar goes in before the editor, which gives the layout positions 0 and 1 that
        // toolbarLayout() checks. The stretch of 1 gives the editor the spare height.
        editor->setupToolbar(layout);
        layout->addWidget(editor, 1);
    }
    // Searches the window's children by type, so the result is null as long as no toolbar has been
    // set up there.
    QToolBar *toolbar() const { return window.findChild<QToolBar *>(); }
    // Compares the whole text, arrows and bullets included, so the labels used by callers must be
    // exactly those of the toolbar. Null means that no action has the text.
    QAction *action(const QString &text) const
    {
        for (QAction *a : toolbar()->actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
};

// Calls a slot by name through the meta-object, which lets a data row choose the slot. The slot
// must take no arguments; for an unknown name invokeMethod() returns false and the name becomes
// the failure message. QVERIFY2 returns from this helper only, so the calling test still goes on.
void invoke(QObject *object, const QByteArray &slot)
{
    QVERIFY2(QMetaObject::invokeMethod(object, slot.constData()), slot.constData());
}

// Puts `text` into the editor with `format` and leaves the cursor inside it, unselected.
void fillAndPlaceCursor(RichTextEditor *editor, const QString &text, const QTextCharFormat &format)
{
    // The position below counts from the start of the document, so older text has to go first.
    editor->clear();
    QTextCursor cursor = editor->textCursor();
    cursor.insertText(text, format);
    // Moving without KeepAnchor drops any selection. Position 2 is between the second and third
    // characters, so `text` needs at least two.
    cursor.setPosition(2);
    // textCursor() returned a copy; the editor's own cursor moves only when the copy is set back.
    editor->setTextCursor(cursor);
}

// A cursor's character format is that of the character before it, so position 3 reads the third
// character, at index 2. The const_cast is there because QTextCursor takes a non-const document;
// nothing is edited through it.
QTextCharFormat formatAt(const QTextDocument *document, int position)
{
    QTextCursor cursor(const_cast<QTextDocument *>(document));
    cursor.setPosition(position);
    return cursor.charFormat();
}

// Returns the path of the new file, or an empty string when saving fails, which the caller has to
// check. The image format follows from the suffix in `name`.
QString writeImage(const QTemporaryDir &dir, const QString &name, int width, int height)
{
    const QString path = dir.filePath(name);
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage of a given size has uninitialised pixels, so it is filled before it is saved.
    image.fill(Qt::darkCyan);
    if (!image.save(path))
        return QString();
    return path;
}

}

// Qt Test finds its tests through the meta-object and runs them in the order of declaration, so a
// new test must be declared under the private slots to run at all.
class TestRichTextEditor : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void toolbarLayout();
    void toolbarAppliesNoFormatAndFollowsNothing();
    void characterToggles_data();
    void characterToggles();
    void boldOnSelectionAndNextText();
    void listToggles_data();
    void listToggles();
    void leavingListDropsBlockProperties();
    void otherStyleMovesParagraphToNewList();
    void indentation();
    void alignment_data();
    void alignment();
    void fontFamilyAndSize();
    void insertImage_data();
    void insertImage();
    void cancelledImageInsertsNothing();
    void insertTable_data();
    void insertTable();
};

void TestRichTextEditor::construction()
{
    RichTextEditor editor;
    QVERIFY(editor.acceptRichText());
    QCOMPARE(editor.placeholderText(), QStringLiteral("Write your message here..."));
    // The editor makes no toolbar by itself; one appears only when its owner calls setupToolbar().
    QVERIFY(!editor.findChild<QToolBar *>());
}

void TestRichTextEditor::toolbarLayout()
{
    Host host;
    QToolBar *toolbar = host.toolbar();
    QVERIFY(toolbar);
    // The toolbar belongs to the window that owns the layout, not to the editor.
    QCOMPARE(toolbar->parentWidget(), &host.window);
    // The toolbar sits directly above the editor in the owner's layout.
    QCOMPARE(host.layout->indexOf(toolbar), 0);
    QCOMPARE(host.layout->indexOf(host.editor), 1);
    QCOMPARE(host.layout->stretch(0), 0);
    QCOMPARE(toolbar->windowTitle(), QStringLiteral("Formatting"));
    QCOMPARE(toolbar->iconSize(), QSize(16, 16));
    QCOMPARE(toolbar->styleSheet(),
             QStringLiteral("QToolBar { background: #f5f5f7; border: 1px solid #d1d1d6; "
                            "border-radius: 4px; spacing: 2px; padding: 2px; }"
                            "QToolButton[formatTool=\"true\"] { padding: 4px 6px; border-radius: 3px; }"
                            "QToolButton[formatTool=\"true\"]:hover { background: #e0e0e0; }"
                            "QToolButton[formatTool=\"true\"]:checked { background: #bbdefb; }"));

    QStringList texts;
    // Flattens the toolbar into a list of strings, so that a single comparison fixes the number,
    // the order and the grouping of the tools. Separators and embedded widgets get markers because
    // they have no label to compare.
    for (QAction *a : toolbar->actions()) {
        if (a->isSeparator())
            texts << QStringLiteral("|");
        else if (qobject_cast<QWidgetAction *>(a))
            texts << QStringLiteral("[widget]");
        else
            texts << a->text();
    }
    const QStringList expected{
        QStringLiteral("[widget]"), QStringLiteral("[widget]"), QStringLiteral("|"),
        QStringLiteral("B"), QStringLiteral("I"), QStringLiteral("U"), QStringLiteral("|"),
        QStringLiteral("\u21D4L"), QStringLiteral("\u2194C"), QStringLiteral("\u21D4R"),
        QStringLiteral("\u21D4J"), QStringLiteral("|"),
        QStringLiteral("\u2022 List"), QStringLiteral("1. List"), QStringLiteral("|"),
        QStringLiteral("\u2192 Indent"), QStringLiteral("\u2190 Outdent"), QStringLiteral("|"),
        QStringLiteral("\U0001F5BC Image"), QStringLiteral("\u25A4 Table")};
    QCOMPARE(texts, expected);

    for (QAction *a : toolbar->actions()) {
        // Without a tool tip of its own, a QAction reports its text with the mnemonic marks
        // removed, so both accepted results fit an action that was given none.
        QVERIFY(a->toolTip().isEmpty() || a->toolTip() == a->text().remove(QLatin1Char('&')));
        QVERIFY(a->shortcut().isEmpty());
        QVERIFY(a->icon().isNull());
        // Only the three character formats keep a checked state. Alignment, list, indent and
        // insert actions must stay plain buttons, and the separators and widget actions pass
        // through the same check.
        const bool character = a->text() == u"B" || a->text() == u"I" || a->text() == u"U";
        QCOMPARE(a->isCheckable(), character);
    }
    QVERIFY(host.action(QStringLiteral("B"))->font().bold());
    QVERIFY(host.action(QStringLiteral("I"))->font().italic());
    QVERIFY(host.action(QStringLiteral("U"))->font().underline());

    auto *combo = toolbar->findChild<QFontComboBox *>();
    auto *spin = toolbar->findChild<QSpinBox *>();
    QVERIFY(combo && spin);
    QCOMPARE(combo->width(), 150);
    QCOMPARE(combo->minimumWidth(), 150);
    QCOMPARE(spin->minimumWidth(), 50);
    QCOMPARE(spin->maximumWidth(), 50);
    QCOMPARE(spin->minimum(), 8);
    QCOMPARE(spin->maximum(), 72);
    // The box shows 14 from the start although no size has been put into the text, as the next
    // test confirms.
    QCOMPARE(spin->value(), 14);
}

// The link between toolbar and editor runs one way: the tools change the text, but neither
// building the toolbar nor moving the cursor into formatted text carries anything across.
void TestRichTextEditor::toolbarAppliesNoFormatAndFollowsNothing()
{
    Host host;
    RichTextEditor *editor = host.editor;
    // Asks whether the property exists instead of reading its value, since an unset property would
    // still read as some default.
    QVERIFY(!editor->currentCharFormat().hasProperty(QTextFormat::FontPointSize));
    QVERIFY(!editor->currentCharFormat().hasProperty(QTextFormat::FontFamilies));

    auto *combo = host.toolbar()->findChild<QFontComboBox *>();
    auto *spin = host.toolbar()->findChild<QSpinBox *>();
    // Taken before the cursor enters the formatted text, to be compared with the font shown
    // afterwards.
    const QFont comboFont = combo->currentFont();

    QTextCharFormat strong;
    strong.setFontWeight(700);
    strong.setFontItalic(true);
    strong.setFontUnderline(true);
    strong.setFontPointSize(30);
    fillAndPlaceCursor(editor, QStringLiteral("loud words"), strong);
    // Makes sure that the cursor really is in bold text; without this the unchecked buttons below
    // would prove nothing.
    QCOMPARE(editor->currentCharFormat().fontWeight(), 700);

    QVERIFY(!host.action(QStringLiteral("B"))->isChecked());
    QVERIFY(!host.action(QStringLiteral("I"))->isChecked());
    QVERIFY(!host.action(QStringLiteral("U"))->isChecked());
    QCOMPARE(spin->value(), 14);
    QCOMPARE(combo->currentFont(), comboFont);

    // A click flips the action's own mark, whatever the text is.
    host.action(QStringLiteral("B"))->trigger();
    QVERIFY(host.action(QStringLiteral("B"))->isChecked());
    // The weight went from 700 to 400 while the button became checked. The new weight comes from
    // the text at the cursor and not from the button, so the two can disagree.
    QCOMPARE(editor->currentCharFormat().fontWeight(), 400);
}

// Each row gives a slot, the format of the text around the cursor, and the weight, italic and
// underline expected after one call. The two properties that a slot does not handle are expected
// at their defaults.
void TestRichTextEditor::characterToggles_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QTextCharFormat>("start");
    QTest::addColumn<int>("expectedWeight");
    QTest::addColumn<bool>("expectedItalic");
    QTest::addColumn<bool>("expectedUnderline");

    const auto weight = [](int w) {
        QTextCharFormat f;
        f.setFontWeight(w);
        return f;
    };
    QTextCharFormat italic;
    italic.setFontItalic(true);
    QTextCharFormat underlined;
    underlined.setFontUnderline(true);

    // Only a weight of exactly 700 is switched off, to 400. The rows for 600 and 900 both end at
    // 700, so a test for "bold or heavier" in the slot would fail on 900.
    QTest::newRow("bold on 700") << QByteArray("onBold") << weight(700) << 400 << false << false;
    QTest::newRow("bold on 400") << QByteArray("onBold") << weight(400) << 700 << false << false;
    QTest::newRow("bold on 600") << QByteArray("onBold") << weight(600) << 700 << false << false;
    QTest::newRow("bold on 900") << QByteArray("onBold") << weight(900) << 700 << false << false;
    // A format with no weight set reads as 400, so it turns bold like the explicit 400 above.
    QTest::newRow("bold on plain") << QByteArray("onBold") << QTextCharFormat() << 700 << false
                                   << false;
    QTest::newRow("italic on") << QByteArray("onItalic") << QTextCharFormat() << 400 << true
                               << false;
    QTest::newRow("italic off") << QByteArray("onItalic") << italic << 400 << false << false;
    QTest::newRow("underline on") << QByteArray("onUnderline") << QTextCharFormat() << 400
                                  << false << true;
    QTest::newRow("underline off") << QByteArray("onUnderline") << underlined << 400 << false
                                   << false;
}

void TestRichTextEditor::characterToggles()
{
    QFETCH(QByteArray, slot);
    QFETCH(QTextCharFormat, start);
    QFETCH(int, expectedWeight);
    QFETCH(bool, expectedItalic);
    QFETCH(bool, expectedUnderline);

    Host host;
    host.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    RichTextEditor *editor = host.editor;
    // Moves the focus away from the editor first, so that finding it there later shows that the
    // slot brought it back.
    host.toolbar()->setFocus();

    fillAndPlaceCursor(editor, QStringLiteral("abcd"), start);
    // Position 2 reads the "b" just before the cursor, which the slot must leave alone.
    const QTextCharFormat before = formatAt(editor->document(), 2);
    invoke(editor, slot);

    const QTextCharFormat next = editor->currentCharFormat();
    QCOMPARE(next.fontWeight(), expectedWeight);
    QCOMPARE(next.fontItalic(), expectedItalic);
    QCOMPARE(next.fontUnderline(), expectedUnderline);
    QCOMPARE(editor->focusWidget(), editor);
    // For a window this is the widget that has the focus or gets it on activation, so the check
    // does not depend on the desktop making the window active.
    QCOMPARE(host.window.focusWidget(), editor);

    // Without a selection the existing text keeps its format; the text typed next carries it.
    QCOMPARE(formatAt(editor->document(), 2), before);
    editor->insertPlainText(QStringLiteral("x"));
    // The "x" went in at position 2, giving "abxcd", so position 3 is the one that reads it.
    const QTextCharFormat typed = formatAt(editor->document(), 3);
    QCOMPARE(typed.fontWeight(), expectedWeight);
    QCOMPARE(typed.fontItalic(), expectedItalic);
    QCOMPARE(typed.fontUnderline(), expectedUnderline);
}

void TestRichTextEditor::boldOnSelectionAndNextText()
{
    RichTextEditor editor;
    editor.setPlainText(QStringLiteral("one two"));
    QTextCursor cursor = editor.textCursor();
    // Positions 4 to 7 cover "two". Later, position 6 reads the selected "w" and position 2 the
    // unselected "n".
    cursor.setPosition(4);
    cursor.setPosition(7, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    editor.onBold();
    QCOMPARE(formatAt(editor.document(), 6).fontWeight(), 700);
    QCOMPARE(formatAt(editor.document(), 2).fontWeight(), 400);
    // The selection is still in place, so the second call meets text of weight 700 and takes it
    // back to 400.
    editor.onBold();
    QCOMPARE(formatAt(editor.document(), 6).fontWeight(), 400);
}

void TestRichTextEditor::listToggles_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("expectedStyle"); // 0: no list

    QTest::newRow("bullet once") << QByteArray("onBulletList") << QByteArray() << int(QTextListFormat::ListDisc);
    QTest::newRow("numbered once") << QByteArray("onNumberedList") << QByteArray() << int(QTextListFormat::ListDecimal);
    // The same slot twice takes the paragraph out of its list, while the other slot, as in the two
    // last rows, changes the kind of list. The styles in QTextListFormat are negative numbers,
    // which leaves 0 free to mean no list.
    QTest::newRow("bullet twice removes") << QByteArray("onBulletList") << QByteArray("onBulletList") << 0;
    QTest::newRow("numbered twice removes") << QByteArray("onNumberedList") << QByteArray("onNumberedList") << 0;
    QTest::newRow("numbered then bullet") << QByteArray("onNumberedList") << QByteArray("onBulletList") << int(QTextListFormat::ListDisc);
    QTest::newRow("bullet then numbered") << QByteArray("onBulletList") << QByteArray("onNumberedList") << int(QTextListFormat::ListDecimal);
}

void TestRichTextEditor::listToggles()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(int, expectedStyle);

    RichTextEditor editor;
    editor.setPlainText(QStringLiteral("item"));
    invoke(&editor, first);
    // An empty name marks the rows that make only one call.
    if (!second.isEmpty())
        invoke(&editor, second);

    QTextList *list = editor.textCursor().currentList();
    if (expectedStyle == 0) {
        QVERIFY(!list);
    } else {
        QVERIFY(list);
        QCOMPARE(int(list->format().style()), expectedStyle);
    }
    // Bullets and numbers are drawn from the list format and are not characters, so the text must
    // come through unchanged.
    QCOMPARE(editor.toPlainText(), QStringLiteral("item"));
}

void TestRichTextEditor::leavingListDropsBlockProperties()
{
    RichTextEditor editor;
    editor.setPlainText(QStringLiteral("item"));
    editor.onBulletList();
    // Alignment and indent are set while the paragraph is in the list, so that there is something
    // to lose when it leaves.
    editor.onAlignRight();
    editor.onIndent();
    QVERIFY(editor.textCursor().currentList());

    // The paragraph is already in a bullet list, so this call removes it from the list.
    editor.onBulletList();
    const QTextBlockFormat format = editor.textCursor().blockFormat();
    QVERIFY(!editor.textCursor().currentList());
    QCOMPARE(format.indent(), 0);
    // The alignment must be gone as a property, not merely be back at the left.
    QVERIFY(!format.hasProperty(QTextFormat::BlockAlignment));
    QCOMPARE(editor.toPlainText(), QStringLiteral("item"));
}

void TestRichTextEditor::otherStyleMovesParagraphToNewList()
{
    RichTextEditor editor;
    editor.setPlainText(QStringLiteral("first\nsecond"));
    QTextCursor all = editor.textCursor();
    // Selecting the whole document puts both paragraphs into one numbered list, hence the count of
    // 2 below.
    all.select(QTextCursor::Document);
    editor.setTextCursor(all);
    editor.onNumberedList();

    // A cursor made from a block stands at its start without a selection, so the next call
    // concerns the second paragraph alone.
    QTextCursor second(editor.document()->findBlockByNumber(1));
    editor.setTextCursor(second);
    QTextList *numbered = second.currentList();
    QVERIFY(numbered);
    QCOMPARE(numbered->count(), 2);

    editor.onBulletList();
    QTextList *bullet = editor.textCursor().currentList();
    QVERIFY(bullet);
    // A separate list is required here. Restyling the shared one would turn the first paragraph's
    // number into a bullet as well.
    QVERIFY(bullet != numbered);
    QCOMPARE(bullet->format().style(), QTextListFormat::ListDisc);
    QCOMPARE(bullet->count(), 1);
    QTextList *firstList = QTextCursor(editor.document()->findBlockByNumber(0)).currentList();
    QVERIFY(firstList);
    QCOMPARE(firstList->format().style(), QTextListFormat::ListDecimal);
    QCOMPARE(firstList->count(), 1);
}

void TestRichTextEditor::indentation()
{
    RichTextEditor editor;
    editor.setPlainText(QStringLiteral("text"));
    // Outdenting at level 0 must stay at 0 and not go negative.
    editor.onOutdent();
    QCOMPARE(editor.textCursor().blockFormat().indent(), 0);
    // Twelve calls give level 12, so each adds exactly one and no upper limit is met on the way.
    for (int i = 0; i < 12; ++i)
        editor.onIndent();
    QCOMPARE(editor.textCursor().blockFormat().indent(), 12);
    editor.onOutdent();
    QCOMPARE(editor.textCursor().blockFormat().indent(), 11);
    // From 11, twenty calls are nine more than needed; the level has to stop at 0.
    for (int i = 0; i < 20; ++i)
        editor.onOutdent();
    QCOMPARE(editor.textCursor().blockFormat().indent(), 0);
}

void TestRichTextEditor::alignment_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<int>("expected");
    QTest::newRow("left") << QByteArray("onAlignLeft") << 0x1;
    // Qt::AlignCenter joins AlignHCenter (0x4) and AlignVCenter (0x80), so a slot that sets only
    // the horizontal part would fail here.
    QTest::newRow("center") << QByteArray("onAlignCenter") << 0x84;
    QTest::newRow("right") << QByteArray("onAlignRight") << 0x2;
    QTest::newRow("justify") << QByteArray("onAlignJustify") << 0x8;
}

void TestRichTextEditor::alignment()
{
    QFETCH(QByteArray, slot);
    QFETCH(int, expected);
    RichTextEditor editor;
    editor.setPlainText(QStringLiteral("text"));
    // The indent is checked again at the end: setting an alignment must leave the other block
    // properties as they are.
    editor.onIndent();
    // Start from another alignment so that a slot which does nothing fails.
    if (slot == "onAlignJustify")
        editor.onAlignRight();
    else
        editor.onAlignJustify();
    invoke(&editor, slot);
    QCOMPARE(int(editor.textCursor().blockFormat().alignment()), expected);
    QCOMPARE(editor.textCursor().blockFormat().indent(), 1);
}

void TestRichTextEditor::fontFamilyAndSize()
{
    Host host;
    host.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host.window));
    auto *combo = host.toolbar()->findChild<QFontComboBox *>();
    auto *spin = host.toolbar()->findChild<QSpinBox *>();
    RichTextEditor *editor = host.editor;
    // Puts the focus on the size box, so that a later move to the editor would be noticed.
    spin->setFocus();

    // Goes through the box and its connection to the editor, while the next step calls the slot
    // directly.
    spin->setValue(20);
    QCOMPARE(editor->currentCharFormat().fontPointSize(), 20.0);
    editor->onFontSizeChanged(9);
    QCOMPARE(editor->currentCharFormat().fontPointSize(), 9.0);

    QFont font;
    font.setFamily(QStringLiteral("Orvalo Test Family"));
    editor->onFontChanged(font);
    // The format holds a list of families, which must contain just the requested name. The name is
    // kept as text, so the family need not be installed.
    QCOMPARE(editor->currentCharFormat().fontFamilies().toStringList(),
             QStringList{QStringLiteral("Orvalo Test Family")});
    // Neither tool takes the focus from where it is.
    QCOMPARE(host.window.focusWidget(), spin);

    // The number of families depends on the machine. With fewer than two there is no other entry
    // to choose, and setting the current index again would signal no change.
    if (combo->count() > 1) {
        const int other = combo->currentIndex() == 0 ? 1 : 0;
        combo->setCurrentIndex(other);
        QCOMPARE(editor->currentCharFormat().fontFamilies().toStringList(),
                 QStringList{combo->currentFont().family()});
    }
}

// The limit is 600 pixels and applies to the width alone: 600 by 900 stays unscaled despite its
// height. Unscaled rows carry 0 as expected height, which the test does not read.
void TestRichTextEditor::insertImage_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("scaled");
    QTest::addColumn<int>("expectedHeight");

    QTest::newRow("narrow") << 320 << 200 << false << 0;
    QTest::newRow("exactly the limit") << 600 << 900 << false << 0;
    // 300 * 600 / 601 is about 299.5 and is cut to 299, where rounding would give 300. In the next
    // row 801 * 600 / 1200 = 400.5 becomes 400 in the same way.
    QTest::newRow("one above the limit") << 601 << 300 << true << 299;
    QTest::newRow("twice the limit, height truncated") << 1200 << 801 << true << 400;
}

void TestRichTextEditor::insertImage()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, scaled);
    QFETCH(int, expectedHeight);

    // The directory and the picture are deleted when this object goes out of scope, so it has to
    // outlive the insertion.
    QTemporaryDir dir;
    const QString path = writeImage(dir, QStringLiteral("picture.png"), width, height);
    QVERIFY(!path.isEmpty());

    RichTextEditor editor;
    QWidget *askedParent = nullptr;
    QString askedCaption, askedFilter;
    // Stands in for the file dialog and records what it was asked. It captures locals by
    // reference, so it may run only while this test function does.
    editor.prompts().openFileName = [&](QWidget *parent, const QString &caption,
                                        const QString &filter) {
        askedParent = parent;
        askedCaption = caption;
        askedFilter = filter;
        return path;
    };
    editor.onInsertImage();

    QCOMPARE(askedParent, &editor);
    QCOMPARE(askedCaption, QStringLiteral("Insert Image"));
    QCOMPARE(askedFilter, QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp)"));

    const QList<QTextImageFormat> found = documentImages(editor.document());
    QCOMPARE(found.size(), 1);
    // The document refers to the picture by its path.
    QCOMPARE(found.first().name(), path);
    if (scaled) {
        QCOMPARE(found.first().width(), 600.0);
        QCOMPARE(found.first().height(), qreal(expectedHeight));
    } else {
        // An image within the limit gets no size properties at all, instead of a copy of its real
        // size.
        QVERIFY(!found.first().hasProperty(QTextFormat::ImageWidth));
        QVERIFY(!found.first().hasProperty(QTextFormat::ImageHeight));
    }
}

void TestRichTextEditor::cancelledImageInsertsNothing()
{
    RichTextEditor editor;
    editor.setPlainText(QStringLiteral("body"));
    // Counting the calls shows that the prompt did appear, so the unchanged text comes from the
    // empty answer and not from a slot that did nothing.
    int asked = 0;
    editor.prompts().openFileName = [&](QWidget *, const QString &, const QString &) {
        ++asked;
        return QString();
    };
    editor.onInsertImage();
    QCOMPARE(asked, 1);
    QVERIFY(documentImages(editor.document()).isEmpty());
    QCOMPARE(editor.toPlainText(), QStringLiteral("body"));

    // A file that is no image is still inserted by name, without a size.
    QTemporaryDir dir;
    const QString notImage = dir.filePath(QStringLiteral("notes.png"));
    QFile file(notImage);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    // Closing writes out the buffered bytes, so the editor meets the complete file.
    file.close();
    editor.prompts().openFileName = [&](QWidget *, const QString &, const QString &) {
        return notImage;
    };
    editor.onInsertImage();
    const QList<QTextImageFormat> found = documentImages(editor.document());
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().name(), notImage);
    QVERIFY(!found.first().hasProperty(QTextFormat::ImageWidth));
}

void TestRichTextEditor::insertTable_data()
{
    QTest::addColumn<QVariant>("rows");    // null: the prompt is cancelled
    QTest::addColumn<QVariant>("columns");
    QTest::addColumn<int>("prompts");

    // The "largest" and "smallest" rows use the ends of the ranges that the prompts offer: 1 to 50
    // rows and 1 to 20 columns.
    QTest::newRow("two by five") << QVariant(2) << QVariant(5) << 2;
    QTest::newRow("largest") << QVariant(50) << QVariant(20) << 2;
    QTest::newRow("smallest") << QVariant(1) << QVariant(1) << 2;
    // Cancelling the first prompt must prevent the second, so only one is expected and the 4 is
    // never handed out.
    QTest::newRow("rows cancelled") << QVariant() << QVariant(4) << 1;
    QTest::newRow("columns cancelled") << QVariant(4) << QVariant() << 2;
}

void TestRichTextEditor::insertTable()
{
    QFETCH(QVariant, rows);
    QFETCH(QVariant, columns);
    QFETCH(int, prompts);

    // One recorded call of the number prompt, with its arguments in the order in which they
    // arrive.
    struct Ask
    {
        QWidget *parent;
        QString title, label;
        int value, minimum, maximum, step;
    };
    QList<Ask> asked;
    RichTextEditor editor;
    editor.prompts().getInt = [&](QWidget *parent, const QString &title, const QString &label,
                                  int value, int minimum, int maximum,
                                  int step) -> std::optional<int> {
        asked.append({parent, title, label, value, minimum, maximum, step});
        // The call is recorded before this line, so the size is 1 during the first prompt, which
        // gets the row count, and 2 during the second, which gets the column count.
        const QVariant answer = asked.size() == 1 ? rows : columns;
        // A null variant in the data row becomes nullopt, the prompt's answer for a cancelled
        // dialog.
        if (answer.isNull())
            return std::nullopt;
        return answer.toInt();
    };
    editor.onInsertTable();

    // Also guards the indexing below: on a mismatch QCOMPARE leaves the test before asked[0] or
    // asked[1] is read.
    QCOMPARE(asked.size(), prompts);
    QCOMPARE(asked[0].parent, &editor);
    QCOMPARE(asked[0].title, QStringLiteral("Table Rows"));
    QCOMPARE(asked[0].label, QStringLiteral("Rows:"));
    // Start value 3, range 1 to 50, step 1. The outer parentheses keep the macro from splitting
    // its arguments at the commas inside the braces.
    QCOMPARE((QList<int>{asked[0].value, asked[0].minimum, asked[0].maximum, asked[0].step}),
             (QList<int>{3, 1, 50, 1}));
    if (prompts == 2) {
        QCOMPARE(asked[1].parent, &editor);
        QCOMPARE(asked[1].title, QStringLiteral("Table Columns"));
        QCOMPARE(asked[1].label, QStringLiteral("Columns:"));
        QCOMPARE((QList<int>{asked[1].value, asked[1].minimum, asked[1].maximum, asked[1].step}),
                 (QList<int>{3, 1, 20, 1}));
    }

    QTextTable *table = nullptr;
    // The first block need not be inside the table, so the blocks are walked until one reports a
    // table or the document ends.
    for (QTextBlock block = editor.document()->begin(); block.isValid() && !table;
         block = block.next())
        table = QTextCursor(block).currentTable();

    // Cancelling either prompt must leave the document without a table, even when the rows had
    // already been answered.
    if (rows.isNull() || columns.isNull()) {
        QVERIFY(!table);
        return;
    }
    QVERIFY(table);
    QCOMPARE(table->rows(), rows.toInt());
    QCOMPARE(table->columns(), columns.toInt());
    const QTextTableFormat format = table->format();
    QCOMPARE(format.border(), 1.0);
    QCOMPARE(format.borderStyle(), QTextFrameFormat::BorderStyle_Solid);
    QCOMPARE(format.cellPadding(), 4.0);
    QCOMPARE(format.cellSpacing(), 0.0);
    // The table takes the full text width, as a percentage that follows the size of the page.
    QCOMPARE(format.width(), QTextLength(QTextLength::PercentageLength, 100));
}

// Creates a QApplication, which the widgets here need. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestRichTextEditor)
#include "tst_richtexteditor.moc"
