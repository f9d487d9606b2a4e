#include "ui/mailbodylimits.h"

#include "ui/mailbodydocument.h"

#include <QHash>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

constexpr char16_t kBreakOpportunity = 0x200B;
// Where the document holds break opportunities added here, which the body did not hold.
constexpr char kAddedBreaks[] = "orvaloAddedBreaks";

// The elements whose reading by Qt shapes what stays open.
enum class Element : quint8 {
    Other, Table, Tbody, Thead, Tfoot, Tr, Td, Th, Caption, Dl, Dt, Dd, Body, Head, P, Li, Div,
    Void, Count
};

enum Kind : unsigned {
    Block = 1,     // a block in Qt's reading, which a paragraph inside it does not end
    Hides = 2,     // Qt shows nothing it holds
    TablePart = 4,
    Starts = 8,    // starts a new paragraph where it opens
    StartsWithText = 16, // only when text follows it at once
};

struct ElementInfo
{
    Element element = Element::Other;
    unsigned kind = 0;
};

ElementInfo infoOf(QStringView name)
{
    static const QHash<QStringView, ElementInfo> table = [] {
        QHash<QStringView, ElementInfo> table;
        const auto add = [&table](std::initializer_list<const char16_t *> names, unsigned kind,
                                  Element element = Element::Other) {
            for (const char16_t *name : names)
                table.insert(QStringView(name), {element, kind});
        };
        add({u"blockquote", u"center", u"h1", u"h2", u"h3", u"h4", u"h5", u"h6", u"pre"},
            Block | Starts);
        add({u"ol", u"ul"}, Block | StartsWithText);
        add({u"body", u"qt"}, Block | Starts, Element::Body);
        add({u"div"}, Block | Starts, Element::Div);
        add({u"dl"}, Block | Starts, Element::Dl);
        add({u"dt"}, Block | Starts, Element::Dt);
        add({u"dd"}, Block | Starts, Element::Dd);
        add({u"li"}, Block | Starts, Element::Li);
        add({u"p"}, Block | Starts, Element::P);
        add({u"td"}, Block | Starts | TablePart, Element::Td);
        add({u"th"}, Block | Starts | TablePart, Element::Th);
        add({u"caption"}, Block | Starts | TablePart, Element::Caption);
        // A table or a row starts a paragraph only through its cells.
        add({u"table"}, TablePart, Element::Table);
        add({u"tr"}, TablePart, Element::Tr);
        add({u"tbody"}, TablePart, Element::Tbody);
        add({u"thead"}, TablePart, Element::Thead);
        add({u"tfoot"}, TablePart, Element::Tfoot);
        add({u"head"}, Hides, Element::Head);
        add({u"link", u"script", u"style", u"title"}, Hides);
        // Qt holds no element open inside these; any other it holds open, known or not.
        add({u"br", u"hr", u"img", u"meta"}, 0, Element::Void);
        return table;
    }();
    return table.value(name);
}

// Looks names up as they stand in the body, without a copy.
struct NameHash
{
    using is_transparent = void;
    std::size_t operator()(QStringView name) const { return qHash(name); }
};

struct NameEqual
{
    using is_transparent = void;
    bool operator()(QStringView a, QStringView b) const { return a == b; }
};

// Qt's parser costs time proportional to the depth of each element it reads, so nesting
// is bounded before it reads the body. This reads the markup as Qt does, tag by tag, and
// holds open the elements Qt would hold open, with the ends Qt implies, so that a body
// within the bound passes untouched. Beyond it, start tags that would open deeper are
// left out with their end tags, and their content is kept one level up: the parts of a
// table go with it, and what a hidden element holds is shown rather than lost. Where
// Qt's reading starts a new paragraph at a tag left out, a line break keeps the words
// apart.
class ParserGuard
{
public:
    explicit ParserGuard(const QString &html) : in(html) {}

    QString run();

private:
    struct Open
    {
        // Where the open elements of its name stand.
        std::vector<qsizetype> *named;
        const QString *name;
        ElementInfo info;
        bool kept;
        // Whether anything opened inside it, in Qt's reading and in what is passed on.
        bool children = false;
        bool keptChildren = false;
        // The nearest block at or below this one, or -1.
        qsizetype block = -1;
        // How many hidden elements were open around it, and whether what is passed on was
        // hidden there.
        int hidingAround = 0;
        bool hiddenAround = false;
    };

