#pragma once

#include <QList>
#include <QTextDocument>
#include <QTextImageFormat>

// The image formats of a document, in document order.
QList<QTextImageFormat> documentImages(const QTextDocument *document);
