/*
 * Supplies recipient texts that look empty on screen but are not, and one whose address must still
 * count despite the invisible character in front of it.
 */
#include "support/invisiblerecipients.h"

QList<InvisibleRecipient> invisibleRecipients()
{
    return {
        {"zero width space", QStringLiteral("\u200B"), false},
        {"byte order mark and a comma", QStringLiteral("\uFEFF,"), false},
        {"word joiner ; zero width space", QStringLiteral("\u2060 ; \u200B"), false},
        {"soft hyphen, direction marks ; a tag", QStringLiteral("\u00AD\u200E\u200F;\U000E0020"),
         false},
        {"zero width space before an address", QStringLiteral("\u200Ba@example.com"), true},
    };
}
