#pragma once

#include <QVariant>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QListWidget;
class QTabWidget;

// The settings page: Accounts, General and Appearance tabs. Reports every change as a
// signal; keeps nothing beyond its controls.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsView(QWidget *parent = nullptr);
    ~SettingsView() override;

signals:
    void accountAddRequested();
    void accountEditRequested(int accountIndex);
    void accountDeleteRequested(int accountIndex);
    void themeChanged(const QString &theme);
    void settingChanged(const QString &key, const QVariant &value);

private:
    void setupUI();
    QWidget *createAccountsTab();
    QWidget *createGeneralTab();
    QWidget *createAppearanceTab();

    QTabWidget *tabWidget = nullptr;
    QListWidget *accountsList = nullptr;
    QComboBox *syncIntervalCombo = nullptr;
    QButtonGroup *themeGroup = nullptr;
};