    void markup();
    void startTag(qsizetype begin, QStringView name, bool closed);
    void endTag(qsizetype begin, QStringView name);
    // Pops what Qt's reading ends before the element opens, and opens the table and row
    // Qt opens around a stray cell or row.
    void resolveParent(Element element);
    void push(QStringView name, ElementInfo info, bool kept);
    void pushImplied(QStringView name, bool kept);
    void popTo(qsizetype size);
    qsizetype nearest(Element element) const;
    qsizetype nearest(std::initializer_list<Element> elements) const;
    bool canKeep(int room) const;
    bool canKeepShowing(int room) const;
    void opened(bool kept);
    void pass(qsizetype begin, bool kept, bool startsParagraph);

    QStringView word();
    void attributes();
    void skipBlanks();

    const QString &in;
    QString out;
    qsizetype pos = 0;
    qsizetype copied = 0;
    bool changed = false;
    std::vector<Open> open;
    // Where the open elements of each name stand, innermost last; the lists stay where
    // they are as names are added.
    std::unordered_map<QString, std::vector<qsizetype>, NameHash, NameEqual> byName;
    std::vector<qsizetype> byElement[int(Element::Count)];
    // Where the kept elements stand, innermost last.
    std::vector<qsizetype> kept;
    int hiding = 0;
    bool hidden = false;
    // What the elements the current tag ends do: end tags for the kept ones above ones
    // left out, which Qt would end here, and whether Qt starts a new paragraph after them,
    // in its reading of the body and in what is passed on.
    QString ends;
    bool breaksInBody = false;
    bool breaksShown = false;
    // Whether text is shown since what is passed on last started a paragraph: only then
    // can words run together. A line break that keeps them apart is put in before the
    // next text shown, so that none stands where no text follows.
    bool sawText = false;
    bool pendingBreak = false;
    // Text after a tag left out belonged to an element; it is given an empty one, which
    // Qt reads as holding nothing.
    bool pendingEmpty = false;

    void text(qsizetype from, qsizetype to);
    void shown(qsizetype at);
};

// Qt's reading of blanks between the parts of a tag.
bool isBlank(QChar c)
{
    return c.isSpace() && c != QChar::ParagraphSeparator;
}

// A table, a section, a row and a cell.
constexpr int kTableRoom = 4;

QString ParserGuard::run()
{
    while (pos < in.size()) {
        qsizetype next = in.indexOf(u'<', pos);
        if (next < 0)
            next = in.size();
        text(pos, next);
        pos = next;
        if (pos < in.size())
            markup();
    }
    if (!changed)
        return in;
    out.append(QStringView(in).mid(copied));
    return out;
}

void ParserGuard::text(qsizetype from, qsizetype to)
{
    if ((!sawText || pendingEmpty)
        && std::any_of(in.begin() + from, in.begin() + to, [](QChar c) { return !c.isSpace(); }))
        shown(from);
}

// Something is shown at `at`, text or an image.
void ParserGuard::shown(qsizetype at)
{
    if (hidden)
        return;
    sawText = true;
    if (!pendingBreak && !pendingEmpty)
        return;
    out.append(QStringView(in).mid(copied, at - copied));
    out.append(pendingBreak ? QLatin1String("<br>") : QLatin1String("<>"));
    pendingBreak = false;
    pendingEmpty = false;
    copied = at;
    changed = true;
    if (!kept.empty())
        open[kept.back()].keptChildren = true;
}

void ParserGuard::skipBlanks()
{
    while (pos < in.size() && isBlank(in.at(pos)))
        ++pos;
}

// A name or a value as Qt reads it: quoted to the next same quote, or else up to a blank,
// '<', '=', '>' or "/>".
QStringView ParserGuard::word()
{
    const qsizetype start = pos;
    if (pos < in.size() && (in.at(pos) == u'"' || in.at(pos) == u'\'')) {
        const qsizetype close = in.indexOf(in.at(pos), pos + 1);
        pos = close < 0 ? in.size() : close + 1;
        return QStringView(in).mid(start + 1, (close < 0 ? in.size() : close) - start - 1);
    }
    while (pos < in.size()) {
        const QChar c = in.at(pos);
        if (c == u'>' || c == u'<' || c == u'=' || c.isSpace()
            || (c == u'/' && pos + 1 < in.size() && in.at(pos + 1) == u'>'))
            break;
        ++pos;
    }
    return QStringView(in).mid(start, pos - start);
}

