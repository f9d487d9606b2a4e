#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The body of an application/x-www-form-urlencoded request: every key and value
// percent-encoded on its own, so a "+", "&" or "=" inside a value stays part of it.
class FormEncoder
{
public:
    FormEncoder() = delete;

    static QByteArray encode(const QList<QPair<QString, QString>> &fields);
};
