#include "ui/mailbodylimits.h"

#include "ui/mailbodydocument.h"

#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <vector>

namespace {

constexpr char16_t kBreakOpportunity = 0x200B;

// Qt's parser costs time proportional to the depth of each element it reads, so nesting
// must be bounded before it reads the body. What is left out here only has to keep that
// cost in check: the bounds that the layout needs are taken on the document Qt built,
// whatever this reading of the markup made of it. Where this reading may differ from
// Qt's, it errs towards deeper nesting, and it never leaves out an element that hides its
// content, nor the end tag of one it kept, so that content it misreads is still shown as
// Qt reads it.
class ParserGuard
{
public:
    explicit ParserGuard(const QString &html) : in(html) {}

    QString run();

private:
    struct Open
    {
        QString name;
        bool kept;
        bool hides;
    };

    void markup();
    void startTag(qsizetype begin, qsizetype end, const QString &name, bool selfClosing);
    void endTag(qsizetype begin, qsizetype end, const QString &name);
    void leaveOut(qsizetype begin, qsizetype end);
    void closeImplied(const QString &name);
    // Pops every open element above the nearest one named in homes, if there is one.
    void popTo(std::initializer_list<const char *> homes);
    void pop();
    qsizetype tagEnd(qsizetype from) const;
    qsizetype skipBlanks(qsizetype from) const;

