/*
 * Leads the user through four stacked pages to one stored account. The OAuth route goes from the
 * provider choice to a browser sign-in run by the service; the IMAP route checks a form, shows the
 * progress page and adds the account after a short delay. Both end in onAccountAdded, because the
 * service's signal is the only sign of success. One single-shot timer limits both waits, and its
 * handler tells them apart by the visible page. accountCreatedFlag and errorShown record the
 * progress page's state and have to be set before the buttons are updated.
 */
#include "auth/accountsetupdialog.h"

#include "auth/accountservice.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDebug>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The values are positions in pageStack, so setupUI has to add the pages in exactly this order.
enum Page { ProviderPage = 0, OAuthPage = 1, ImapPage = 2, ProgressPage = 3 };

// Two minutes, counted from the press of the sign-in button.
constexpr int SIGN_IN_TIMEOUT_MS = 120000;
// How long the connecting state may stand after an IMAP submission before it turns into
// an error: the service never reports a failed add.
constexpr int IMAP_STORE_TIMEOUT_MS = 30000;
// Pause between showing the progress page and storing the account. It has to stay well below
// IMAP_STORE_TIMEOUT_MS, since that timer is already running: 1500 of its 30000 ms are used up
// before the attempt begins.
constexpr int IMAP_STORE_DELAY_MS = 1500;

// The dialog's error red, for the time-out line and for a refused form field.
const QString ERROR_TEXT_STYLE = QStringLiteral("font-size: 12px; color: #ff3b30; font-weight: 600;");

// Needed besides the fields' validators, which let unfinished input stand: "0" and "70000" can
// both be typed but are refused here. Text that is empty, not a number or too large for an int
// fails through ok.
bool isPort(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    return ok && port >= 1 && port <= 65535;
}

// Holds one presenter for all dialogs of the process, created empty on first use. While it is
// empty, warn() opens a real message box.
AccountSetupDialog::WarningPresenter &warningPresenter()
{
    static AccountSetupDialog::WarningPresenter presenter;
    return presenter;
}

// The label is returned without a parent. The layout it is added to gives it one, so each caller
// has to place it.
QLabel *styledLabel(const QString &text, const QString &style)
{
    auto *label = new QLabel(text);
    label->setStyleSheet(style);
    return label;
}

} // namespace

// Replaces the presenter for dialogs already open as well, since warn() looks it up at each call.
// An empty one brings the message boxes back.
void AccountSetupDialog::setWarningPresenter(WarningPresenter presenter)
{
    warningPresenter() = std::move(presenter);
}

// The service may be null: the pages still work, but no success can be heard, and a sign-in or an
// IMAP submission only logs a warning.
AccountSetupDialog::AccountSetupDialog(AccountService *service, QWidget *parent)
    : QDialog(parent)
    , accountService(service)
{
    authTimer = new QTimer(this);
    authTimer->setObjectName(QStringLiteral("authTimer"));
    // Fires once per start, and starting it again restarts the wait, so the two routes can share
    // it without overlapping.
    authTimer->setSingleShot(true);
    connect(authTimer, &QTimer::timeout, this, &AccountSetupDialog::onAuthTimeout);

    // Stays connected for the dialog's whole life and not just during a wait, so a sign-in
    // completed after the time-out still reaches the success page.
    if (accountService)
        connect(accountService, &AccountService::accountAdded, this, &AccountSetupDialog::onAccountAdded);

    // Cancel, Escape, the window's close button and "Finalizar" all end here; a sign-in
    // left waiting would otherwise keep the redirect port until the service goes away.
    connect(this, &QDialog::finished, this, [this] {
        // Stopped so that no time-out is handled by a dialog that has already been closed.
        authTimer->stop();
        endSignIn();
    });

    setupUI();
}

AccountSetupDialog::~AccountSetupDialog() = default;

