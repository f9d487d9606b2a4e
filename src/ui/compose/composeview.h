#pragma once

#include "ui/compose/composeprompts.h"

#include <QDateTime>
#include <QWidget>

class QAction;
class QDateTimeEdit;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class RichTextEditor;

// The compose page. It collects what the user types and hands it on through signals; it
// sends and stores nothing, and refuses only a message without a recipient. Once a message
// is handed on or discarded, the page starts the next one empty.
class ComposeView : public QWidget
{
    Q_OBJECT

public:
    explicit ComposeView(QWidget *parent = nullptr);
    ~ComposeView() override;

signals:
    void compositionFinished();
    void detachRequested(QWidget *widget);
    // A null scheduleTime means "send now"; cc and bcc are empty while their lines are hidden.
    void sendRequested(const QString &to, const QString &cc, const QString &bcc,
                       const QString &subject, const QString &body, const QDateTime &scheduleTime);
    void discardRequested();

public slots:
    void initializeComposition();
    void startNewEmail(const QString &initialRecipient);
    void setTo(const QString &to);
    void setSubject(const QString &subject);
    void setBody(const QString &body);

private slots:
    void onCcToggle();
    void onBccToggle();
    void onSendClicked();
    void onScheduleClicked();
    void onDetachClicked();
    void onDiscardClicked();

private:
    void setupUI();
    void emitSend(const QDateTime &scheduleTime);

    QLineEdit *toEdit = nullptr;
    QLineEdit *subjectEdit = nullptr;
    RichTextEditor *bodyEditor = nullptr;
    QPushButton *detachButton = nullptr;
    QWidget *ccRow = nullptr;
    QWidget *bccRow = nullptr;
    QWidget *scheduleRow = nullptr;
    QLineEdit *ccEdit = nullptr;
    QLineEdit *bccEdit = nullptr;
    QPushButton *ccToggleButton = nullptr;
    QPushButton *bccToggleButton = nullptr;
    QPushButton *hideCcButton = nullptr;
    QPushButton *hideBccButton = nullptr;
    QDateTimeEdit *scheduleEdit = nullptr;
    QPushButton *scheduleSendButton = nullptr;
    QPushButton *discardButton = nullptr;
    QMenu *sendMenu = nullptr;
    QAction *sendNowAction = nullptr;
    QAction *scheduleLaterAction = nullptr;
    QToolButton *sendButton = nullptr;
    bool ccVisible = false;
    bool bccVisible = false;
    ComposePrompts pagePrompts;
};
