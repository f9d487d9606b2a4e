/*
 * Drives the mail list widget with synthetic mouse and key events and checks what it shows and
 * which signals it emits. Before each test, init() empties the shared store, inserts the messages
 * of ROWS and builds a new model and view, so a test may resort, resize or add messages without
 * disturbing the next. Tests address cells through the model the table itself holds, where column
 * 1 is the subject, 2 the sender and 4 the date. Messages a test adds go straight into the store,
 * so the model has to be reloaded before the table can show them.
 */
#include "storage/mailitemdao.h"
#include "support/inkrows.h"
#include "support/tempstore.h"
#include "ui/emaillistmodel.h"
#include "ui/maillistview.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Alphabetical order of the subjects is neither that of the senders nor their order in time;
// one sender is capitalised so that a case-sensitive order would differ too.
struct Row
{
    const char *subject;
    const char *sender;
    QDateTime date;
};
// By date, newest first, this gives Apple, Cherry, Banana; by subject Apple, Banana, Cherry; by
// sender, ignoring case, Cherry, Apple, Banana. The expected lists in the tests depend on these
// three orders being different.
const Row ROWS[] = {
    {"Banana", "carol", QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC)},
    {"Apple", "Bob", QDateTime(QDate(2024, 3, 3), QTime(8, 0), Qt::UTC)},
    {"Cherry", "alice", QDateTime(QDate(2024, 3, 2), QTime(8, 0), Qt::UTC)},
};

// The rows of a cell that hold ink: rows of more than one colour, since the background and
// the cell's border line are flat.
InkRows cellInkRows(const QImage &shot, const QRect &cell)
{
    // Each pixel row is compared with its own leftmost pixel and not with one background colour,
    // so a flat border line of another colour does not count as ink. The cell must lie inside the
    // shot, because pixel() needs valid coordinates.
    InkRows rows;
    for (int y = cell.top(); y <= cell.bottom(); ++y) {
        const QRgb start = shot.pixel(cell.left(), y);
        for (int x = cell.left(); x <= cell.right(); ++x) {
            if (shot.pixel(x, y) != start) {
                // A negative first means that no ink has been found yet. Blank rows between inked
                // ones are not recorded: the result is the span from the topmost to the lowest
                // inked row.
                if (rows.first < 0)
                    rows.first = y;
                rows.last = y;
                break;
            }
        }
    }
    return rows;
}

} // namespace

class TestMailListView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls init() and cleanup() around each data row too, so every width of
    // eachRowShowsOneLine gets a new view.
    void init();
    void cleanup();

    void showsThreeTitledColumns();
    void dateColumnShowsText();
    void newestFirst();
    void headerClicksSortByTheirColumn_data();
    void headerClicksSortByTheirColumn();
    void reloadKeepsSortOrder();
    void clickEmitsIdAfterResort();
    void doubleClickRequestsOpen();
    void keysReportEachRowTheyReach();
    void composeButton();
    void eachRowShowsOneLine_data();
    void eachRowShowsOneLine();

private:
    QStringList subjectsShown() const;
    QPoint cellCentre(int row, int column) const;
    void clickHeader(int section);

    std::unique_ptr<TempStore> store;
    // Ids of the messages of ROWS, kept as int because the view's signals are compared as int.
    // Messages a test inserts later are not in here, and value() would give 0 for them.
    QHash<QString, int> idBySubject;
    EmailListModel *model = nullptr;
    MailListView *view = nullptr;
    // Found inside view and owned by it, so it can be used from the end of init() until cleanup().
    QTableView *table = nullptr;
};

void TestMailListView::initTestCase()
{
    store = std::make_unique<TempStore>();
    QVERIFY(store->isValid());
}

void TestMailListView::init()
{
    store->clear();
    idBySubject.clear();
    int n = 0;
    for (const Row &row : ROWS) {
        MailItem item;
        item.setFolderId(1);
        // The counter gives each message an id of its own: <1@x>, <2@x>, <3@x>.
        item.setMessageId(QStringLiteral("<%1@x>").arg(++n));
        item.setSubject(QString::fromLatin1(row.subject));
        item.setSender(QString::fromLatin1(row.sender));
        item.setDate(row.date);
        QVERIFY(MailItemDao::insert(item));
    }
    // The ids are not known before insertion, so they are read back from the store and matched by
    // subject, which is unique in ROWS.
    for (const MailItem &item : MailItemDao::findAll())
        idBySubject.insert(item.subject(), int(item.id()));

    model = new EmailListModel;
    view = new MailListView;
    view->setModel(model);
    view->resize(800, 600);
    view->show();
    // Cell and header positions are wanted right after this, so the window has to be on screen
    // with its layout done.
    QVERIFY(QTest::qWaitForWindowExposed(view));
    table = view->findChild<QTableView *>();
    QVERIFY(table);
}