// Builds the pages first and the navigation row after them, then shows the first page. The object
// names given along the way are what the style rules refer to.
void AccountSetupDialog::setupUI()
{
    setWindowTitle(QStringLiteral("Añadir Cuenta de Correo — Orvalo Mail"));
    setMinimumSize(600, 500);
    resize(660, 520);

    // The button rule names the dialog's own buttons: a bare QPushButton rule would also
    // reach the buttons of the message boxes the dialog opens and strip their frames.
    setStyleSheet(QStringLiteral(
        "AccountSetupDialog { background: #f5f5f7; }"
        "QLabel { color: #1d1d1f; }"
        "QLineEdit { background: #fff; border: 1px solid #d1d1d6; border-radius: 6px;"
        " padding: 8px 12px; font-size: 13px; color: #1d1d1f; }"
        "QLineEdit:focus { border: 2px solid #0071e3; }"
        "QLineEdit[invalid=\"true\"] { border: 2px solid #ff3b30; }"
        "QRadioButton { font-size: 14px; padding: 6px 0; }"
        "QCheckBox { font-size: 13px; }"
        "QPushButton#backButton, QPushButton#cancelButton, QPushButton#nextButton,"
        " QPushButton#authButton"
        " { font-weight: 600; font-size: 13px; padding: 8px 20px; border-radius: 6px; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 18);
    layout->setSpacing(16);

    pageStack = new QStackedWidget;
    pageStack->setObjectName(QStringLiteral("pageStack"));
    pageStack->addWidget(createProviderPage());
    pageStack->addWidget(createOAuthPage());
    pageStack->addWidget(createImapPage());
    pageStack->addWidget(createProgressPage());
    layout->addWidget(pageStack, 1);
    // Runs only after the stack is in the dialog's layout, because the field heights it measures
    // depend on the dialog's style sheet reaching the fields.
    levelFormLabels();

    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #d1d1d6;"));
    layout->addWidget(line, 0);

    backButton = new QPushButton(QStringLiteral("← Atrás"));
    backButton->setObjectName(QStringLiteral("backButton"));
    // Only the colours and border are set on the button itself; font, padding and corner radius
    // come from the dialog's rule, which finds the button by its object name.
    backButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #fff; color: #0071e3; border: 1px solid #0071e3; }"
        "QPushButton:hover { background: #e8f0fe; }"));

    cancelButton = new QPushButton(QStringLiteral("Cancelar"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #e5e5ea; color: #1d1d1f; border: none; }"
        "QPushButton:hover { background: #d1d1d6; }"));

    nextButton = new QPushButton(QStringLiteral("Siguiente →"));
    nextButton->setObjectName(QStringLiteral("nextButton"));
    nextButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #0071e3; color: white; border: none; }"
        "QPushButton:hover { background: #005bb5; }"
        "QPushButton:disabled { background: #a0c4ff; color: #e0e0e0; }"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(backButton);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addSpacing(8);
    buttons->addWidget(nextButton);
    layout->addLayout(buttons);

    connect(backButton, &QPushButton::clicked, this, &AccountSetupDialog::onBackClicked);
    connect(nextButton, &QPushButton::clicked, this, &AccountSetupDialog::onNextClicked);
    connect(cancelButton, &QPushButton::clicked, this, &AccountSetupDialog::onCancelClicked);

    // No button is the dialog's default: Return in a field would otherwise press one
    // (the sign-in, Back, "Conectar") without being asked.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(false);

    // Has to come after all three navigation buttons exist, because it updates each of them.
    goToPage(ProviderPage);
}

