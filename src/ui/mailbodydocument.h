#pragma once

#include <QTextDocument>

// The document of a message body. Its HTML comes from a server, so it loads nothing the
// markup names: no local file, no remote resource, no inline data. A stock document
// falls back to reading local files itself when its view refuses a resource, and the
// image layout falls back to opening the image's name as a path when the document gives
// it no image, so every image is answered here with an empty placeholder.
class MailBodyDocument : public QTextDocument
{
    Q_OBJECT

public:
    explicit MailBodyDocument(QObject *parent = nullptr);

    // What the document answers for a resource it is asked for, whatever its name.
    static QVariant refusedResource(int type);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};