// Qt reads attributes up to '>' or '/', or to the first that has no name; a quote counts
// only at the start of a name or a value.
void ParserGuard::attributes()
{
    while (pos < in.size()) {
        skipBlanks();
        if (pos >= in.size() || in.at(pos) == u'>' || in.at(pos) == u'/')
            return;
        if (word().isEmpty())
            return;
        skipBlanks();
        if (pos < in.size() && in.at(pos) == u'=') {
            ++pos;
            skipBlanks();
            word();
        }
    }
}

void ParserGuard::markup()
{
    const qsizetype begin = pos;
    ++pos;
    skipBlanks();
    if (pos < in.size() && in.at(pos) == u'!') {
        ++pos;
        const bool comment = QStringView(in).mid(pos).startsWith(u"--");
        const qsizetype close = comment ? in.indexOf(QStringLiteral("-->"), pos + 2)
                                        : in.indexOf(u'>', pos);
        pos = close < 0 ? in.size() : close + (comment ? 3 : 1);
        return;
    }
    const bool closing = pos < in.size() && in.at(pos) == u'/';
    if (closing)
        ++pos;
    QStringView name = word();
    QString lowered;
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.toLower() != c; })) {
        lowered = name.toString().toLower();
        name = lowered;
    }
    if (closing)
        name = name.trimmed();
    else if (pos < in.size() && in.at(pos).isSpace())
        attributes();
    // Qt skips whatever else the tag holds up to its first '>'; a '/' there closes it.
    bool closed = false;
    while (pos < in.size() && in.at(pos) != u'>') {
        closed = closed || in.at(pos) == u'/';
        ++pos;
    }
    pos = qMin(pos + 1, in.size());
    if (closing) {
        if (!name.isEmpty())
            endTag(begin, name);
    } else if (name.isEmpty()) {
        // Qt reads a nameless element that holds nothing.
        opened(true);
    } else {
        startTag(begin, name, closed);
    }
}

void ParserGuard::push(QStringView name, ElementInfo info, bool keep)
{
    const qsizetype at = qsizetype(open.size());
    auto named = byName.find(name);
    if (named == byName.end())
        named = byName.emplace(name.toString(), std::vector<qsizetype>()).first;
    named->second.push_back(at);
    Open entry{&named->second, &named->first, info, keep};
    entry.block = (info.kind & Block) ? at : (at > 0 ? open.back().block : -1);
    entry.hidingAround = hiding;
    entry.hiddenAround = hidden;
    open.push_back(entry);
    byElement[int(info.element)].push_back(at);
    if (keep)
        kept.push_back(at);
    hiding += (info.kind & Hides) ? 1 : 0;
    hidden = hidden || (keep && (info.kind & Hides));
}

// Qt shows what the table or row it opens around a stray cell holds, even inside a hidden
// element.
void ParserGuard::pushImplied(QStringView name, bool keep)
{
    opened(keep);
    push(name, infoOf(name), keep);
    hiding = 0;
    hidden = false;
}

// Qt starts a new paragraph after the elements it ends if one of them is a block, a
// division only when anything opened inside it.
void ParserGuard::popTo(qsizetype size)
{
    while (qsizetype(open.size()) > size) {
        const Open &top = open.back();
        const bool div = top.info.element == Element::Div;
        // What a hidden element left out holds is shown, on lines of its own.
        const bool breaks = ((top.info.kind & Block) && !div)
            || (!top.kept && (top.info.kind & Hides));
        breaksInBody = breaksInBody || breaks || (div && top.children);
        if (top.kept) {
            breaksShown = breaksShown || breaks || (div && top.keptChildren);
            // A table kept above an element left out: Qt ends it here.
            if (open.size() > 1 && !open[open.size() - 2].kept)
                ends += QStringLiteral("</") + *top.name + u'>';
            kept.pop_back();
        }
        hiding = top.hidingAround;
        hidden = top.hiddenAround;
        top.named->pop_back();
        byElement[int(top.info.element)].pop_back();
        open.pop_back();
    }
}

