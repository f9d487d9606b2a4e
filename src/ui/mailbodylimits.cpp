#include "ui/mailbodylimits.h"

#include <QList>

#include <vector>

namespace {

// How far down the open elements an end tag looks for its start tag; an end tag that
// finds none closes nothing and is left out.
constexpr qsizetype kEndTagSearch = kMaxElementNesting;
constexpr char16_t kBreakOpportunity = 0x200B;

bool isVoidElement(QStringView name)
{
    static const QStringList names{"area", "base", "br", "col", "embed", "hr", "img", "input",
                                   "link", "meta", "param", "source", "track", "wbr"};
    return names.contains(name);
}

// The parts of a table that belong to the nearest table around them.
bool isTablePart(QStringView name)
{
    static const QStringList names{"tr", "td", "th", "tbody", "thead", "tfoot", "caption",
                                   "colgroup", "col"};
    return names.contains(name);
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isNameChar(QChar c)
{
    return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u':' || c == u'_';
}

class Limiter
{
public:
    explicit Limiter(const QString &html) : in(html) { out.reserve(html.size() + html.size() / 64); }

    QString run();

private:
    struct Open
    {
        QString name;
        bool kept;
    };

    void markup();
    void startTag(qsizetype begin, qsizetype end, const QString &name, bool selfClosing);
    void endTag(qsizetype begin, qsizetype end, const QString &name);
    void text();
    void closeImplied(const QString &name);
    void pop();
    bool topIs(std::initializer_list<const char *> names) const;
    qsizetype tagEnd(qsizetype from) const;

    const QString &in;
    QString out;
    qsizetype pos = 0;
    std::vector<Open> open;
    // Whether each open table was kept, innermost last.
    std::vector<bool> tables;
    int keptDepth = 0;
    int keptTables = 0;
    int runLength = 0;
};

QString Limiter::run()
{
    while (pos < in.size()) {
        if (in.at(pos) == u'<')
            markup();
        else
            text();
    }
    return out;
}

// The index just past the '>' that ends the tag beginning at from; quoted attribute
// values may hold a '>'. A tag that never ends runs to the end of the body.
qsizetype Limiter::tagEnd(qsizetype from) const
{
    QChar quote;
    for (qsizetype i = from; i < in.size(); ++i) {
        const QChar c = in.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            return i + 1;
        }
    }
    return in.size();
}

void Limiter::markup()
{
    const qsizetype begin = pos;
    const QStringView rest = QStringView(in).mid(pos);
    if (rest.startsWith(u"<!--")) {
        const qsizetype close = in.indexOf(QStringLiteral("-->"), pos + 4);
        pos = close < 0 ? in.size() : close + 3;
        out.append(QStringView(in).mid(begin, pos - begin));
        return;
    }
    if (rest.startsWith(u"<!") || rest.startsWith(u"<?")) {
        const qsizetype close = in.indexOf(u'>', pos);
        pos = close < 0 ? in.size() : close + 1;
        out.append(QStringView(in).mid(begin, pos - begin));
        return;
    }
    const bool closing = rest.size() > 1 && rest.at(1) == u'/';
    qsizetype nameStart = pos + (closing ? 2 : 1);
    if (nameStart >= in.size() || !isAsciiLetter(in.at(nameStart))) {
        // A '<' that starts no tag is text.
        text();
        return;
    }
    qsizetype nameEnd = nameStart;
    while (nameEnd < in.size() && isNameChar(in.at(nameEnd)))
        ++nameEnd;
    const QString name = in.mid(nameStart, nameEnd - nameStart).toLower();
    const qsizetype end = tagEnd(nameEnd);
    pos = end;
    if (closing)
        endTag(begin, end, name);
    else
        startTag(begin, end, name, end - begin >= 2 && in.at(end - 2) == u'/');
}

bool Limiter::topIs(std::initializer_list<const char *> names) const
{
    if (open.empty())
        return false;
    for (const char *name : names) {
        if (open.back().name == QLatin1String(name))
            return true;
    }
    return false;
}

void Limiter::pop()
{
    const Open &top = open.back();
    if (top.kept)
        --keptDepth;
    if (top.name == QLatin1String("table")) {
        if (tables.back())
            --keptTables;
        tables.pop_back();
    }
    open.pop_back();
}

// Elements whose end tag mail often leaves out end where the next one of their kind
// begins; counting them as nested would flatten ordinary mail.
void Limiter::closeImplied(const QString &name)
{
    if (name == QLatin1String("p") || name == QLatin1String("li")
        || name == QLatin1String("option")) {
        if (open.size() && open.back().name == name)
            pop();
    } else if (name == QLatin1String("dt") || name == QLatin1String("dd")) {
        if (topIs({"dt", "dd"}))
            pop();
    } else if (name == QLatin1String("td") || name == QLatin1String("th")) {
        if (topIs({"td", "th"}))
            pop();
    } else if (name == QLatin1String("tr")) {
        if (topIs({"td", "th"}))
            pop();
        if (topIs({"tr"}))
            pop();
    } else if (name == QLatin1String("tbody") || name == QLatin1String("thead")
               || name == QLatin1String("tfoot")) {
        if (topIs({"td", "th"}))
            pop();
        if (topIs({"tr"}))
            pop();
        if (topIs({"tbody", "thead", "tfoot"}))
            pop();
    }
}

void Limiter::startTag(qsizetype begin, qsizetype end, const QString &name, bool selfClosing)
{
    closeImplied(name);
    const bool inDroppedTable = !tables.empty() && !tables.back();
    const bool isTable = name == QLatin1String("table");
    bool keep = keptDepth < kMaxElementNesting;
    if (isTable && keptTables >= kMaxTableNesting)
        keep = false;
    if (isTablePart(name) && inDroppedTable)
        keep = false;

    if (keep)
        out.append(QStringView(in).mid(begin, end - begin));
    if (selfClosing || isVoidElement(name))
        return;
    open.push_back({name, keep});
    if (keep)
        ++keptDepth;
    if (isTable) {
        tables.push_back(keep);
        if (keep)
            ++keptTables;
    }
}

void Limiter::endTag(qsizetype begin, qsizetype end, const QString &name)
{
    const qsizetype bottom = qMax<qsizetype>(0, qsizetype(open.size()) - kEndTagSearch);
    for (qsizetype i = qsizetype(open.size()) - 1; i >= bottom; --i) {
        if (open[i].name != name)
            continue;
        const bool kept = open[i].kept;
        // Whatever is still open inside ends with it.
        while (qsizetype(open.size()) > i)
            pop();
        if (kept)
            out.append(QStringView(in).mid(begin, end - begin));
        return;
    }
}

void Limiter::text()
{
    // Style sheets and scripts are not text that is laid out.
    const bool laidOut = !topIs({"style", "script"});
    bool first = true;
    while (pos < in.size()) {
        const QChar c = in.at(pos);
        if (c == u'<' && !first)
            return;
        first = false;
        qsizetype length = 1;
        if (c == u'&') {
            // An entity is one character and is never split.
            qsizetype i = pos + 1;
            while (i < in.size() && i - pos <= 32 && (isNameChar(in.at(i)) || in.at(i) == u'#'))
                ++i;
            if (i < in.size() && i > pos + 1 && in.at(i) == u';')
                length = i + 1 - pos;
        }
        if (c.isSpace() && c != QChar::Nbsp) {
            runLength = 0;
        } else if (laidOut && runLength >= kMaxUnbrokenRun && !c.isLowSurrogate() && !c.isMark()) {
            out.append(QChar(kBreakOpportunity));
            runLength = 0;
        }
        if (!c.isSpace() || c == QChar::Nbsp)
            ++runLength;
        out.append(QStringView(in).mid(pos, length));
        pos += length;
    }
}

} // namespace

QString limitBodyHtml(const QString &html)
{
    return Limiter(html).run();
}
