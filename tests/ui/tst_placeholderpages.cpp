/*
 * Builds the contacts page or the calendar page and checks that it is a centred layout of three
 * centred labels with set texts, fonts and colours. The data function pairs a page name with its
 * expected texts, and the single test runs once per row on a new widget.
 */
#include "ui/calendarview.h"
#include "ui/contactsview.h"

#include <QLabel>
#include <QLayout>
#include <QTest>

class TestPlaceholderPages : public QObject
{
    Q_OBJECT

private slots:
    void pages_data();
    void pages();
};

void TestPlaceholderPages::pages_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("contacts")
        << "contacts"
        << QStringList{"👥", "Contacts", "Coming soon — manage your contacts here"};
    QTest::newRow("calendar")
        << "calendar"
        << QStringList{"📅", "Calendar", "Coming soon — integrated calendar with email"};
}

void TestPlaceholderPages::pages()
{
    QFETCH(QString, page);
    QFETCH(QStringList, texts);
    // The cast gives both branches one type, QWidget *. The scoped pointer deletes the page even
    // when a failed check returns early.
    QScopedPointer<QWidget> view(page == QLatin1String("contacts")
                                     ? static_cast<QWidget *>(new ContactsView)
                                     : new CalendarView);
    QVERIFY(view->layout());
    QCOMPARE(view->layout()->alignment(), Qt::AlignCenter);
    // The fixed indexes 0 to 2 used further down depend on this count.
    QCOMPARE(view->layout()->count(), 3);

    QStringList shown;
    for (int i = 0; i < view->layout()->count(); ++i) {
        auto *label = qobject_cast<QLabel *>(view->layout()->itemAt(i)->widget());
        QVERIFY(label);
        QCOMPARE(label->alignment(), Qt::AlignCenter);
        shown << label->text();
    }
    QCOMPARE(shown, texts);

    auto *symbol = qobject_cast<QLabel *>(view->layout()->itemAt(0)->widget());
    auto *title = qobject_cast<QLabel *>(view->layout()->itemAt(1)->widget());
    auto *line = qobject_cast<QLabel *>(view->layout()->itemAt(2)->widget());
    QCOMPARE(symbol->font().pointSize(), 48);
    QCOMPARE(title->font().pointSize(), 20);
    QVERIFY(title->font().bold());
    // Style sheets are compared as plain strings, so even changed spacing fails.
    QCOMPARE(title->styleSheet(), QStringLiteral("color: #333;"));
    QCOMPARE(line->styleSheet(), QStringLiteral("color: #888; font-size: 13px;"));
}

QTEST_MAIN(TestPlaceholderPages)
#include "tst_placeholderpages.moc"
