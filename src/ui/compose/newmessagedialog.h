#pragma once

#include "ui/compose/composeprompts.h"

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>

class QAction;
class QCloseEvent;
class QComboBox;
class QDateTimeEdit;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextCharFormat;
class QTextEdit;
class QToolBar;

// A composer in a dialog of its own. Unlike the compose page it validates before it ends:
// sending needs a recipient, scheduling a time in the future, and leaving with unsaved
// input asks first. The caller reads the message through the getters once it has ended.
class NewMessageDialog : public QDialog
{
    Q_OBJECT

public:
    // The result of a dialog whose input the user chose to keep for later, told apart from
    // a send (Accepted) and from a discard (Rejected).
    enum Outcome { SavedForLater = 2 };

    // `accounts` are the addresses offered in the From box.
    explicit NewMessageDialog(const QList<QString> &accounts, QWidget *parent = nullptr);
    ~NewMessageDialog() override;

    QString fromAccount() const;
    QString to() const;
    QString cc() const;
    QString bcc() const;
    QString subject() const;
    QString body() const;

    // Whether an accepted dialog asks for a scheduled send, and for when.
    bool isScheduled() const { return scheduled; }
    QDateTime scheduleTime() const { return scheduledTime; }
    QList<QString> attachments() const { return attachmentPaths; }

    bool hasUnsavedChanges() const;

    // The file choosers and message boxes; tests replace them.
    ComposePrompts &prompts() { return dialogPrompts; }

public slots:
    // Escape and every other way out but the Discard button ask first about unsaved input.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void toggleCc();
    void toggleBcc();
    void onSendNow();
    void onSendLater();
    void onAttachFile();
    void removeAttachment();
    void onFormatBold();
    void onFormatItalic();
    void onFormatUnderline();
    void onInsertBulletList();
    void onInsertNumberedList();
    void onInsertTable();
    void onInsertImage();
    void mergeFormatOnWordOrSelection(const QTextCharFormat &fmt);
    void currentCharFormatChanged(const QTextCharFormat &fmt);

private:
    void setupUI();
    void setupRichTextToolbar(QToolBar *toolbar);
    // Ends the dialog unless the user, asked about unsaved input, chooses to stay.
    bool endUnlessKept();
    void endWith(int result);

    QComboBox *fromCombo = nullptr;
    QLineEdit *toEdit = nullptr;
    QPushButton *ccButton = nullptr;
    QPushButton *bccButton = nullptr;
    QLineEdit *ccEdit = nullptr;
    QLineEdit *bccEdit = nullptr;
    QLineEdit *subjectEdit = nullptr;
    QToolBar *formatToolBar = nullptr;
    QAction *boldAction = nullptr;
    QAction *italicAction = nullptr;
    QAction *underlineAction = nullptr;
    QTextEdit *bodyEdit = nullptr;
    QPushButton *attachButton = nullptr;
    QListWidget *attachmentList = nullptr;
    QList<QString> attachmentPaths;
    QPushButton *sendNowButton = nullptr;
    QPushButton *scheduleButton = nullptr;
    QPushButton *discardButton = nullptr;
    QDateTimeEdit *scheduleEdit = nullptr;
    bool ccVisible = false;
    bool bccVisible = false;
    bool scheduled = false;
    QDateTime scheduledTime;
    QString initialBody;
    ComposePrompts dialogPrompts;
    // Set while the dialog ends itself, so the close that follows asks nothing again.
    bool ending = false;
};
