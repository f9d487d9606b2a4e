/*
 * Builds a GET request for the target and labels it with the configured POP3 host and the protocol
 * name, without sending it.
 */
#include "sync/poprequest.h"

#include "auth/providerconfig.h"
#include "sync/request.h"

#include <QDebug>
#include <QUrl>

Concreterequests::~Concreterequests() = default;

PopRequest::PopRequest(Request *request)
{
    Q_UNUSED(request)
}

Request *PopRequest::createRequest(const QString &source, const QString &target)
{
    Q_UNUSED(source)
    qDebug() << "PopRequest is handling request for target: " << target;
    // Tolerant parsing lets QUrl correct small slips in the target, such as a stray space, instead
    // of rejecting it.
    auto *request = new Request(Request::Get, QUrl(target, QUrl::TolerantMode), QByteArray());
    request->setHeader(QStringLiteral("POP3_SERVER"),
                       ProviderConfig::instance().value(ProviderConfig::Key::Pop3ServerHost));
    request->setHeader(QStringLiteral("PROTOCOL"), QStringLiteral("POP3"));
    qDebug() << "POP3 request object created successfully.";
    return request;
}
