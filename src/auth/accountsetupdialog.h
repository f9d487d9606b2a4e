#pragma once

#include "core/account.h"

#include <QDialog>
#include <QHash>
#include <QString>

#include <functional>

class AccountService;
class QButtonGroup;
class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QWidget;

// The modal dialog in which the user adds one mail account: provider choice, browser
// sign-in for Google or Microsoft, the IMAP/SMTP form, and a progress/result page. It
// does no network or storage work itself; it learns of a result only through the
// service's accountAdded signal.
class AccountSetupDialog : public QDialog
{
    Q_OBJECT

public:
    // Shows a warning box over `parent`. Tests install their own so that no modal box
    // ever blocks them; an empty function restores the standard QMessageBox::warning.
    using WarningPresenter =
        std::function<void(QWidget *parent, const QString &title, const QString &text)>;
    static void setWarningPresenter(WarningPresenter presenter);

    AccountSetupDialog(AccountService *service, QWidget *parent);
    ~AccountSetupDialog() override;

signals:
    void accountCreated(const Account &account);

private slots:
    void onNextClicked();
    void onBackClicked();
    void onCancelClicked();
    void onProviderSelected(int id);
    void startOAuthAuthentication();
    void onAccountAdded(const Account &account);
    void onAuthTimeout();

private:
    void setupUI();
    QWidget *createProviderPage();
    QWidget *createOAuthPage();
    QWidget *createImapPage();
    QWidget *createProgressPage();
    void goToPage(int index);
    void updateNavButtons();
    void submitImapAccount();
    void showSuccess(const QString &message);
    void showError(const QString &message);

    // Ends the browser sign-in this dialog started, if one is still waiting, so that the
    // redirect port is free for a later attempt.
    void endSignIn();
    void warn(const QString &title, const QString &text);

    // Gives each label of the IMAP form its field's height, so label and field sit level.
    void levelFormLabels();
    // A hidden error line under `field` in the form, and the red mark on the field itself;
    // an empty message takes both away.
    void addFieldErrorRow(QFormLayout *form, QLineEdit *field);
    void setFieldError(QLineEdit *field, const QString &message);
    // Marks every field whose text it cannot hold; true when there is none.
    bool checkImapFields(const QString &email, const QString &imapPort, const QString &smtpPort);

    AccountService *accountService = nullptr;
    QTimer *authTimer = nullptr;
    QStackedWidget *pageStack = nullptr;
    QPushButton *backButton = nullptr;
    QPushButton *nextButton = nullptr;
    QPushButton *cancelButton = nullptr;
    QButtonGroup *providerGroup = nullptr;
    QLineEdit *oauthEmailEdit = nullptr;
    QPushButton *authButton = nullptr;
    QLabel *authStatusLabel = nullptr;
    QLineEdit *imapEmailEdit = nullptr;
    QLineEdit *displayNameEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QLineEdit *imapServerEdit = nullptr;
    QLineEdit *imapPortEdit = nullptr;
    QLineEdit *smtpServerEdit = nullptr;
    QLineEdit *smtpPortEdit = nullptr;
    QCheckBox *sslCheckBox = nullptr;
    QLabel *progressIconLabel = nullptr;
    QLabel *progressTitleLabel = nullptr;
    QLabel *progressDetailLabel = nullptr;
    int selectedProvider = 0;
    bool accountCreatedFlag = false;
    bool signInPending = false;
    bool errorShown = false;
    QHash<QLineEdit *, QLabel *> fieldErrors;
};