void TestMailListView::cleanup()
{
    // The view goes before the model it displays. Deleting a null pointer does nothing, so this
    // also holds when init() stopped before creating them.
    delete view;
    view = nullptr;
    delete model;
    model = nullptr;
}

QStringList TestMailListView::subjectsShown() const
{
    QStringList subjects;
    // Rows are taken in the order of the table's own model, which is the order on the screen.
    for (int row = 0; row < table->model()->rowCount(); ++row)
        subjects << table->model()->index(row, 1).data().toString();
    return subjects;
}

QPoint TestMailListView::cellCentre(int row, int column) const
{
    // The point is in viewport coordinates, so clicks on it must go to table->viewport(). It names
    // a place and not a message: after a resort the same point hits another row.
    return table->visualRect(table->model()->index(row, column)).center();
}

void TestMailListView::clickHeader(int section)
{
    QHeaderView *header = table->horizontalHeader();
    // The middle of the section keeps clear of its edges, where a press would start a resize
    // instead of a sort. A section at 200 that is 300 wide is clicked at 350.
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

void TestMailListView::showsThreeTitledColumns()
{
    // The tester checks the model's consistency as soon as it is built and reports a breach as a
    // failure of this test.
    QAbstractItemModelTester tester(table->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(table->model()->columnCount(), 12);
    QList<int> visible;
    for (int column = 0; column < 12; ++column) {
        if (!table->isColumnHidden(column))
            visible << column;
    }
    QCOMPARE(visible, (QList<int>{1, 2, 4}));

    QHeaderView *header = table->horizontalHeader();
    QStringList titles;
    // Walks the sections from left to right as displayed. The check of visible columns above goes
    // by logical index, so it would not notice a column that had been moved.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            titles << table->model()->headerData(logical, Qt::Horizontal).toString();
    }
    QCOMPARE(titles, (QStringList{"Subject", "From", "Date"}));
    QCOMPARE(header->sectionResizeMode(1), QHeaderView::Stretch);
    QCOMPARE(header->sectionResizeMode(2), QHeaderView::Stretch);
    QVERIFY(table->isSortingEnabled());
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(table->verticalHeader()->isHidden());

    const auto labels = view->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first()->text(), QStringLiteral("Orvalo Mail"));
}

void TestMailListView::dateColumnShowsText()
{
    // Row 0 is Apple, the newest message, dated 3 March 2024 at 08:00. The model hands out a
    // QDateTime and not a text, so the words in the cell come from the column's delegate.
    const QModelIndex index = table->model()->index(0, 4);
    QCOMPARE(index.data().metaType().id(), int(QMetaType::QDateTime));
    auto *delegate = qobject_cast<QStyledItemDelegate *>(table->itemDelegateForIndex(index));
    QVERIFY(delegate);
    // The same text whatever the user's locale.
    QCOMPARE(delegate->displayText(index.data(), QLocale(QLocale::German)),
             QStringLiteral("Sun, 3 Mar 2024 08:00"));
    // The text columns keep the table's own delegate.
    QVERIFY(!table->itemDelegateForColumn(1));
    QVERIFY(!table->itemDelegateForColumn(2));
}

void TestMailListView::newestFirst()
{
    // No header has been clicked yet, so this is the order the view sets up by itself: 3, 2, 1
    // March.
    QCOMPARE(subjectsShown(), (QStringList{"Apple", "Cherry", "Banana"}));
    QCOMPARE(table->horizontalHeader()->sortIndicatorSection(), 4);
    QCOMPARE(table->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
}

void TestMailListView::headerClicksSortByTheirColumn_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<QStringList>("ascending");
    // Durian has no date: it sorts below every dated message, so it ends the newest-first order.
    QTest::newRow("subject") << 1 << QStringList{"Apple", "Banana", "Cherry", "Durian"};
    // The senders run alice, Bob, carol, dave. A case-sensitive order would put Bob, and so Apple,
    // first.
    QTest::newRow("sender, case-blind") << 2 << QStringList{"Cherry", "Apple", "Banana", "Durian"};
    QTest::newRow("date, by instant") << 4 << QStringList{"Durian", "Banana", "Cherry", "Apple"};
}