// Builds one card per provider. The number of the chosen card is the whole result of this page: it
// ends up in selectedProvider and decides which page follows.
QWidget *AccountSetupDialog::createProviderPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(20);

    auto *title = styledLabel(QStringLiteral("Añadir nueva cuenta"),
                              QStringLiteral("font-size: 22px; font-weight: 700; color: #1d1d1f;"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto *subtitle = styledLabel(QStringLiteral("Selecciona el tipo de cuenta que deseas configurar:"),
                                 QStringLiteral("font-size: 14px; color: #8e8e93;"));
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(subtitle);

    layout->addSpacing(10);

    providerGroup = new QButtonGroup(this);
    providerGroup->setObjectName(QStringLiteral("providerGroup"));
    // Each radio button sits in a card of its own, and Qt makes radio buttons exclusive by
    // themselves only among siblings. Without the group all three could be checked at once.
    providerGroup->setExclusive(true);

    struct Card
    {
        // Serves as the button id in the group and so as the value of selectedProvider: 0 and 1
        // lead to the browser sign-in, 2 to the IMAP form. A new number needs handling in
        // onNextClicked and startOAuthAuthentication.
        int id;
        QString radioText;
        QString note;
    };
    const Card cards[] = {
        {0, QStringLiteral("🔴  Google / Gmail"), QStringLiteral("OAuth2 seguro")},
        {1, QStringLiteral("🔵  Microsoft / Outlook"), QStringLiteral("OAuth2 seguro")},
        {2, QStringLiteral("\u2699\uFE0F  IMAP / SMTP"), QStringLiteral("Servidor personalizado")},
    };
    for (const Card &card : cards) {
        auto *widget = new QWidget;
        // Named, so the frame stays on the card and does not reach its radio button and note.
        widget->setObjectName(QStringLiteral("providerCard"));
        widget->setStyleSheet(QStringLiteral(
            "QWidget#providerCard { background: #fff; border: 1px solid #e0e0e5; border-radius: 10px; }"
            "QWidget#providerCard:hover { border-color: #0071e3; }"));
        auto *row = new QHBoxLayout(widget);
        row->setContentsMargins(16, 12, 16, 12);

        auto *radio = new QRadioButton(card.radioText);
        radio->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600;"));
        providerGroup->addButton(radio, card.id);
        row->addWidget(radio, 1);

        auto *note = styledLabel(card.note, QStringLiteral("font-size: 12px; color: #8e8e93;"));
        note->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(note, 0);

        layout->addWidget(widget, 0);
    }

    // Checking a button from code does not emit idClicked, so onProviderSelected is not told of
    // this first choice; selectedProvider has to be 0 from the start to agree with it.
    providerGroup->button(0)->setChecked(true);
    connect(providerGroup, &QButtonGroup::idClicked, this, &AccountSetupDialog::onProviderSelected);

    layout->addStretch();
    return page;
}

// One page for both OAuth providers. It does not know which was chosen; startOAuthAuthentication
// reads that when the button is pressed.
QWidget *AccountSetupDialog::createOAuthPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(14);

    layout->addWidget(styledLabel(QStringLiteral("Autenticación OAuth2"),
                                  QStringLiteral("font-size: 18px; font-weight: 700;")));

    auto *explanation = styledLabel(
        QStringLiteral("Se abrirá tu navegador web para que inicies sesión de forma segura.\n"
                       "Orvalo Mail no almacena tu contraseña, solo el token de acceso autorizado.\n"
                       "\n"
                       "Pasos:\n"
                       "  1. Introduce tu dirección de correo.\n"
                       "  2. Pulsa «Autenticar en Navegador».\n"
                       "  3. Completa el inicio de sesión en la ventana del navegador.\n"
                       "  4. Al terminar, esta ventana se actualizará automáticamente."),
        QStringLiteral("font-size: 13px; color: #555; line-height: 1.5;"));
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    layout->addSpacing(6);

    layout->addWidget(styledLabel(QStringLiteral("Correo electrónico:"),
                                  QStringLiteral("font-weight: 600; font-size: 13px;")));

    oauthEmailEdit = new QLineEdit;
    oauthEmailEdit->setObjectName(QStringLiteral("oauthEmailEdit"));
    oauthEmailEdit->setPlaceholderText(QStringLiteral("usuario@gmail.com"));
    // Works while the user types: a blank is rejected on the spot, whereas "ana@" stays as an
    // unfinished address.
    oauthEmailEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}")), this));
    layout->addWidget(oauthEmailEdit);

    layout->addSpacing(8);

    authButton = new QPushButton(QStringLiteral("🔑  Autenticar en Navegador"));
    authButton->setObjectName(QStringLiteral("authButton"));
    authButton->setMinimumHeight(40);
    authButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #34a853; color: white; border: none; font-size: 14px;"
        " font-weight: 700; border-radius: 8px; }"
        "QPushButton:hover { background: #2d9249; }"
        "QPushButton:disabled { background: #a8d5b8; color: #e0e0e0; }"));
    // The page's own button moves the process on, which is why updateNavButtons hides the Next
    // button here.
    connect(authButton, &QPushButton::clicked, this, &AccountSetupDialog::startOAuthAuthentication);
    layout->addWidget(authButton);

    authStatusLabel = styledLabel(QStringLiteral("Esperando…"),
                                  QStringLiteral("font-size: 12px; color: #8e8e93; font-style: italic;"));
    // Shows the state of the wait: startOAuthAuthentication and onAuthTimeout replace both its
    // text and its style.
    authStatusLabel->setObjectName(QStringLiteral("authStatusLabel"));
    authStatusLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(authStatusLabel);

    layout->addStretch();
    return page;
}

