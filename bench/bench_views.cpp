// Loads a folder of 100,000 stored messages into the message list model and sorts them
// newest first through the list view's proxy, against the store's read of the same rows
// alone. Prints the figures; run by hand.
#include "storage/databasemanager.h"
#include "storage/mailitemdao.h"
#include "ui/emaillistmodel.h"
#include "ui/maillistview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSortFilterProxyModel>
#include <QSqlDatabase>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Rows stored, and the count that both the store's read and the list must show in each run.
constexpr int MESSAGES = 100000;
constexpr int FOLDER = 7;
// Odd, so that the median is one of the measured runs.
constexpr int RUNS = 5;

// Works on a copy and needs at least one value. With five runs it picks the third smallest, so one
// slow run does not move the figure.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writes all messages in one transaction. The first failed insert returns false without a commit,
// and main then gives up, so no figure is taken on a partly filled folder.
bool fillStore()
{
    QSqlDatabase &db = DatabaseManager::instance()->database();
    db.transaction();
    const QDateTime start(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    // The fixed seed gives the same dates, and so the same sorting work, on each run of the
    // program.
    QRandomGenerator random(42);
    for (int i = 0; i < MESSAGES; ++i) {
        MailItem item;
        item.setFolderId(FOLDER);
        item.setMessageId(QStringLiteral("<bench-%1@example.org>").arg(i));
        item.setSubject(QStringLiteral("Message number %1 about the quarterly figures").arg(i));
        item.setSender(QStringLiteral("sender%1@example.org").arg(i % 977));
        item.setRecipient(QStringLiteral("me@example.org"));
        // Dates in no particular order, so that the sort has work to do.
        item.setDate(start.addSecs(qint64(random.bounded(150'000'000))));
        item.setRead(i % 3 == 0);
        item.setSize(1000 + i % 5000);
        item.setFileId(QStringLiteral("file-%1").arg(i));
        if (!MailItemDao::insert(item))
            return false;
    }
    // A failed commit counts as a failed fill.
    return db.commit();
}

} // namespace

int main(int argc, char **argv)
{
    // The platform plugin is chosen when QApplication is constructed, so the fallback for a
    // machine without a display has to be set before it. A platform named by the user is left
    // alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Debug lines written while loading would otherwise be counted in the times.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    QTemporaryDir dir;
    if (!dir.isValid()
        || !DatabaseManager::instance()->initialize(dir.filePath(QStringLiteral("bench.sqlite")))) {
        std::fprintf(stderr, "cannot open a store in a temporary folder\n");
        return 1;
    }

    // Built on the empty store, so that constructing the model reads nothing.
    EmailListModel model;
    MailListView view;
    view.setModel(&model);
    // The view's own proxy is looked up by type. The checks below read rows through it, so the
    // view must hold one once its model is set.
    auto *proxy = view.findChild<QSortFilterProxyModel *>();

    QElapsedTimer timer;
    timer.start();
    if (!fillStore()) {
        std::fprintf(stderr, "cannot store the messages\n");
        return 1;
    }
    std::printf("stored %d messages in %lld ms\n", MESSAGES, timer.elapsed());

    std::vector<double> readMs;
    std::vector<double> modelMs;
    for (int run = 0; run < RUNS; ++run) {
        timer.restart();
        const QList<MailItem> rows = MailItemDao::findByFolderId(FOLDER);
        readMs.push_back(timer.nsecsElapsed() / 1e6);
        // A short read would make the store look fast, so a wrong count ends the run instead of
        // entering the median.
        if (rows.size() != MESSAGES) {
            std::fprintf(stderr, "read %lld rows, expected %d\n", qlonglong(rows.size()), MESSAGES);
            return 1;
        }

        // Switch away through an empty folder so that each run is a real folder change.
        model.setFolderId(-2);
        // Restarted only after the switch to the empty folder, so clearing the old rows is not
        // measured.
        timer.restart();
        model.setFolderId(FOLDER);
        // Read before the clock is stopped: asking the proxy for its first row makes it have its
        // sorted mapping ready, so the sort is inside the measured time. The value then serves as
        // the reference for the order check.
        const QDateTime newest = proxy->index(0, 4).data(EmailListModel::DateRole).toDateTime();
        modelMs.push_back(timer.nsecsElapsed() / 1e6);

        // Confirms that the proxy passed all rows on and filtered none away.
        if (proxy->rowCount() != MESSAGES) {
            std::fprintf(stderr, "the list shows %d rows, expected %d\n", proxy->rowCount(),
                         MESSAGES);
            return 1;
        }
        // Compares the rows with row 0, which establishes that the newest message is on top. Equal
        // dates pass. It runs after the time was stored, so its cost does not count.
        for (int row = 1; row < proxy->rowCount(); ++row) {
            if (proxy->index(row, 4).data(EmailListModel::DateRole).toDateTime() > newest) {
                std::fprintf(stderr, "row %d is newer than the first row\n", row);
                return 1;
            }
        }
    }

    // Both medians come from the same alternating runs, which makes their ratio meaningful on
    // machines of different speed: 150 ms against 100 ms prints 1.50x.
    const double read = median(readMs);
    const double shown = median(modelMs);
    std::printf("MailItemDao::findByFolderId, %d rows: %.1f ms (median of %d)\n", MESSAGES, read,
                RUNS);
    std::printf("EmailListModel load + proxy sort newest first: %.1f ms (median of %d)\n", shown,
                RUNS);
    std::printf("ratio: %.2fx (limit 2x)\n", shown / read);
    return 0;
}