void TestMailListView::headerClicksSortByTheirColumn()
{
    QFETCH(int, section);
    QFETCH(QStringList, ascending);
    MailItem undated;
    undated.setFolderId(1);
    undated.setMessageId(QStringLiteral("<undated@x>"));
    undated.setSubject(QStringLiteral("Durian"));
    undated.setSender(QStringLiteral("dave"));
    QVERIFY(MailItemDao::insert(undated));
    // The insertion bypassed the model, which learns of the new row through this reload.
    model->refresh();
    QCOMPARE(subjectsShown(), (QStringList{"Apple", "Cherry", "Banana", "Durian"}));

    QStringList descending = ascending;
    // Reversing is enough for the opposite order because no two rows share a subject, a sender or
    // a date.
    std::reverse(descending.begin(), descending.end());
    QHeaderView *header = table->horizontalHeader();
    QList<Qt::SortOrder> orders;
    // The first click may give either order, as the date column is already sorted when it is
    // clicked and the others are not. Each result is therefore compared with the order the header
    // reports, and the last check demands that the two clicks gave different orders.
    for (int click = 0; click < 2; ++click) {
        clickHeader(section);
        QCOMPARE(header->sortIndicatorSection(), section);
        orders << header->sortIndicatorOrder();
        QCOMPARE(subjectsShown(), orders.last() == Qt::AscendingOrder ? ascending : descending);
    }
    QVERIFY(orders[0] != orders[1]);
}

void TestMailListView::reloadKeepsSortOrder()
{
    clickHeader(4); // oldest first
    QCOMPARE(subjectsShown(), (QStringList{"Banana", "Cherry", "Apple"}));
    MailItem item;
    item.setFolderId(1);
    item.setMessageId(QStringLiteral("<new@x>"));
    item.setSubject(QStringLiteral("Durian"));
    // Older than every seeded message, so it must come first in the oldest-first order. A reload
    // that fell back to newest first would put it last.
    item.setDate(QDateTime(QDate(2024, 2, 1), QTime(8, 0), Qt::UTC));
    QVERIFY(MailItemDao::insert(item));
    model->setFolderId(1);
    QCOMPARE(subjectsShown(), (QStringList{"Durian", "Banana", "Cherry", "Apple"}));
}

void TestMailListView::clickEmitsIdAfterResort()
{
    QSignalSpy selected(view, &MailListView::emailSelected);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(0, 1));
    QCOMPARE(selected.size(), 1);
    // takeFirst() empties the spy, so that the next size check counts from here.
    QCOMPARE(selected.takeFirst().at(0).toInt(), idBySubject.value("Apple"));

    clickHeader(4); // now oldest first: row 0 is another message
    QCOMPARE(subjectsShown().first(), QStringLiteral("Banana"));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(0, 4));
    // Still one: the header click and the resort since the last check emitted nothing, or the
    // count would be higher.
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.takeFirst().at(0).toInt(), idBySubject.value("Banana"));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(1, 2));
    QCOMPARE(selected.takeFirst().at(0).toInt(), idBySubject.value("Cherry"));

    // A click below the last row selects nothing.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      QPoint(10, table->viewport()->height() - 5));
    QCOMPARE(selected.size(), 0);
}

void TestMailListView::doubleClickRequestsOpen()
{
    QSignalSpy selected(view, &MailListView::emailSelected);
    QSignalSpy open(view, &MailListView::emailOpenRequested);
    const QPoint at = cellCentre(1, 1);
    // A user's double click begins with an ordinary click. Sending it first lets the test see both
    // signals with the same id, that of Cherry in row 1.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.first().at(0).toInt(), idBySubject.value("Cherry"));
    QVERIFY(!selected.isEmpty());
    QCOMPARE(selected.first().at(0).toInt(), idBySubject.value("Cherry"));
}