// The address and the two ports get an error row, because their content can be malformed. An empty
// address, password or IMAP server is reported by a warning box instead, and the display name is
// optional.
QWidget *AccountSetupDialog::createImapPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 10, 10, 10);

    layout->addWidget(styledLabel(QStringLiteral("Configuración IMAP / SMTP"),
                                  QStringLiteral("font-size: 18px; font-weight: 700;")));

    auto *description = styledLabel(
        QStringLiteral("Introduce los datos de tu servidor de correo. Consulta a tu proveedor si "
                       "no conoces los datos del servidor."),
        QStringLiteral("font-size: 12px; color: #8e8e93; margin-bottom: 8px;"));
    description->setWordWrap(true);
    layout->addWidget(description);

    // The form is taller than a small dialog allows and grows when error rows appear, so it
    // scrolls. Being resizable makes it follow the width of the page.
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *formWidget = new QWidget;
    auto *form = new QFormLayout(formWidget);
    form->setSpacing(10);
    form->setContentsMargins(0, 8, 12, 8);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // The edit has no parent until addRow puts it in the form, which makes it a child of
    // formWidget; levelFormLabels relies on that to find the form again.
    auto makeEdit = [](const char *name, const QString &placeholder) {
        auto *edit = new QLineEdit;
        edit->setObjectName(QLatin1String(name));
        edit->setPlaceholderText(placeholder);
        return edit;
    };

    imapEmailEdit = makeEdit("imapEmailEdit", QStringLiteral("usuario@empresa.com"));
    form->addRow(QStringLiteral("Correo:"), imapEmailEdit);
    // Appends at the end of the form, so it has to follow directly on the row it belongs to.
    addFieldErrorRow(form, imapEmailEdit);

    displayNameEdit = makeEdit("displayNameEdit", QStringLiteral("Nombre a mostrar (ej. Brumiano)"));
    form->addRow(QStringLiteral("Nombre:"), displayNameEdit);

    passwordEdit = makeEdit("passwordEdit", QStringLiteral("Contraseña"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Contraseña:"), passwordEdit);

    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #e0e0e5;"));
    form->addRow(line);

    form->addRow(styledLabel(QStringLiteral("Servidores"),
                             QStringLiteral("font-weight: 700; font-size: 13px; color: #0071e3;")));

    imapServerEdit = makeEdit("imapServerEdit", QStringLiteral("imap.empresa.com"));
    form->addRow(QStringLiteral("Servidor IMAP:"), imapServerEdit);

    // The number shown is only a placeholder. A field left empty reads as empty text, and
    // submitImapAccount then picks the port.
    imapPortEdit = makeEdit("imapPortEdit", QStringLiteral("993"));
    imapPortEdit->setValidator(new QIntValidator(1, 65535, this));
    imapPortEdit->setMaximumWidth(100);
    form->addRow(QStringLiteral("Puerto IMAP:"), imapPortEdit);
    addFieldErrorRow(form, imapPortEdit);

    smtpServerEdit = makeEdit("smtpServerEdit", QStringLiteral("smtp.empresa.com"));
    form->addRow(QStringLiteral("Servidor SMTP:"), smtpServerEdit);

    smtpPortEdit = makeEdit("smtpPortEdit", QStringLiteral("587"));
    smtpPortEdit->setValidator(new QIntValidator(1, 65535, this));
    smtpPortEdit->setMaximumWidth(100);
    form->addRow(QStringLiteral("Puerto SMTP:"), smtpPortEdit);
    addFieldErrorRow(form, smtpPortEdit);

    sslCheckBox = new QCheckBox(QStringLiteral("Usar conexión segura (SSL/TLS)"));
    sslCheckBox->setObjectName(QStringLiteral("sslCheckBox"));
    sslCheckBox->setChecked(true);
    // An empty label keeps the box in the field column. levelFormLabels skips it because it has no
    // text.
    form->addRow(new QLabel, sslCheckBox);

    scroll->setWidget(formWidget);
    layout->addWidget(scroll, 1);
    return page;
}

// Reaches the form through the address field's parent, so createImapPage must have run. Rows
// without a label, such as the separator, the heading and the error rows, are left as they are.
void AccountSetupDialog::levelFormLabels()
{
    // The form lays a label out at the top of its row, only as tall as its text, whatever
    // the label alignment says; as tall as its field, with its text centred, it sits level.
    auto *form = qobject_cast<QFormLayout *>(imapEmailEdit->parentWidget()->layout());
    if (!form)
        return;
    // Returns nullptr for an empty cell and for a cell that holds something other than a widget,
    // so the loop needs one test for both.
    const auto widgetAt = [form](int row, QFormLayout::ItemRole role) -> QWidget * {
        QLayoutItem *item = form->itemAt(row, role);
        return item ? item->widget() : nullptr;
    };
    for (int row = 0; row < form->rowCount(); ++row) {
        auto *label = qobject_cast<QLabel *>(widgetAt(row, QFormLayout::LabelRole));
        QWidget *field = widgetAt(row, QFormLayout::FieldRole);
        if (!label || !field || label->text().isEmpty())
            continue;
        // Polished first, so the field's height includes the dialog's style sheet.
        field->ensurePolished();
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A minimum and not a fixed height: beside a field 36 pixels high the label becomes at
        // least 36, and it can still grow with a larger font.
        label->setMinimumHeight(field->sizeHint().height());
    }
}

// Puts a hidden label under the row just added and files it in fieldErrors under its field, where
// setFieldError finds it. A hidden label takes up no text until a message is set.
void AccountSetupDialog::addFieldErrorRow(QFormLayout *form, QLineEdit *field)
{
    auto *error = styledLabel(QString(), ERROR_TEXT_STYLE);
    error->setWordWrap(true);
    error->hide();
    // The cast selects the overload that takes two widgets; a bare nullptr could also mean the one
    // with a string label. With no label widget the message lines up with the field.
    form->addRow(static_cast<QWidget *>(nullptr), error);
    fieldErrors.insert(field, error);
    // The mark stands for what was refused; once the user changes the text it is gone.
    connect(field, &QLineEdit::textChanged, this, [this, field] { setFieldError(field, QString()); });
}

// A message marks the field and shows the text below it; an empty message removes both. Fields
// without an error row are ignored.
void AccountSetupDialog::setFieldError(QLineEdit *field, const QString &message)
{
    QLabel *error = fieldErrors.value(field);
    if (!error)
        return;
    const bool invalid = !message.isEmpty();
    error->setText(message);
    error->setVisible(invalid);
    // Called on each change of the text, so the style is worked out again only when the mark
    // really changes. A property that was never set reads as false, which fits an unmarked field.
    if (field->property("invalid").toBool() != invalid) {
        field->setProperty("invalid", invalid);
        // The frame follows the property only once the field is polished again.
        field->style()->unpolish(field);
        field->style()->polish(field);
        field->update();
    }
}

// Tests all three fields before returning, so the user sees every refusal at once. With
// "ana.example.com", IMAP port "70000" and no SMTP port, two messages appear and the address gets
// the focus. Empty ports pass, because submitImapAccount fills them in later. Returns true when
// nothing was refused.
bool AccountSetupDialog::checkImapFields(const QString &email, const QString &imapPort,
                                         const QString &smtpPort)
{
    const QString portMessage = QStringLiteral("El puerto debe ser un número entre 1 y 65535.");
    // Pairs each field with its message, where an empty one means accepted. The order is that of
    // the form, so the first refusal is also the topmost.
    const QList<std::pair<QLineEdit *, QString>> refused = {
        {imapEmailEdit, email.contains(u'@') ? QString() : QStringLiteral("La dirección de correo debe contener «@».")},
        {imapPortEdit, imapPort.isEmpty() || isPort(imapPort) ? QString() : portMessage},
        {smtpPortEdit, smtpPort.isEmpty() || isPort(smtpPort) ? QString() : portMessage},
    };
    QLineEdit *first = nullptr;
    for (const auto &[field, message] : refused) {
        // Called for accepted fields too, which clears a mark left from an earlier press.
        setFieldError(field, message);
        if (!message.isEmpty() && !first)
            first = field;
    }
    if (first)
        first->setFocus();
    return !first;
}

// The three labels are created once with the texts of the waiting state. submitImapAccount,
// showSuccess and showError rewrite them, so this one page serves waiting, success and failure.
QWidget *AccountSetupDialog::createProgressPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(20, 40, 20, 20);
    layout->setAlignment(Qt::AlignCenter);

    progressIconLabel = styledLabel(QStringLiteral("⏳"), QStringLiteral("font-size: 56px;"));
    progressIconLabel->setObjectName(QStringLiteral("progressIconLabel"));
    progressIconLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(progressIconLabel);
    layout->addSpacing(16);

    progressTitleLabel = styledLabel(QStringLiteral("Conectando al servidor…"),
                                     QStringLiteral("font-size: 16px; font-weight: 600; color: #1d1d1f;"));
    progressTitleLabel->setObjectName(QStringLiteral("progressTitleLabel"));
    progressTitleLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(progressTitleLabel);
    layout->addSpacing(8);

    progressDetailLabel = styledLabel(
        QStringLiteral("Validando credenciales y configuración del servidor de correo."),
        QStringLiteral("font-size: 13px; color: #8e8e93;"));
    progressDetailLabel->setObjectName(QStringLiteral("progressDetailLabel"));
    progressDetailLabel->setWordWrap(true);
    progressDetailLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(progressDetailLabel);

    layout->addStretch();
    return page;
}

