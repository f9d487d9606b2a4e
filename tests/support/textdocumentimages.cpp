/*
 * Walks the blocks and the fragments inside each; an image is a fragment whose character format is
 * an image format.
 */
#include "support/textdocumentimages.h"

#include <QTextBlock>

QList<QTextImageFormat> documentImages(const QTextDocument *document)
{
    QList<QTextImageFormat> found;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                found << it.fragment().charFormat().toImageFormat();
    return found;
}