qsizetype ParserGuard::nearest(Element element) const
{
    const auto &at = byElement[int(element)];
    return at.empty() ? -1 : at.back();
}

qsizetype ParserGuard::nearest(std::initializer_list<Element> elements) const
{
    qsizetype found = -1;
    for (Element element : elements)
        found = qMax(found, nearest(element));
    return found;
}

bool ParserGuard::canKeep(int room) const
{
    return (open.empty() || open.back().kept)
        && qsizetype(kept.size()) + room <= kMaxElementNesting;
}

// The table Qt opens around a stray cell inside a hidden element shows what it holds, so
// it is kept beyond the bound, as long as it stays within twice the bound.
bool ParserGuard::canKeepShowing(int room) const
{
    return canKeep(room) || qsizetype(kept.size()) + room <= 2 * kMaxElementNesting;
}

// Marks the open element, and the kept one, as holding something.
void ParserGuard::opened(bool keptToo)
{
    if (!open.empty())
        open.back().children = true;
    if (keptToo && !kept.empty())
        open[kept.back()].keptChildren = true;
}

void ParserGuard::resolveParent(Element element)
{
    constexpr QStringView table = u"table";
    constexpr QStringView row = u"tr";
    const bool keep = hidden ? canKeepShowing(kTableRoom) : canKeep(kTableRoom);
    switch (element) {
    case Element::Td:
    case Element::Th:
        if (nearest(Element::Tr) < 0) {
            pushImplied(table, keep);
            pushImplied(row, keep);
        } else {
            popTo(nearest(Element::Tr) + 1);
        }
        break;
    case Element::Tr:
        if (nearest(Element::Table) < 0)
            pushImplied(table, keep);
        popTo(nearest({Element::Table, Element::Thead, Element::Tbody, Element::Tfoot}) + 1);
        break;
    case Element::Thead:
    case Element::Tbody:
    case Element::Tfoot:
    case Element::Caption:
        popTo(nearest(Element::Table) + 1);
        break;
    case Element::Dd:
        popTo(nearest({Element::Dt, Element::Dl}) + 1);
        break;
    case Element::Dt:
        popTo(nearest(Element::Dl) + 1);
        break;
    case Element::Body:
        while (!open.empty() && open.back().info.element == Element::Head)
            popTo(qsizetype(open.size()) - 1);
        break;
    case Element::P: {
        // A paragraph ends the inline elements of the paragraph it is in, and that one.
        const qsizetype block = open.empty() ? -1 : open.back().block;
        if (block >= 0 && open[block].info.element == Element::P)
            popTo(block);
        break;
    }
    case Element::Li:
        if (!open.empty() && open.back().info.element == Element::Li)
            popTo(qsizetype(open.size()) - 1);
        break;
    default:
        break;
    }
}

void ParserGuard::startTag(qsizetype begin, QStringView name, bool closed)
{
    const ElementInfo info = infoOf(name);
    if (info.element == Element::Void && name == u"img")
        shown(begin);
    const bool cell = info.element == Element::Td || info.element == Element::Th;
    const bool stray = (cell && nearest(Element::Tr) < 0)
        || (info.element == Element::Tr && nearest(Element::Table) < 0);
    resolveParent(info.element);
    bool keep;
    if (info.element == Element::Void || (closed && !(info.kind & TablePart))) {
        // Opens nothing.
        keep = true;
    } else if (info.kind & TablePart) {
        // Within its table, a part goes with it; a table keeps room for its parts.
        const bool inTable = info.element != Element::Table && !open.empty()
            && (open.back().info.kind & TablePart);
        keep = inTable || stray ? open.back().kept : canKeep(kTableRoom);
    } else {
        keep = canKeep(1);
    }
    bool starts = info.kind & Starts;
    if (info.kind & StartsWithText) {
        const qsizetype next = in.indexOf(u'<', pos);
        starts = std::any_of(in.begin() + pos, next < 0 ? in.end() : in.begin() + next,
                             [](QChar c) { return !c.isSpace(); });
    }
    pass(begin, keep, starts || (!keep && (info.kind & Hides)));
    if (!closed && info.element != Element::Void)
        push(name, info, keep);
}

