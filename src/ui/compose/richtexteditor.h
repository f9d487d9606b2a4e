#pragma once

#include "ui/compose/composeprompts.h"

#include <QTextEdit>
#include <QTextListFormat>

class QFont;
class QFontComboBox;
class QSpinBox;
class QToolBar;
class QVBoxLayout;

// The message-body editor of the compose page. Each tool of its formatting toolbar applies
// one fixed rule at the text cursor; nothing reflects the text's format back into the
// toolbar, so the B/I/U marks, the font box and the size box never follow the cursor.
class RichTextEditor : public QTextEdit
{
    Q_OBJECT

public:
    explicit RichTextEditor(QWidget *parent = nullptr);
    ~RichTextEditor() override;

    // Builds the "Formatting" toolbar and appends it to `layout`; call it right before the
    // editor joins the same layout so the toolbar sits directly above it.
    void setupToolbar(QVBoxLayout *layout);

    // The image and table prompts; tests replace them.
    ComposePrompts &prompts() { return dialogPrompts; }

public slots:
    void onBold();
    void onItalic();
    void onUnderline();
    void onBulletList();
    void onNumberedList();
    void onIndent();
    void onOutdent();
    void onAlignLeft();
    void onAlignCenter();
    void onAlignRight();
    void onAlignJustify();
    void onFontChanged(const QFont &font);
    void onFontSizeChanged(int size);
    void onInsertImage();
    void onInsertTable();

private:
    void toggleList(QTextListFormat::Style style);
    void alignBlock(Qt::Alignment alignment);

    QToolBar *toolbar = nullptr;
    QFontComboBox *fontCombo = nullptr;
    QSpinBox *fontSizeSpin = nullptr;
    ComposePrompts dialogPrompts;
};
