/*
 * Turns toolbar clicks into edits of the document at the text cursor. setupToolbar wires each tool
 * to a slot, and the slots use no toolbar widget, so they also work when called directly.
 * Character tools build a format holding one property and merge it, leaving the rest of the text's
 * look alone; paragraph tools copy the block format, change one value and write it all back. The
 * image and table tools ask through the prompts first and insert nothing if the user cancels.
 */
#include "ui/compose/richtexteditor.h"

#include <QAction>
#include <QFontComboBox>
#include <QPixmap>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextImageFormat>
#include <QTextList>
#include <QTextTableFormat>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Wider images are shown scaled down to this width so they fit a message window.
constexpr int MaxImageWidth = 600;

}

RichTextEditor::RichTextEditor(QWidget *parent)
    : QTextEdit(parent)
{
    setAcceptRichText(true);
    // Shown only while the document is empty; it is never part of the message text.
    setPlaceholderText(QStringLiteral("Write your message here..."));
}

RichTextEditor::~RichTextEditor() = default;

void RichTextEditor::setupToolbar(QVBoxLayout *layout)
{
    // Made without a parent; adding it to the layout at the end hands it to the widget that the
    // layout belongs to.
    toolbar = new QToolBar;
    toolbar->setWindowTitle(QStringLiteral("Formatting"));
    toolbar->setIconSize(QSize(16, 16));
    // The tool rules name the format tools alone: the toolbar's own extension button is a
    // tool button too, and their padding would squeeze its arrow out of its narrow strip.
    toolbar->setStyleSheet(QStringLiteral(
        "QToolBar { background: #f5f5f7; border: 1px solid #d1d1d6; border-radius: 4px; "
        "spacing: 2px; padding: 2px; }"
        "QToolButton[formatTool=\"true\"] { padding: 4px 6px; border-radius: 3px; }"
        "QToolButton[formatTool=\"true\"]:hover { background: #e0e0e0; }"
        "QToolButton[formatTool=\"true\"]:checked { background: #bbdefb; }"));

    fontCombo = new QFontComboBox;
    fontCombo->setFixedWidth(150);
    toolbar->addWidget(fontCombo);
    // Connected after the box has settled on its initial font, so that choice is not applied to
    // the text.
    connect(fontCombo, &QFontComboBox::currentFontChanged, this, &RichTextEditor::onFontChanged);

    fontSizeSpin = new QSpinBox;
    fontSizeSpin->setRange(8, 72);
    // Set before connecting, so building the toolbar applies no format.
    fontSizeSpin->setValue(14);
    fontSizeSpin->setFixedWidth(50);
    toolbar->addWidget(fontSizeSpin);
    connect(fontSizeSpin, &QSpinBox::valueChanged, this, &RichTextEditor::onFontSizeChanged);

    // Adds one text button and ties it to a slot. The property set on the button is what the
    // formatTool selectors in the style sheet match, so a tool added without this helper would
    // miss the padding, hover and checked looks.
    const auto addTool = [this](const QString &text, void (RichTextEditor::*slot)()) {
        QAction *action = toolbar->addAction(text);
        if (QWidget *button = toolbar->widgetForAction(action))
            button->setProperty("formatTool", true);
        // The slots take no argument, so the action's checked state is dropped: what a click does
        // depends on the text, not on the button's mark.
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    // Draws the button's letter in the style it applies. `style` is a plain function pointer, so
    // the lambdas passed in must not capture anything.
    const auto makeCheckable = [](QAction *action, void (*style)(QFont &)) {
        action->setCheckable(true);
        QFont font = action->font();
        style(font);
        action->setFont(font);
    };

    toolbar->addSeparator();
    makeCheckable(addTool(QStringLiteral("B"), &RichTextEditor::onBold),
                  [](QFont &f) { f.setBold(true); });
    makeCheckable(addTool(QStringLiteral("I"), &RichTextEditor::onItalic),
                  [](QFont &f) { f.setItalic(true); });
    makeCheckable(addTool(QStringLiteral("U"), &RichTextEditor::onUnderline),
                  [](QFont &f) { f.setUnderline(true); });

    toolbar->addSeparator();
    addTool(QStringLiteral("\u21D4L"), &RichTextEditor::onAlignLeft);
    addTool(QStringLiteral("\u2194C"), &RichTextEditor::onAlignCenter);
    addTool(QStringLiteral("\u21D4R"), &RichTextEditor::onAlignRight);
    addTool(QStringLiteral("\u21D4J"), &RichTextEditor::onAlignJustify);

    toolbar->addSeparator();
    addTool(QStringLiteral("\u2022 List"), &RichTextEditor::onBulletList);
    addTool(QStringLiteral("1. List"), &RichTextEditor::onNumberedList);

    toolbar->addSeparator();
    addTool(QStringLiteral("\u2192 Indent"), &RichTextEditor::onIndent);
    addTool(QStringLiteral("\u2190 Outdent"), &RichTextEditor::onOutdent);

    toolbar->addSeparator();
    addTool(QStringLiteral("\U0001F5BC Image"), &RichTextEditor::onInsertImage);
    addTool(QStringLiteral("\u25A4 Table"), &RichTextEditor::onInsertTable);

    layout->addWidget(toolbar);
}

void RichTextEditor::onBold()
{
    // Only exactly 700 counts as bold here; any other weight is made bold.
    QTextCharFormat format;
    // The format at the cursor position decides for a whole selection, so mixed text comes out
    // uniform: 700 becomes 400, while 400 and 600 both become 700.
    format.setFontWeight(textCursor().charFormat().fontWeight() == 700 ? 400 : 700);
    mergeCurrentCharFormat(format);
    // Gives the keyboard back to the text, so typing continues there with the new format.
    setFocus();
}

void RichTextEditor::onItalic()
{
    QTextCharFormat format;
    format.setFontItalic(!textCursor().charFormat().fontItalic());
    // With a selection the merge changes the selected text; without one it sets the format for
    // what is typed next.
    mergeCurrentCharFormat(format);
    setFocus();
}

void RichTextEditor::onUnderline()
{
    QTextCharFormat format;
    format.setFontUnderline(!textCursor().charFormat().fontUnderline());
    mergeCurrentCharFormat(format);
    setFocus();
}

void RichTextEditor::onBulletList()
{
    toggleList(QTextListFormat::ListDisc);
}

void RichTextEditor::onNumberedList()
{
    toggleList(QTextListFormat::ListDecimal);
}

// Pressing the tool of the list the cursor is in leaves that list. Otherwise a new list is
// started, also from within a list of the other style: "1. List" on a bullet item moves that item
// to a new numbered list and leaves the unselected bullets as they are.
void RichTextEditor::toggleList(QTextListFormat::Style style)
{
    QTextCursor cursor = textCursor();
    QTextList *list = cursor.currentList();
    if (list && list->format().style() == style) {
        // Leaving the list also drops the paragraph's alignment and every other property.
        // The block leaves the list first: resetting its format can delete a list that
        // loses its last block, and the list must not be touched after that.
        list->remove(cursor.block());
        QTextBlockFormat plain;
        // QTextList::remove turns the list's indentation into indentation of the block, so without
        // this reset the paragraph would stay shifted to the right.
        plain.setIndent(0);
        cursor.setBlockFormat(plain);
        return;
    }
    cursor.createList(style);
}

void RichTextEditor::onIndent()
{
    QTextCursor cursor = textCursor();
    // Starts from a copy of the current format because setBlockFormat replaces everything: a fresh
    // format with only the indent would lose the alignment and the list membership.
    QTextBlockFormat format = cursor.blockFormat();
    format.setIndent(format.indent() + 1);
    cursor.setBlockFormat(format);
}

void RichTextEditor::onOutdent()
{
    QTextCursor cursor = textCursor();
    QTextBlockFormat format = cursor.blockFormat();
    // Stops at the margin, so the level never goes negative: 2 goes to 1, then 0, and further
    // clicks change nothing.
    if (format.indent() <= 0)
        return;
    format.setIndent(format.indent() - 1);
    cursor.setBlockFormat(format);
}

// Shared by the four alignment tools. The cursor is a copy, but its edits go straight to the
// document, so it need not be set back on the editor.
void RichTextEditor::alignBlock(Qt::Alignment alignment)
{
    QTextCursor cursor = textCursor();
    QTextBlockFormat format = cursor.blockFormat();
    format.setAlignment(alignment);
    cursor.setBlockFormat(format);
}

void RichTextEditor::onAlignLeft()
{
    alignBlock(Qt::AlignLeft);
}

void RichTextEditor::onAlignCenter()
{
    alignBlock(Qt::AlignCenter);
}

void RichTextEditor::onAlignRight()
{
    alignBlock(Qt::AlignRight);
}

void RichTextEditor::onAlignJustify()
{
    alignBlock(Qt::AlignJustify);
}

void RichTextEditor::onFontChanged(const QFont &font)
{
    QTextCharFormat format;
    // Takes only the family from the chosen font; the size, weight and slant of the text stay as
    // they were.
    format.setFontFamilies(QStringList{font.family()});
    mergeCurrentCharFormat(format);
}

void RichTextEditor::onFontSizeChanged(int size)
{
    QTextCharFormat format;
    // The focus stays in the box here, so the user can keep stepping the size, and each new value
    // is applied at once.
    format.setFontPointSize(qreal(size));
    mergeCurrentCharFormat(format);
}

void RichTextEditor::onInsertImage()
{
    const QString path = dialogPrompts.openFileName(
        this, QStringLiteral("Insert Image"),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp)"));
    if (path.isEmpty())
        return;

    // The document refers to the image by its path and loads it from there.
    QTextImageFormat format;
    format.setName(path);

    // Loaded only to measure the image. A file that cannot be read gives width 0, which skips the
    // scaling and its division, and the image reference is still inserted.
    const QPixmap pixmap(path);
    if (pixmap.width() > MaxImageWidth) {
        format.setWidth(MaxImageWidth);
        // Multiplies before dividing, as these are integers: 1200 x 900 gives 900 * 600 / 1200 =
        // 450, while dividing first would give 0. Fractions are cut off.
        format.setHeight(qreal(pixmap.height() * MaxImageWidth / pixmap.width()));
    }
    textCursor().insertImage(format);
}

void RichTextEditor::onInsertTable()
{
    // Both counts are asked for before the document is touched, so cancelling either prompt leaves
    // it unchanged.
    const std::optional<int> rows =
        dialogPrompts.getInt(this, QStringLiteral("Table Rows"), QStringLiteral("Rows:"), 3, 1, 50, 1);
    if (!rows)
        return;
    const std::optional<int> columns = dialogPrompts.getInt(
        this, QStringLiteral("Table Columns"), QStringLiteral("Columns:"), 3, 1, 20, 1);
    if (!columns)
        return;

    QTextTableFormat format;
    format.setBorder(1);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setCellPadding(4);
    format.setCellSpacing(0);
    // A percentage rather than a pixel width, so the table follows the width of the text area when
    // it is resized.
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    textCursor().insertTable(*rows, *columns, format);
}