// Only the end tag of an element that was left out goes with it: Qt ends the nearest open
// element of its name, and ignores the tag if there is none.
void ParserGuard::endTag(qsizetype begin, QStringView name)
{
    const auto named = byName.find(name);
    if (named == byName.end() || named->second.empty())
        return;
    const qsizetype at = named->second.back();
    const bool keep = open[at].kept;
    popTo(at);
    pass(begin, keep, false);
}

// Passes the tag just read on, or leaves it out. Where Qt would start a new paragraph and
// what is passed on would not, a line break before the next text shown keeps the words on
// either side apart; nothing else is added, so that no word is split.
void ParserGuard::pass(qsizetype begin, bool keep, bool startsParagraph)
{
    const bool shownBreak = breaksShown || (keep && startsParagraph);
    if (shownBreak) {
        pendingBreak = false;
        sawText = false;
    } else if (sawText && !hidden && (breaksInBody || startsParagraph)) {
        pendingBreak = true;
        sawText = false;
    }
    breaksInBody = false;
    breaksShown = false;
    opened(keep);
    // A tag passed on ends in Qt's reading what it ends here.
    if (keep) {
        ends.clear();
        pendingEmpty = false;
        return;
    }
    pendingEmpty = !hidden;
    out.append(QStringView(in).mid(copied, begin - copied));
    out.append(ends);
    ends.clear();
    copied = pos;
    changed = true;
}

int tableDepth(QTextFrame *frame)
{
    int depth = 0;
    for (QTextFrame *f = frame; f; f = f->parentFrame())
        depth += qobject_cast<QTextTable *>(f) ? 1 : 0;
    return depth;
}

// The outermost tables nested deeper than `depth`, in document order.
void collectTooDeep(QTextFrame *frame, int depth, std::vector<QTextTable *> &found)
{
    for (QTextFrame *child : frame->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(child);
        if (table && tableDepth(table) > depth)
            found.push_back(table);
        else
            collectTooDeep(child, depth, found);
    }
}

// What the paragraphs and the cells at each depth of tables cost the layout, once.
struct TableCosts
{
    std::vector<qint64> blocks;
    // Those that hold anything: the ones left of a table once it gives way to its text.
    std::vector<qint64> filled;
    std::vector<qint64> cells;

    void add(QTextFrame *frame, int depth)
    {
        if (qsizetype(blocks.size()) <= depth) {
            blocks.resize(depth + 1);
            filled.resize(depth + 1);
            cells.resize(depth + 1);
        }
        if (auto *table = qobject_cast<QTextTable *>(frame))
            cells[depth] += qint64(table->rows()) * table->columns() * kLayoutCostOfACell;
        for (auto it = frame->begin(); !it.atEnd(); ++it) {
            if (QTextFrame *child = it.currentFrame()) {
                add(child, depth + (qobject_cast<QTextTable *>(child) ? 1 : 0));
                continue;
            }
            const int length = it.currentBlock().length();
            blocks[depth] += length + kLayoutCostOfABlock;
            if (length > 1)
                filled[depth] += length + kLayoutCostOfABlock;
        }
    }

    // With the tables deeper than `kept` flattened into their text at that depth.
    qint64 at(int kept) const
    {
        qint64 cost = 0;
        for (int depth = 1; depth < int(blocks.size()); ++depth)
            cost += depth <= kept ? (blocks[depth] + cells[depth]) << depth : filled[depth] << kept;
        return cost;
    }
};

// The deepest nesting of tables, within the bound, whose layout stays within the budget.
int keptTableDepth(QTextDocument &document)
{
    TableCosts costs;
    costs.add(document.rootFrame(), 0);
    int kept = kMaxTableNesting;
    while (kept > kTableNestingAlwaysKept && costs.at(kept) > kLayoutBudget)
        --kept;
    return kept;
}

