#pragma once

#include <QList>
#include <QString>

// To texts made of characters that draw nothing (format characters, what a paste from a web
// page or a chat often carries), with blanks and separators, and one such character before
// an address. Each comes with a readable name for a test row.
struct InvisibleRecipient
{
    const char *name;
    QString to;
    bool named; // whether the text names a recipient
};

QList<InvisibleRecipient> invisibleRecipients();
