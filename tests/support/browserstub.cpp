/*
 * Takes over http and https in QDesktopServices from construction to destruction, and reads query
 * values back from the newest URL.
 */
#include "support/browserstub.h"

#include <QDesktopServices>

BrowserStub::BrowserStub(QObject *parent)
    : QObject(parent)
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

BrowserStub::~BrowserStub()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

QString BrowserStub::lastValue(const QString &key) const
{
    return QUrlQuery(last()).queryItemValue(key, QUrl::FullyDecoded);
}

quint16 BrowserStub::redirectPort() const
{
    // Without a port, port() gives -1, which turns into 65535 here.
    return quint16(QUrl(lastValue(QStringLiteral("redirect_uri"))).port());
}