// The one place that switches pages, so the buttons cannot fall out of step with what is shown.
void AccountSetupDialog::goToPage(int index)
{
    pageStack->setCurrentIndex(index);
    updateNavButtons();
}

// Works out the buttons from the current page and accountCreatedFlag alone. It knows nothing of
// errorShown, so showError has to adjust the buttons by itself.
void AccountSetupDialog::updateNavButtons()
{
    const int page = pageStack->currentIndex();
    backButton->setVisible(page == OAuthPage || page == ImapPage);
    // Once the account is stored there is nothing left to cancel.
    cancelButton->setVisible(!(page == ProgressPage && accountCreatedFlag));

    switch (page) {
    case ProviderPage:
        nextButton->setText(QStringLiteral("Siguiente →"));
        nextButton->setEnabled(true);
        nextButton->setVisible(true);
        break;
    case ImapPage:
        nextButton->setText(QStringLiteral("Conectar"));
        nextButton->setEnabled(true);
        nextButton->setVisible(true);
        break;
    // While the account is being stored there is no way forward, so Next stays hidden; success
    // brings it back as the closing button.
    case ProgressPage:
        if (accountCreatedFlag) {
            nextButton->setText(QStringLiteral("Finalizar ✓"));
            nextButton->setEnabled(true);
            nextButton->setVisible(true);
            backButton->setVisible(false);
            cancelButton->setVisible(false);
        } else {
            nextButton->setVisible(false);
        }
        break;
    // Reached for the OAuth page, where the user goes on with the sign-in button.
    default:
        nextButton->setVisible(false);
        break;
    }
}

