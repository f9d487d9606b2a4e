#include "ui/mailbodydocument.h"

MailBodyDocument::MailBodyDocument(QObject *parent)
    : QTextDocument(parent)
{
    // Also overrides any process-wide default provider.
    setResourceProvider([](const QUrl &) { return QVariant(); });
}

QVariant MailBodyDocument::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(type);
    Q_UNUSED(name);
    return QVariant();
}