void TestMailListView::keysReportEachRowTheyReach()
{
    // Clicked before the spy exists, so the signal for Apple is not counted among those of the
    // keys.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(0, 1));
    QSignalSpy selected(view, &MailListView::emailSelected);
    struct Step
    {
        Qt::Key key;
        const char *reached; // null: no new row, nothing reported
    };
    // Each step starts where the one before ended: Right changes the column but not the row, Down
    // goes from Apple to Cherry, End to Banana, where a second End has nowhere to go, Home returns
    // to Apple, and Up stays there.
    const Step steps[] = {
        {Qt::Key_Right, nullptr}, {Qt::Key_Down, "Cherry"}, {Qt::Key_End, "Banana"},
        {Qt::Key_End, nullptr},   {Qt::Key_Home, "Apple"},  {Qt::Key_Up, nullptr},
    };
    for (const Step &step : steps) {
        QTest::keyClick(table, step.key);
        QCOMPARE(selected.size(), step.reached ? 1 : 0);
        if (step.reached)
            QCOMPARE(selected.takeFirst().at(0).toInt(), idBySubject.value(step.reached));
    }
}

void TestMailListView::composeButton()
{
    QSignalSpy compose(view, &MailListView::composeRequested);
    QSignalSpy selected(view, &MailListView::emailSelected);
    auto *button = view->findChild<QPushButton *>();
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("\u270E"));
    QCOMPARE(button->size(), QSize(36, 36));
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(compose.size(), 2);
    QCOMPARE(selected.size(), 0);
}

void TestMailListView::eachRowShowsOneLine_data()
{
    QTest::addColumn<int>("width");
    // Where a text would wrap depends on the exact width, so the range is swept in small steps:
    // 240, 244 and so on to 1200, which makes 241 rows.
    for (int width = 240; width <= 1200; width += 4)
        QTest::addRow("%d px", width) << width;
}

// However narrow the list, a subject or sender of any script stays on its row's one line: a
// second line would be cut through its letters by the row below.
void TestMailListView::eachRowShowsOneLine()
{
    QFETCH(int, width);

    // Hebrew and Arabic mixed with Latin text in both orders, and one long subject in Latin
    // letters alone.
    const QStringList subjects{
        QStringLiteral("Re: \u05E9\u05DC\u05D5\u05DD and \u0645\u0631\u062D\u0628\u0627 mixed"),
        QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD: Re and more text "
                       "\u05E9\u05DC\u05D5\u05DD"),
        QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 hello \u05E9\u05DC\u05D5\u05DD "
                       "world \u0645\u0631\u062D\u0628\u0627"),
        QStringLiteral("Quarterly report for the board with the figures of every office"),
    };
    int n = 0;
    for (const QString &subject : subjects) {
        MailItem item;
        item.setFolderId(1);
        item.setMessageId(QStringLiteral("<mixed%1@x>").arg(++n));
        item.setSubject(subject);
        item.setSender(QStringLiteral("\u05D3\u05D5\u05D3 \u05DB\u05D4\u05DF david@example.org"));
        // 1 to 4 April are later than the dates of ROWS, so these four messages take the top rows.
        item.setDate(QDateTime(QDate(2024, 4, n), QTime(8, 0), Qt::UTC));
        QVERIFY(MailItemDao::insert(item));
    }
    model->refresh();
    view->resize(width, 600);
    QTRY_COMPARE(view->width(), width);
    // A selected row or the frame of the current cell would add colours that count as ink.
    // Clearing the selection leaves the current index in place, so both are reset.
    table->clearSelection();
    table->setCurrentIndex(QModelIndex());

    // visualRect() gives viewport coordinates, so the picture must be of the viewport and not of
    // the whole table.
    const QImage shot = table->viewport()->grab().toImage();
    const int lineHeight = QFontMetrics(table->font()).height();
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        for (int column : {1, 2}) {
            const QModelIndex index = table->model()->index(row, column);
            const InkRows ink = cellInkRows(shot, table->visualRect(index) & shot.rect());
            // Without this, a cell that showed no text would pass the height check below.
            QVERIFY2(ink.count() > 0, qPrintable(index.data().toString()));
            QVERIFY2(ink.count() <= lineHeight,
                     qPrintable(QStringLiteral("%1: ink over %2 rows, a line is %3")
                                    .arg(index.data().toString()).arg(ink.count())
                                    .arg(lineHeight)));
        }
    }
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// here for its meta-object code to be compiled.
QTEST_MAIN(TestMailListView)
#include "tst_maillistview.moc"