// One button with three meanings, chosen by the page. On the progress page it is visible only
// after success, so pressing it there can accept the dialog without another test.
void AccountSetupDialog::onNextClicked()
{
    switch (pageStack->currentIndex()) {
    case ProviderPage:
        goToPage(selectedProvider == 2 ? ImapPage : OAuthPage);
        break;
    case ImapPage:
        submitImapAccount();
        break;
    case ProgressPage:
        accept();
        break;
    default:
        break;
    }
}

// From the two input pages this returns to the provider choice. On the progress page it acts only
// while an error is shown, so a submission still under way cannot be left through it.
void AccountSetupDialog::onBackClicked()
{
    const int page = pageStack->currentIndex();
    if (page == OAuthPage || page == ImapPage) {
        authTimer->stop();
        goToPage(ProviderPage);
    } else if (page == ProgressPage && errorShown) {
        // An error only ever follows an IMAP submission: back to the form, fields intact.
        authTimer->stop();
        errorShown = false;
        goToPage(ImapPage);
    }
}

// Does not end a sign-in itself: reject() emits finished, and the handler connected in the
// constructor takes care of that for each way of closing.
void AccountSetupDialog::onCancelClicked()
{
    authTimer->stop();
    reject();
}

// Only records the choice. The page changes when Next is pressed, so the user can still pick
// another card.
void AccountSetupDialog::onProviderSelected(int id)
{
    selectedProvider = id;
}

// The message box is modal and returns after the user has closed it, so callers can simply return
// afterwards and leave the form as it was.
void AccountSetupDialog::warn(const QString &title, const QString &text)
{
    if (warningPresenter())
        warningPresenter()(this, title, text);
    else
        QMessageBox::warning(this, title, text, QMessageBox::Ok);
}

