#include "ui/mailbodydocument.h"

#include <QImage>

MailBodyDocument::MailBodyDocument(QObject *parent)
    : QTextDocument(parent)
{
    // Also overrides any process-wide default provider.
    setResourceProvider([](const QUrl &) { return QVariant(); });
}

QVariant MailBodyDocument::refusedResource(int type)
{
    if (type != QTextDocument::ImageResource)
        return QVariant();
    // A null image would send the layout to the path; one transparent pixel draws nothing.
    static const QImage placeholder = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }();
    return placeholder;
}

QVariant MailBodyDocument::loadResource(int type, const QUrl &name)
{
    Q_UNUSED(name);
    return refusedResource(type);
}