// Puts the text of the table, with its character formats, where the table was: one
// paragraph for each of its cells' paragraphs that holds anything.
void flatten(QTextTable *table)
{
    struct Run
    {
        QString text;
        QTextCharFormat format;
    };
    std::vector<std::vector<Run>> paragraphs;
    QTextDocument *document = table->document();
    for (QTextBlock block = document->findBlock(table->firstPosition());
         block.isValid() && block.position() < table->lastPosition(); block = block.next()) {
        if (block.length() <= 1)
            continue;
        std::vector<Run> runs;
        for (auto it = block.begin(); !it.atEnd(); ++it)
            runs.push_back({it.fragment().text(), it.fragment().charFormat()});
        paragraphs.push_back(std::move(runs));
    }

    QTextCursor cursor(document);
    cursor.setPosition(table->firstPosition() - 1);
    cursor.setPosition(table->lastPosition() + 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0 || cursor.positionInBlock() > 0)
            cursor.insertBlock();
        for (const Run &run : paragraphs[i]) {
            if (run.format.isImageFormat())
                cursor.insertImage(run.format.toImageFormat());
            else
                cursor.insertText(run.text, run.format);
        }
    }
    // What followed the table stays a paragraph of its own, also after a table that held
    // nothing.
    if (cursor.positionInBlock() > 0 && !cursor.atBlockEnd())
        cursor.insertBlock();
}

void flattenDeepTables(QTextDocument &document)
{
    std::vector<QTextTable *> tooDeep;
    collectTooDeep(document.rootFrame(), keptTableDepth(document), tooDeep);
    // From the last, so that the positions of the others stay as they are.
    for (auto it = tooDeep.rbegin(); it != tooDeep.rend(); ++it)
        flatten(*it);
}

bool endsRun(QStringView grapheme)
{
    const QChar c = grapheme.front();
    return (c.isSpace() && c != QChar::Nbsp) || c == QChar(kBreakOpportunity);
}

// Works on the text Qt decoded, one grapheme at a time, so that a break never lands
// inside an entity or a surrogate pair, nor before a combining mark.
// Returns where the breaks stand once added, in document order.
QList<int> breakLongRuns(QTextDocument &document)
{
    std::vector<int> breaks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        if (text.size() <= kMaxUnbrokenRun)
            continue;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        int run = 0;
        qsizetype start = 0;
        for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
            if (endsRun(QStringView(text).mid(start, next - start))) {
                run = 0;
            } else {
                if (run == kMaxUnbrokenRun) {
                    breaks.push_back(block.position() + int(start));
                    run = 0;
                }
                ++run;
            }
            start = next;
        }
    }
    QTextCursor cursor(&document);
    for (auto it = breaks.rbegin(); it != breaks.rend(); ++it) {
        cursor.setPosition(*it);
        cursor.insertText(QString(QChar(kBreakOpportunity)));
    }
    QList<int> added;
    added.reserve(qsizetype(breaks.size()));
    for (std::size_t i = 0; i < breaks.size(); ++i)
        added.append(breaks[i] + int(i));
    return added;
}

} // namespace

void limitBody(QTextDocument &document, const QString &html)
{
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    document.setHtml(ParserGuard(html).run());
    // One edit, so that no cursor move measures a line of the document on the way.
    QTextCursor edit(&document);
    edit.beginEditBlock();
    flattenDeepTables(document);
    const QList<int> added = breakLongRuns(document);
    edit.endEditBlock();
    document.setUndoRedoEnabled(undo);
    // Kept until the text is replaced; a view that lays the document out announces all of
    // it as changed, and removes nothing.
    document.setProperty(kAddedBreaks, QVariant::fromValue(added));
    QObject::connect(&document, &QTextDocument::contentsChange, &document,
                     [&document](int, int removed, int) {
                         if (removed > 0)
                             document.setProperty(kAddedBreaks, QVariant());
                     });
}

QTextDocumentFragment withoutAddedBreaks(const QTextCursor &selection)
{
    const QTextDocument *document = selection.document();
    const QList<int> added = document->property(kAddedBreaks).value<QList<int>>();
    const auto first = std::lower_bound(added.begin(), added.end(), selection.selectionStart());
    const auto last = std::lower_bound(first, added.end(), selection.selectionEnd());
    if (first == last)
        return QTextDocumentFragment(selection);

    std::unique_ptr<QTextDocument> copy(document->clone());
    copy->setUndoRedoEnabled(false);
    QTextCursor edit(copy.get());
    for (auto it = last; it != first;) {
        edit.setPosition(*--it);
        edit.deleteChar();
    }
    const auto without = [&](int position) {
        return position - int(std::lower_bound(first, last, position) - first);
    };
    QTextCursor shown(copy.get());
    shown.setPosition(without(selection.anchor()));
    shown.setPosition(without(selection.position()), QTextCursor::KeepAnchor);
    return QTextDocumentFragment(shown);
}