// signInPending limits this to attempts started by this dialog, so closing one that never signed
// in does not cancel an attempt begun elsewhere on the same service. Success leaves the flag set,
// so closing afterwards also makes the service drop the finished authenticator.
void AccountSetupDialog::endSignIn()
{
    if (!signInPending)
        return;
    signInPending = false;
    if (accountService)
        accountService->cancelAuthentication();
}

// Starts the attempt and returns at once. The outcome arrives later through onAccountAdded, or
// onAuthTimeout reports that the wait is over.
void AccountSetupDialog::startOAuthAuthentication()
{
    const QString email = oauthEmailEdit->text().trimmed();
    if (email.isEmpty()) {
        warn(QStringLiteral("Validación"), QStringLiteral("Introduce tu dirección de correo electrónico."));
        return;
    }
    if (!accountService) {
        qWarning() << "[AccountSetupDialog] No account service to sign in with";
        return;
    }

    // Blocks a second press during the wait; onAuthTimeout enables the button again.
    authButton->setEnabled(false);
    authStatusLabel->setText(QStringLiteral("Abriendo navegador… Completa el inicio de sesión allí."));
    authStatusLabel->setStyleSheet(QStringLiteral("font-size: 12px; color: #0071e3; font-weight: 600;"));

    // Anything but 0 means Outlook. That is enough, because onNextClicked sends choice 2 to the
    // IMAP form and never here.
    const QString provider = selectedProvider == 0 ? QStringLiteral("gmail") : QStringLiteral("outlook");
    // Set before the call, so a dialog closed while the call is running still cancels the attempt.
    signInPending = true;
    accountService->startAuthentication(email, provider);
    // Should the account have been added during the call above, the later time-out finds the
    // progress page with accountCreatedFlag set and does nothing.
    authTimer->start(SIGN_IN_TIMEOUT_MS);

    qDebug() << "[AccountSetupDialog] OAuth started for" << email << "provider:" << provider;
}

// The page tells which wait has run out. On any other page, or when the account has been created
// in the meantime, the time-out has no effect.
void AccountSetupDialog::onAuthTimeout()
{
    const int page = pageStack->currentIndex();
    if (page == OAuthPage) {
        // The sign-in stays under way: the user may still finish it in the browser, and a
        // new press ends it before starting another.
        authButton->setEnabled(true);
        authStatusLabel->setText(QStringLiteral("\u26A0\uFE0F Tiempo de espera agotado. Inténtalo de nuevo."));
        authStatusLabel->setStyleSheet(ERROR_TEXT_STYLE);
    } else if (page == ProgressPage && !accountCreatedFlag) {
        // A failed insert is only logged by the service, so running out of time is how the dialog
        // learns of it. The text therefore speaks of saving and does not give a cause.
        showError(QStringLiteral("No se ha podido guardar la cuenta. Revisa los datos e inténtalo de nuevo."));
    }
}

