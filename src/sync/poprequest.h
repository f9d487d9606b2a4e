#pragma once

#include <QString>

class Request;

// Factory of requests for one mail protocol.
class Concreterequests
{
public:
    virtual Request *createRequest(const QString &source, const QString &target) = 0;
    virtual ~Concreterequests();
};

// POP3 flavour: describes the call only; nothing here speaks POP3.
class PopRequest : public Concreterequests
{
public:
    explicit PopRequest(Request *request);

    // The caller owns the returned request.
    Request *createRequest(const QString &source, const QString &target) override;
};
