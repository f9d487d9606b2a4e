// Times the reading pane on small hostile bodies: deeply nested tables, also written in
// ways that a reading of the markup other than Qt's could take for something else, text
// and many small tables at the depth bound of tables, very deep nesting of other elements
// and one very long word. Each case is shown once in a visible pane and painted. Prints
// one line per case; run by hand. Names given on the command line pick cases, so that a
// case that takes very long can be run on its own under a time limit.
#include "core/mailitem.h"
#include "ui/mailbodylimits.h"
#include "ui/readerview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTextBrowser>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace {

QString nested(const QString &open, const QString &close, int depth)
{
    return open.repeated(depth) + QStringLiteral("x") + close.repeated(depth);
}

QString nestedTables(int depth)
{
    return nested(QStringLiteral("<table><tr><td>"), QStringLiteral("</td></tr></table>"), depth);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    const std::vector<std::pair<QString, std::function<QString()>>> cases{
        {QStringLiteral("tables-10"), [] { return nestedTables(10); }},
        {QStringLiteral("tables-18"), [] { return nestedTables(18); }},
        {QStringLiteral("tables-20"), [] { return nestedTables(20); }},
        {QStringLiteral("tables-30"), [] { return nestedTables(30); }},
        {QStringLiteral("tables-60"), [] { return nestedTables(60); }},
        {QStringLiteral("stray-quote-tables-20"), [] { return "<b x'>" + nestedTables(20); }},
        {QStringLiteral("blank-tables-20"),
         [] {
             return nested(QStringLiteral("< table>< tr>< td>"),
                           QStringLiteral("</td></tr></table>"), 20);
         }},
        {QStringLiteral("moved-cells-20"),
         [] {
             return "<table><tr>" + QStringLiteral("<r><td><table><tr></r>").repeated(20) + "x";
         }},
        // What tables at the depth bound hold: the layout's cost doubles with each level.
        {QStringLiteral("text-in-tables-8"),
         [] {
             return nestedTables(kMaxTableNesting)
                 .replace(QStringLiteral("x"), QStringLiteral("word ").repeated(900));
         }},
        {QStringLiteral("small-tables-400-at-8"),
         [] {
             return nestedTables(kMaxTableNesting - 1)
                 .replace(QStringLiteral("x"),
                          QStringLiteral("<table><tr><td>cell</td></tr></table>").repeated(400));
         }},
        {QStringLiteral("divs-100000"),
         [] { return nested(QStringLiteral("<div>"), QStringLiteral("</div>"), 100000); }},
        {QStringLiteral("blockquotes-100000"),
         [] { return nested(QStringLiteral("<blockquote>"), QStringLiteral("</blockquote>"), 100000); }},
        {QStringLiteral("unclosed-100000"),
         [] { return QStringLiteral("<span>").repeated(100000) + QStringLiteral("x"); }},
        {QStringLiteral("paragraphs-100000"),
         [] { return QStringLiteral("<p>x").repeated(100000); }},
        {QStringLiteral("word-512KB"), [] { return QString(512 * 1024, QLatin1Char('a')); }},
        {QStringLiteral("pre-word-512KB"),
         [] { return "<pre>" + QString(512 * 1024, QLatin1Char('a')) + "</pre>"; }},
    };

    QStringList wanted = app.arguments().mid(1);
    ReaderView view;
    view.resize(700, 500);
    view.show();
    auto *body = view.findChild<QTextBrowser *>();

    for (const auto &[name, make] : cases) {
        if (!wanted.isEmpty() && !wanted.contains(name))
            continue;
        MailItem item;
        item.setSubject(name);
        const QString html = make();
        item.setBodyHtml(html);

        QElapsedTimer timer;
        timer.start();
        view.setMailItem(&item);
        const QSizeF size = body->document()->size();
        view.grab();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        std::printf("%-20s %8lld bytes of HTML  %10.1f ms  (document %.0f x %.0f)\n",
                    qPrintable(name), qlonglong(html.size()), ms, size.width(), size.height());
        std::fflush(stdout);
    }
    return 0;
}
