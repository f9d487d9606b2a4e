#pragma once

#include <QTextBrowser>

// Shows a message body, which is untrusted HTML from a server: neither the view nor its
// document loads any resource the markup names, the view never follows a link itself,
// and it hands only http, https and mailto links to the system's browser.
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
