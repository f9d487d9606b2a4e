#pragma once

#include <QTextDocument>

// The document of a message body. Its HTML comes from a server, so it loads nothing the
// markup names: no local file, no remote resource, no inline data. A stock document
// falls back to reading local files itself when its view refuses a resource, so the
// refusal has to live here.
class MailBodyDocument : public QTextDocument
{
    Q_OBJECT

public:
    explicit MailBodyDocument(QObject *parent = nullptr);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};
