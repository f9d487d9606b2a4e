#pragma once

#include <QTextBrowser>

// Shows a message body, which is untrusted HTML from a server: neither the view nor its
// document loads any resource the markup names, the view never follows a link itself,
// and it hands only http, https and mailto links to the system's browser. A link's text
// may name another place than its target, so the pointer over a link shows the target.
class MailBodyBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    explicit MailBodyBrowser(QWidget *parent = nullptr);

    QVariant loadResource(int type, const QUrl &name) override;

    // Shows the body within the bounds of limitBody, parsed once.
    void setBody(const QString &html);

    // What a copy or a drag of the selection carries.
    QMimeData *createMimeDataFromSelection() const override;

    static bool isOpenable(const QUrl &url);
    // A mailto link keeps only the fields a message can be started with: an attach or
    // attachment field would have the mail program attach a file of the reader's.
    static QUrl withMessageFieldsOnly(const QUrl &mailto);

protected:
    bool viewportEvent(QEvent *event) override;

private slots:
    void openLink(const QUrl &url);
};
