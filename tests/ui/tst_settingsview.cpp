/*
 * Checks a SettingsView from outside, by pressing its real controls and counting the signals that
 * come out. QtTest calls init() before and cleanup() after each test and data row, so a test
 * starts with a newly built, exposed view and empty spies. The spies are connected after
 * construction and so miss what the constructor emits; buildingEmitsNothing() covers that gap by
 * building a second page under a process-wide signal hook. Controls are found by type or visible
 * text, so changed labels need changes here too.
 */
#include "ui/settingsview.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QMetaMethod>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

// The callback table of QtCore's signal-spy hook (the one QtTest's -vs option installs).
struct QSignalSpyCallbackSet
{
    using BeginCallback = void (*)(QObject *caller, int signalOrMethodIndex, void **argv);
    using EndCallback = void (*)(QObject *caller, int signalOrMethodIndex);
    // QtCore reads the table through a pointer, so the order and types of these four fields have
    // to match its own definition. A null entry means no call for that event.
    BeginCallback signalBegin;
    BeginCallback slotBegin;
    EndCallback signalEnd;
    EndCallback slotEnd;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *callbacks);

namespace {

// Both records are globals because the hook takes plain function pointers, which cannot carry a
// test object or captured state.
QStringList emittedWhileBuilding;
int controlSignalsWhileBuilding = 0;

// The index passed is the signal's index among all signals of the class hierarchy.
QString signalName(const QMetaObject *meta, int signalIndex)
{
    // Signals and other methods share one index range in the meta-object, so only signals are
    // counted. With methods signal, signal, slot, signal, index 2 gives the fourth: the first two
    // are compared as 0 and 1, the slot is skipped, and the last is compared as 2. An index past
    // the end gives an empty name.
    int seen = 0;
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        if (seen++ == signalIndex)
            return QString::fromLatin1(method.name());
    }
    return QString();
}

// Check and radio buttons take clicks on their indicator and text only, not across their
// whole width.
QPoint nearStart(const QWidget *button)
{
    // Six pixels in from the left edge at half height: a button 20 high is clicked at (6, 10),
    // even if the layout stretches it far beyond its text.
    return QPoint(6, button->height() / 2);
}

void clickButton(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, nearStart(button));
}

// Runs at the start of each signal emission by any object while the hook is installed, so it has
// to sort out the callers itself. The signal's arguments are not looked at.
void recordSignal(QObject *caller, int signalIndex, void **)
{
    if (qobject_cast<QCheckBox *>(caller) || qobject_cast<QComboBox *>(caller)
        || qobject_cast<QButtonGroup *>(caller))
        ++controlSignalsWhileBuilding;
    // The casts above also accept subclasses, but here the class has to be exactly SettingsView.
    // Comparing the meta-object also ensures that the index is counted in the right hierarchy.
    if (caller->metaObject() != &SettingsView::staticMetaObject)
        return;
    const QString name = signalName(caller->metaObject(), signalIndex);
    // Signals inherited from QWidget and QObject may fire during construction and are left out.
    // Names are matched as text, so a signal added to the view is watched only once it is listed
    // here.
    static const QStringList own{"accountAddRequested", "accountEditRequested",
                                 "accountDeleteRequested", "themeChanged", "settingChanged"};
    if (own.contains(name))
        emittedWhileBuilding << name;
}

} // namespace

class TestSettingsView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void buildingEmitsNothing();
    void tabsAndDefaults();
    void checkBoxes_data();
    void checkBoxes();
    void syncInterval();
    void themes();
    void addAccount();

private:
    template<typename T> T *find(const QString &text) const;

    SettingsView *view = nullptr;
    QSignalSpy *settings = nullptr;
    QSignalSpy *theme = nullptr;
    QList<QSignalSpy *> others;
};

// Searches all descendants and returns the first whose text matches exactly, or null, which
// callers check before use.
template<typename T> T *TestSettingsView::find(const QString &text) const
{
    for (T *widget : view->findChildren<T *>()) {
        if (widget->text() == text)
            return widget;
    }
    return nullptr;
}

void TestSettingsView::init()
{
    view = new SettingsView;
    view->resize(600, 500);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    settings = new QSignalSpy(view, &SettingsView::settingChanged);
    theme = new QSignalSpy(view, &SettingsView::themeChanged);
    // Tests pick these by position: 0 is add, 1 is edit, 2 is delete.
    others = {new QSignalSpy(view, &SettingsView::accountAddRequested),
              new QSignalSpy(view, &SettingsView::accountEditRequested),
              new QSignalSpy(view, &SettingsView::accountDeleteRequested)};
}

void TestSettingsView::cleanup()
{
    delete settings;
    delete theme;
    qDeleteAll(others);
    // qDeleteAll() frees the spies but leaves their pointers in the list.
    others.clear();
    delete view;
}

void TestSettingsView::buildingEmitsNothing()
{
    // A spy can only connect once the page exists, so watch every signal emitted while it
    // is built through the hook that QtTest's own signal dumper uses.
    emittedWhileBuilding.clear();
    QSignalSpyCallbackSet hooks{&recordSignal, nullptr, nullptr, nullptr};
    qt_register_signal_spy_callbacks(&hooks);
    auto *page = new SettingsView;
    // Qt keeps the pointer to the local table, so the hook is removed before any check can return
    // early and end the table's life.
    qt_register_signal_spy_callbacks(nullptr);

    // The check boxes' toggled and the combo box's index change fire as the defaults are
    // set, so the hook does see the controls; the page itself must stay silent.
    QVERIFY(controlSignalsWhileBuilding > 0);
    QCOMPARE(emittedWhileBuilding, QStringList());
    delete page;
}

