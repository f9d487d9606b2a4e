/*
 * Filters the value in one pass over its UTF-16 units; every unit tested for lies outside the
 * surrogate range, so surrogate pairs pass through intact.
 */
#include "ui/headertext.h"

namespace {

bool isBidiControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

QString displayHeaderText(const QString &value)
{
    QString shown;
    shown.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t c = value.at(i).unicode();
        if (isBidiControl(c))
            continue;
        if (c == u'\r' || c == u'\n' || c == 0x2028 || c == 0x2029) {
            // Steps over the LF of a pair, so "a\r\nb" gives "a b", while "\n\r" gives two blanks.
            if (c == u'\r' && i + 1 < value.size() && value.at(i + 1) == u'\n')
                ++i;
            shown.append(u' ');
            continue;
        }
        shown.append(QChar(c));
    }
    return shown;
}