// Goes from plain emptiness checks over the format checks to the defaults, and only then leaves
// the form. Each return before that point keeps the user's input on screen.
void AccountSetupDialog::submitImapAccount()
{
    const QString email = imapEmailEdit->text().trimmed();
    // Blanks at either end are part of a password: only the emptiness test trims it.
    const QString password = passwordEdit->text();
    const QString imapServer = imapServerEdit->text().trimmed();
    QString imapPort = imapPortEdit->text().trimmed();
    QString smtpServer = smtpServerEdit->text().trimmed();
    QString smtpPort = smtpPortEdit->text().trimmed();

    const QString required = QStringLiteral("Campo requerido");
    // Missing values are reported one at a time, in the order of the form, and before the format
    // checks, so an empty address is called missing and not malformed.
    if (email.isEmpty()) {
        warn(required, QStringLiteral("Introduce tu dirección de correo."));
        return;
    }
    if (password.trimmed().isEmpty()) {
        warn(required, QStringLiteral("Introduce tu contraseña."));
        return;
    }
    if (imapServer.isEmpty()) {
        warn(required, QStringLiteral("Introduce el servidor IMAP."));
        return;
    }
    // What a field cannot hold is refused at that field, and nothing goes further.
    if (!checkImapFields(email, imapPort, smtpPort))
        return;

    const bool ssl = sslCheckBox->isChecked();
    // Only an empty port is filled in, and the SSL box decides how: 993 and 465 when it is
    // checked, 143 and 587 when it is not. A port the user typed is kept either way.
    if (imapPort.isEmpty())
        imapPort = ssl ? QStringLiteral("993") : QStringLiteral("143");
    if (smtpPort.isEmpty())
        smtpPort = ssl ? QStringLiteral("465") : QStringLiteral("587");
    // Guesses from the IMAP name on a copy, since the original is still needed: imap.empresa.com
    // becomes smtp.empresa.com, while mail.empresa.com contains no "imap." and is used unchanged.
    if (smtpServer.isEmpty())
        smtpServer = QString(imapServer).replace(QStringLiteral("imap."), QStringLiteral("smtp."));

    // Reset before the page changes, because updateNavButtons reads the flag: a value left at true
    // would offer the closing button while the account is still being stored.
    accountCreatedFlag = false;
    errorShown = false;
    goToPage(ProgressPage);

    // Written again on each submission, as the labels may still show the error of an earlier try.
    progressIconLabel->setText(QStringLiteral("⏳"));
    progressTitleLabel->setText(QStringLiteral("Conectando al servidor…"));
    // All values go into one arg() call, which replaces the markers in a single pass, so a "%2"
    // typed in a server name is not taken for a marker.
    progressDetailLabel->setText(QStringLiteral("Servidor IMAP: %1:%2\nServidor SMTP: %3:%4\nSSL: %5")
                                     .arg(imapServer, imapPort, smtpServer, smtpPort,
                                          ssl ? QStringLiteral("Sí") : QStringLiteral("No")));

    // Started before the delayed call below, so the limit also covers the case in which that call
    // finds no service.
    authTimer->start(IMAP_STORE_TIMEOUT_MS);

    // The dialog is the context: once it is gone the call never runs and nothing is stored.
    QTimer::singleShot(IMAP_STORE_DELAY_MS, this, [this, email, password] {
        // Tested when the delay has passed. Returning here leaves the timer running, which later
        // turns the waiting page into an error.
        if (!accountService) {
            qWarning() << "[AccountSetupDialog] No account service to add the account to";
            return;
        }
        // The password travels as the access token, and there is no refresh token. On success the
        // service emits accountAdded from within this call, which leads to onAccountAdded.
        accountService->addAccount(email, QStringLiteral("imap"), password, QString());
    });
}

// Common end of both routes. The timer is stopped first so that no error can replace the success,
// and the flag is set before anything updates the buttons.
void AccountSetupDialog::onAccountAdded(const Account &account)
{
    authTimer->stop();
    accountCreatedFlag = true;
    qDebug() << "[AccountSetupDialog] Account created successfully:" << account.email();

    // Only the browser sign-in still has to change pages here; an IMAP submission moved to the
    // progress page before it began.
    if (pageStack->currentIndex() == OAuthPage)
        goToPage(ProgressPage);

    showSuccess(QStringLiteral("¡Cuenta «%1» configurada con éxito!\n\nLa sincronización de correos "
                               "comenzará automáticamente en segundo plano.")
                    .arg(account.email()));
    // Emitted last, when the dialog already shows its final state, so a receiver that closes it
    // interrupts nothing.
    emit accountCreated(account);
}

// Relies on accountCreatedFlag being true already: updateNavButtons then turns Next into the
// closing button and hides the other two.
void AccountSetupDialog::showSuccess(const QString &message)
{
    errorShown = false;
    progressIconLabel->setText(QStringLiteral("✅"));
    progressTitleLabel->setText(QStringLiteral("¡Cuenta añadida!"));
    progressDetailLabel->setText(message);
    updateNavButtons();
}

// Clears accountCreatedFlag and sets errorShown, which is what lets onBackClicked return to the
// form.
void AccountSetupDialog::showError(const QString &message)
{
    accountCreatedFlag = false;
    errorShown = true;
    progressIconLabel->setText(QStringLiteral("❌"));
    progressTitleLabel->setText(QStringLiteral("Error de conexión"));
    progressDetailLabel->setText(message);
    // Set by hand after the texts, because updateNavButtons would hide Back on this page. Calling
    // it after these lines would take away the way back to the form.
    backButton->setVisible(true);
    cancelButton->setVisible(true);
    nextButton->setVisible(false);
}