void TestSettingsView::tabsAndDefaults()
{
    auto *tabs = view->findChild<QTabWidget *>();
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 3);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Accounts"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("General"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Appearance"));

    for (const char *text : {"Start application on login", "Enable notifications",
                                "Minimize to tray on close", "Use Korvat theme"}) {
        QCheckBox *check = find<QCheckBox>(text);
        QVERIFY2(check, qPrintable(text));
        QVERIFY2(check->isChecked(), qPrintable(text));
    }
    auto *combo = view->findChild<QComboBox *>();
    QCOMPARE(combo->count(), 4);
    const QStringList texts{"15 minutes", "30 minutes", "60 minutes", "120 minutes"};
    const QList<int> minutes{15, 30, 60, 120};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(combo->itemText(i), texts.at(i));
        // toInt() would also accept a string such as "30", so the stored type is checked
        // separately.
        QCOMPARE(combo->itemData(i).metaType().id(), int(QMetaType::Int));
        QCOMPARE(combo->itemData(i).toInt(), minutes.at(i));
    }
    QCOMPARE(combo->currentIndex(), 1);

    auto *group = view->findChild<QButtonGroup *>();
    QVERIFY(group);
    // Being a direct child of the view, the group is deleted along with it.
    QCOMPARE(group->parent(), view);
    QCOMPARE(group->checkedId(), 0);
    QCOMPARE(group->button(0)->text(), QStringLiteral("Light"));
    QCOMPARE(group->button(1)->text(), QStringLiteral("Dark"));
    QCOMPARE(group->button(2)->text(), QStringLiteral("System"));

    auto *list = view->findChild<QListWidget *>();
    QVERIFY(list);
    QCOMPARE(list->count(), 0);
    QVERIFY(list->alternatingRowColors());
}

void TestSettingsView::checkBoxes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::newRow("login") << "Start application on login" << "start_on_login";
    QTest::newRow("notifications") << "Enable notifications" << "notifications_enabled";
    QTest::newRow("tray") << "Minimize to tray on close" << "minimize_to_tray";
    QTest::newRow("korvat") << "Use Korvat theme" << "korvat_theme";
}

void TestSettingsView::checkBoxes()
{
    QFETCH(QString, text);
    QFETCH(QString, key);
    QCheckBox *check = find<QCheckBox>(text);
    QVERIFY(check);
    QTabWidget *tabs = view->findChild<QTabWidget *>();
    // A click needs a visible target, so the page holding the box is brought forward first: tab 2
    // for the theme box, tab 1 for the other three.
    tabs->setCurrentWidget(tabs->widget(text == QLatin1String("Use Korvat theme") ? 2 : 1));

    // Every box starts checked, so the first click reports false and the second true, one signal
    // per click.
    QTest::mouseClick(check, Qt::LeftButton, {}, nearStart(check));
    QCOMPARE(settings->size(), 1);
    QCOMPARE(settings->at(0).at(0).toString(), key);
    QCOMPARE(settings->at(0).at(1), QVariant(false));
    QTest::mouseClick(check, Qt::LeftButton, {}, nearStart(check));
    QCOMPARE(settings->size(), 2);
    QCOMPARE(settings->at(1).at(0).toString(), key);
    QCOMPARE(settings->at(1).at(1), QVariant(true));
    QCOMPARE(theme->size(), 0);
}

void TestSettingsView::syncInterval()
{
    auto *combo = view->findChild<QComboBox *>();
    // The combo box starts at index 1, so moving to 3 and back gives two real changes, sending 120
    // and then 30.
    combo->setCurrentIndex(3);
    combo->setCurrentIndex(1);
    // The same choice again is no change.
    combo->setCurrentIndex(1);
    QCOMPARE(settings->size(), 2);
    QCOMPARE(settings->at(0).at(0).toString(), QStringLiteral("sync_interval"));
    QCOMPARE(settings->at(0).at(1).metaType().id(), int(QMetaType::Int));
    QCOMPARE(settings->at(0).at(1).toInt(), 120);
    QCOMPARE(settings->at(1).at(1), QVariant(30));
}

void TestSettingsView::themes()
{
    view->findChild<QTabWidget *>()->setCurrentIndex(2);
    auto *group = view->findChild<QButtonGroup *>();
    clickButton(group->button(1));
    // Clicking the radio button that is already checked still sends "dark", so four clicks give
    // four signals: the signal follows clicks, not changes of the checked button.
    clickButton(group->button(1));
    clickButton(group->button(2));
    clickButton(group->button(0));
    QCOMPARE(theme->size(), 4);
    QStringList sent;
    for (const QList<QVariant> &args : std::as_const(*theme))
        sent << args.at(0).toString();
    QCOMPARE(sent, (QStringList{"dark", "dark", "system", "light"}));
    QCOMPARE(settings->size(), 0);
}

void TestSettingsView::addAccount()
{
    QPushButton *add = find<QPushButton>(QStringLiteral("+ Add Email Account"));
    QVERIFY(add);
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(others.at(0)->size(), 1);
    QTest::mouseClick(add, Qt::LeftButton);
    QCOMPARE(others.at(0)->size(), 2);
    // An add request must not set off any of the other signals, and the list stays empty because
    // the view only asks for an account and adds no row itself.
    QCOMPARE(others.at(1)->size() + others.at(2)->size() + settings->size() + theme->size(), 0);
    QCOMPARE(view->findChild<QListWidget *>()->count(), 0);
}

// The test class is defined in a .cpp file, so its moc output has to be included here, after the
// class.
QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
