#include "ui/mailbodybrowser.h"

#include "ui/mailbodydocument.h"
#include "ui/mailbodylimits.h"

#include <QDesktopServices>
#include <QHelpEvent>
#include <QMimeData>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QUrlQuery>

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

void MailBodyBrowser::setBody(const QString &html)
{
    // Parsed and bounded in a document of its own: the view's document would be laid out
    // as soon as it holds the body, before the bounds hold.
    QTextDocument *shown = document();
    auto *next = new MailBodyDocument(this);
    next->setDefaultFont(shown->defaultFont());
    next->setDefaultStyleSheet(shown->defaultStyleSheet());
    next->setDefaultTextOption(shown->defaultTextOption());
    next->setDocumentMargin(shown->documentMargin());
    next->setIndentWidth(shown->indentWidth());
    next->setUseDesignMetrics(shown->useDesignMetrics());
    limitBody(*next, html);
    setDocument(next);
    delete shown;
    // As a body set as text: the view opens where the text begins, however far in that is.
    ensureCursorVisible();
}

QMimeData *MailBodyBrowser::createMimeDataFromSelection() const
{
    // As text and as HTML only: writing an office document would load the images the
    // markup names, through a document that reads local files.
    const QTextDocumentFragment fragment = withoutAddedBreaks(textCursor());
    auto *data = new QMimeData;
    if (fragment.isEmpty())
        return data;
    data->setText(fragment.toPlainText());
    data->setHtml(fragment.toHtml());
    return data;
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

QUrl MailBodyBrowser::withMessageFieldsOnly(const QUrl &mailto)
{
    static const QStringList fields{"to", "cc", "bcc", "subject", "body"};
    const QUrlQuery query(mailto);
    QUrlQuery kept;
    for (const auto &[name, value] : query.queryItems(QUrl::FullyEncoded)) {
        if (fields.contains(name, Qt::CaseInsensitive))
            kept.addQueryItem(name, value);
    }
    QUrl url = mailto;
    url.setFragment(QString());
    url.setQuery(kept.isEmpty() ? QString() : kept.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

bool MailBodyBrowser::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QString anchor = anchorAt(help->pos());
        if (!anchor.isEmpty()) {
            // Encoded, so that look-alike letters in a host show as what they are.
            QToolTip::showText(help->globalPos(), QUrl(anchor).toString(QUrl::FullyEncoded),
                               viewport());
            return true;
        }
    }
    return QTextBrowser::viewportEvent(event);
}

void MailBodyBrowser::openLink(const QUrl &url)
{
    if (!isOpenable(url))
        return;
    if (url.scheme() == QLatin1String("mailto"))
        QDesktopServices::openUrl(withMessageFieldsOnly(url));
    else
        QDesktopServices::openUrl(url);
}
