#pragma once

#include "core/mailitem.h"

#include <QWidget>

class HeaderLabel;
class QPushButton;
class QTextBrowser;

// Shows one message handed to it: subject, sender and date above the buttons and the
// body. Reads nothing from the store and keeps no reference to the message.
class ReaderView : public QWidget
{
    Q_OBJECT

public:
    explicit ReaderView(QWidget *parent = nullptr);

    // Null shows the empty state. The pointer is used only during the call.
    void setMailItem(const MailItem *item);

signals:
    void replyRequested(const MailItem *item);
    void forwardRequested(const MailItem *item);
    void deleteRequested(const MailItem *item);
    void detachRequested();

private:
    void setupUI();

    HeaderLabel *subjectLabel = nullptr;
    HeaderLabel *fromLabel = nullptr;
    HeaderLabel *dateLabel = nullptr;
    QTextBrowser *bodyBrowser = nullptr;
    QPushButton *replyButton = nullptr;
    QPushButton *forwardButton = nullptr;
    QPushButton *deleteButton = nullptr;
};
