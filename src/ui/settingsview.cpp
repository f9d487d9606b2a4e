/*
 * Builds the three settings tabs and turns what the user does in them into signals. The
 * constructor runs setupUI(), which asks one create function per tab for a finished widget; each
 * of those starts from tabLayout() so that margins and headings match. Controls get their initial
 * state from constants in the code, and this is done so that no signal leaves while the page is
 * being built. Later changes go out as settingChanged with a text key and a value, or as
 * themeChanged with a theme name.
 */
#include "ui/settingsview.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Installs a vertical layout on tab, puts the heading at its top and returns it, so the caller can
// go on adding rows below. The layout belongs to tab; the caller must not delete it.
QVBoxLayout *tabLayout(QWidget *tab, const QString &heading)
{
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);
    auto *label = new QLabel(heading, tab);
    QFont font = label->font();
    font.setPointSize(16);
    font.setBold(true);
    label->setFont(font);
    layout->addWidget(label);
    return layout;
}

const QString FIELD_LABEL_STYLE = QStringLiteral("font-weight: bold; color: #555;");

} // namespace

SettingsView::SettingsView(QWidget *parent)
    : QWidget(parent)
{
    setupUI();
}

SettingsView::~SettingsView() = default;

void SettingsView::setupUI()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabWidget = new QTabWidget(this);
    // The create functions return widgets without a parent. addTab() takes each one over, so they
    // are destroyed together with the tab widget.
    tabWidget->addTab(createAccountsTab(), QStringLiteral("Accounts"));
    tabWidget->addTab(createGeneralTab(), QStringLiteral("General"));
    tabWidget->addTab(createAppearanceTab(), QStringLiteral("Appearance"));
    layout->addWidget(tabWidget);
}

QWidget *SettingsView::createAccountsTab()
{
    auto *tab = new QWidget;
    QVBoxLayout *layout = tabLayout(tab, QStringLiteral("Email Accounts"));

    accountsList = new QListWidget(tab);
    accountsList->setAlternatingRowColors(true);
    accountsList->setFrameShape(QFrame::NoFrame);
    accountsList->setStyleSheet(QStringLiteral(
        "QListWidget { background-color: #ffffff; border: 1px solid #e0e0e0; "
        "border-radius: 4px; }"
        "QListWidget::item { padding: 12px; border-bottom: 1px solid #f0f0f0; }"
        "QListWidget::item:selected { background-color: #e3f2fd; }"));
    // Stretch factor 1 gives the list the spare height, while the button below keeps its natural
    // size.
    layout->addWidget(accountsList, 1);

    auto *addButton = new QPushButton(QStringLiteral("+ Add Email Account"), tab);
    addButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #1976D2; color: white; border: none; "
        "border-radius: 4px; padding: 10px 20px; font-weight: bold; }"
        "QPushButton:hover { background-color: #1565C0; }"));
    // Connects a signal straight to a signal: the click is passed on and the view itself adds no
    // account.
    connect(addButton, &QPushButton::clicked, this, &SettingsView::accountAddRequested);
    layout->addWidget(addButton);
    return tab;
}

QWidget *SettingsView::createGeneralTab()
{
    auto *tab = new QWidget;
    QVBoxLayout *layout = tabLayout(tab, QStringLiteral("General Settings"));

    // Each pair holds the visible text and the key reported in settingChanged. Receivers see only
    // the key, so the text can be reworded freely, while a changed key also has to change wherever
    // it is compared.
    const QList<QPair<QString, QString>> checks = {
        {QStringLiteral("Start application on login"), QStringLiteral("start_on_login")},
        {QStringLiteral("Enable notifications"), QStringLiteral("notifications_enabled")},
        {QStringLiteral("Minimize to tray on close"), QStringLiteral("minimize_to_tray")},
    };
    for (const auto &[text, key] : checks) {
        auto *check = new QCheckBox(text, tab);
        // Set before connecting, so building the page reports nothing.
        check->setChecked(true);
        // The key is captured by value, since the list and the loop variables are gone by the time
        // the user toggles the box.
        connect(check, &QCheckBox::toggled, this,
                [this, key](bool on) { emit settingChanged(key, on); });
        layout->addWidget(check);
    }

    layout->addSpacing(10);

    auto *row = new QHBoxLayout;
    auto *label = new QLabel(QStringLiteral("Sync Interval:"), tab);
    label->setStyleSheet(FIELD_LABEL_STYLE);
    row->addWidget(label);
    syncIntervalCombo = new QComboBox(tab);
    // Every entry carries its number of minutes as item data, so the value is not parsed back out
    // of the visible text.
    for (int minutes : {15, 30, 60, 120})
        syncIntervalCombo->addItem(QStringLiteral("%1 minutes").arg(minutes), minutes);
    // Index 1 is the 30 minute entry. Filling the box and choosing the default both move the
    // current index, so both come before the connection below; otherwise building the page would
    // report a change.
    syncIntervalCombo->setCurrentIndex(1);
    // Reports the minutes and not the index: choosing the third entry gives index 2, whose data is
    // 60, so sync_interval goes out with 60.
    connect(syncIntervalCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
        emit settingChanged(QStringLiteral("sync_interval"),
                            syncIntervalCombo->itemData(index).toInt());
    });
    row->addWidget(syncIntervalCombo);
    row->addStretch();
    layout->addLayout(row);

    layout->addStretch();
    return tab;
}

QWidget *SettingsView::createAppearanceTab()
{
    auto *tab = new QWidget;
    QVBoxLayout *layout = tabLayout(tab, QStringLiteral("Appearance"));

    auto *label = new QLabel(QStringLiteral("Theme:"), tab);
    label->setStyleSheet(FIELD_LABEL_STYLE);
    layout->addWidget(label);

    // A button group is exclusive by default, so checking one theme clears the others. It also
    // supplies the ids used below.
    themeGroup = new QButtonGroup(this);
    const QStringList names = {QStringLiteral("Light"), QStringLiteral("Dark"),
                               QStringLiteral("System")};
    // The position in names becomes the button's id: Light 0, Dark 1, System 2.
    for (int id = 0; id < names.size(); ++id) {
        auto *radio = new QRadioButton(names.at(id), tab);
        themeGroup->addButton(radio, id);
        layout->addWidget(radio);
    }
    themeGroup->button(0)->setChecked(true);
    // idClicked follows clicks, not setChecked(), so the default chosen above is not reported.
    // Clicking the theme that is already selected does report it again.
    connect(themeGroup, &QButtonGroup::idClicked, this, [this](int id) {
        // Must keep the same order as names above, because the id indexes both lists. A click on
        // Dark arrives as id 1 and goes out as "dark".
        static const QStringList themes = {QStringLiteral("light"), QStringLiteral("dark"),
                                           QStringLiteral("system")};
        if (id >= 0 && id < themes.size())
            emit themeChanged(themes.at(id));
    });

    layout->addSpacing(15);

    auto *korvat = new QCheckBox(QStringLiteral("Use Korvat theme"), tab);
    // Checked before the connection is made, for the same reason as the boxes on the General tab.
    korvat->setChecked(true);
    connect(korvat, &QCheckBox::toggled, this,
            [this](bool on) { emit settingChanged(QStringLiteral("korvat_theme"), on); });
    layout->addWidget(korvat);

    layout->addStretch();
    return tab;
}
