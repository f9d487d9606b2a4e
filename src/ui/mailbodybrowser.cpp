#include "ui/mailbodybrowser.h"

#include "ui/mailbodydocument.h"

#include <QDesktopServices>

MailBodyBrowser::MailBodyBrowser(QWidget *parent)
    : QTextBrowser(parent)
{
    setDocument(new MailBodyDocument(this));
    // Following a link inside the pane would load it through loadResource; links are
    // only ever handed on.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &MailBodyBrowser::openLink);
}

QVariant MailBodyBrowser::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(name);
    return MailBodyDocument::refusedResource(type);
}

bool MailBodyBrowser::isOpenable(const QUrl &url)
{
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("mailto");
}

void MailBodyBrowser::openLink(const QUrl &url)
{
    if (isOpenable(url))
        QDesktopServices::openUrl(url);
}
