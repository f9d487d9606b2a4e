#pragma once

#include <QTextBrowser>

// Shows a message body, which is untrusted HTML from a server: it loads no resource at
// all (no local file, no remote image, no style sheet), never follows a link itself, and
// hands only http, https and mailto links to the system's browser.
class MailBodyBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    explicit MailBodyBrowser(QWidget *parent = nullptr);

    QVariant loadResource(int type, const QUrl &name) override;

    static bool isOpenable(const QUrl &url);

private slots:
    void openLink(const QUrl &url);
};