    const QString &in;
    QString out;
    qsizetype pos = 0;
    qsizetype copied = 0;
    bool changed = false;
    std::vector<Open> open;
    // Whether each open table was kept, innermost last.
    std::vector<bool> tables;
    int keptDepth = 0;
    // Elements kept open that hide their content.
    int hiding = 0;
};

// How far down the open elements a lookup goes; beyond it an element counts as still
// open, which only ever errs towards deeper nesting.
constexpr qsizetype kSearchDepth = kMaxElementNesting;

bool isNamed(QStringView name, std::initializer_list<const char *> names)
{
    return std::any_of(names.begin(), names.end(),
                       [name](const char *n) { return name == QLatin1String(n); });
}

bool isTablePart(QStringView name)
{
    return isNamed(name, {"tbody", "thead", "tfoot", "caption", "tr", "td", "th"});
}

// A table part, a row and a cell.
constexpr int kTablePartDepth = 3;

QString ParserGuard::run()
{
    while (pos < in.size()) {
        const qsizetype next = in.indexOf(u'<', pos);
        if (next < 0)
            break;
        pos = next;
        markup();
    }
    if (!changed)
        return in;
    out.append(QStringView(in).mid(copied));
    return out;
}

qsizetype ParserGuard::skipBlanks(qsizetype from) const
{
    while (from < in.size() && in.at(from).isSpace())
        ++from;
    return from;
}

// The index just past the '>' that ends the tag. Qt takes a quote as the start of a
// quoted value only where a value begins, just after '=' and any blanks; a tag that
// never ends runs to the end of the body.
qsizetype ParserGuard::tagEnd(qsizetype from) const
{
    qsizetype i = from;
    while (i < in.size()) {
        const QChar c = in.at(i);
        if (c == u'>')
            return i + 1;
        if (c != u'=') {
            ++i;
            continue;
        }
        i = skipBlanks(i + 1);
        if (i < in.size() && (in.at(i) == u'"' || in.at(i) == u'\'')) {
            const qsizetype close = in.indexOf(in.at(i), i + 1);
            if (close < 0)
                return in.size();
            i = close + 1;
        } else {
            while (i < in.size() && !in.at(i).isSpace() && in.at(i) != u'>')
                ++i;
        }
    }
    return in.size();
}

void ParserGuard::markup()
{
    const qsizetype begin = pos;
    const QStringView rest = QStringView(in).mid(pos);
    if (rest.startsWith(u"<!--")) {
        const qsizetype close = in.indexOf(QStringLiteral("-->"), pos + 4);
        pos = close < 0 ? in.size() : close + 3;
        return;
    }
    if (rest.startsWith(u"<!")) {
        const qsizetype close = in.indexOf(u'>', pos);
        pos = close < 0 ? in.size() : close + 1;
        return;
    }
    // Qt reads every other '<' as a tag, with or without blanks before the name.
    qsizetype i = skipBlanks(pos + 1);
    const bool closing = i < in.size() && in.at(i) == u'/';
    if (closing)
        i = skipBlanks(i + 1);
    const qsizetype nameStart = i;
    while (i < in.size() && !in.at(i).isSpace() && in.at(i) != u'/' && in.at(i) != u'>')
        ++i;
    const QString name = in.mid(nameStart, i - nameStart).toLower();
    const qsizetype end = tagEnd(i);
    pos = end;
    if (name.isEmpty())
        return;
    const bool selfClosing = end - begin >= 2 && in.at(end - 1) == u'>' && in.at(end - 2) == u'/';
    if (closing)
        endTag(begin, end, name);
    else
        startTag(begin, end, name, selfClosing);
}

void ParserGuard::pop()
{
    if (open.back().kept)
        --keptDepth;
    if (open.back().hides)
        --hiding;
    if (open.back().name == QLatin1String("table"))
        tables.pop_back();
    open.pop_back();
}

void ParserGuard::popTo(std::initializer_list<const char *> homes)
{
    const qsizetype bottom = qMax<qsizetype>(0, qsizetype(open.size()) - kSearchDepth);
    for (qsizetype i = qsizetype(open.size()) - 1; i >= bottom; --i) {
        if (isNamed(open[i].name, homes)) {
            while (qsizetype(open.size()) > i + 1)
                pop();
            return;
        }
    }
}

// Qt moves the parts of a table to the nearest table part that can hold them, out of any
// other element they were opened in, and ends an element where the next one of its kind
// begins.
void ParserGuard::closeImplied(const QString &name)
{
    if (isNamed(name, {"td", "th"})) {
        popTo({"tr", "table"});
    } else if (name == QLatin1String("tr")) {
        popTo({"tbody", "thead", "tfoot", "table"});
    } else if (isNamed(name, {"tbody", "thead", "tfoot", "caption"})) {
        popTo({"table"});
    } else if (isNamed(name, {"p", "li", "option"})) {
        if (!open.empty() && open.back().name == name)
            pop();
    } else if (isNamed(name, {"dt", "dd"})) {
        if (!open.empty() && isNamed(open.back().name, {"dt", "dd"}))
            pop();
    }
}

void ParserGuard::startTag(qsizetype begin, qsizetype end, const QString &name, bool selfClosing)
{
    if (selfClosing || isNamed(name, {"br", "hr", "img", "meta"}))
        return;
    closeImplied(name);
    bool keep = keptDepth < kMaxElementNesting;
    if (name == QLatin1String("table")) {
        // Qt shows no text of a table outside its cells, so a table is kept only with
        // room for its parts, and its parts go with it.
        keep = keptDepth + kTablePartDepth < kMaxElementNesting;
    } else if (isTablePart(name)) {
        keep = tables.empty() ? keep : tables.back();
    }
    // Leaving these out would show what they hide; inside one, nothing more is shown.
    const bool hides = isNamed(name, {"head", "style", "script", "title"});
    if (hides && hiding == 0)
        keep = true;
    if (!keep)
        leaveOut(begin, end);
    open.push_back({name, keep, hides && keep});
    if (keep)
        ++keptDepth;
    if (hides && keep)
        ++hiding;
    if (name == QLatin1String("table"))
        tables.push_back(keep);
}

// Only the end tag of an element that was left out goes with it; any other stays, as Qt
// may read it otherwise.
void ParserGuard::endTag(qsizetype begin, qsizetype end, const QString &name)
{
    const qsizetype bottom = qMax<qsizetype>(0, qsizetype(open.size()) - kSearchDepth);
    for (qsizetype i = qsizetype(open.size()) - 1; i >= bottom; --i) {
        if (open[i].name == name) {
            if (!open[i].kept)
                leaveOut(begin, end);
            while (qsizetype(open.size()) > i)
                pop();
            return;
        }
    }
}

void ParserGuard::leaveOut(qsizetype begin, qsizetype end)
{
    // A blank in its place keeps the words on either side apart.
    out.append(QStringView(in).mid(copied, begin - copied));
    out.append(u' ');
    copied = end;
    changed = true;
}

int tableDepth(QTextFrame *frame)
{
    int depth = 0;
    for (QTextFrame *f = frame; f; f = f->parentFrame())
        depth += qobject_cast<QTextTable *>(f) ? 1 : 0;
    return depth;
}

// The outermost tables nested deeper than the bound, in document order.
void collectTooDeep(QTextFrame *frame, std::vector<QTextTable *> &found)
{
    for (QTextFrame *child : frame->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(child);
        if (table && tableDepth(table) > kMaxTableNesting)
            found.push_back(table);
        else
            collectTooDeep(child, found);
    }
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
    // What followed the table stays a paragraph of its own.
    if (!paragraphs.empty() && !cursor.atBlockEnd())
        cursor.insertBlock();
}

void flattenDeepTables(QTextDocument &document)
{
    std::vector<QTextTable *> tooDeep;
    collectTooDeep(document.rootFrame(), tooDeep);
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
void breakLongRuns(QTextDocument &document)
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
    breakLongRuns(document);
    edit.endEditBlock();
    document.setUndoRedoEnabled(undo);
}
