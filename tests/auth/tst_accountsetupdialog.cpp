// RESOURCE_LOCK port8080
// The browser sign-ins go through the account service, whose authenticators listen on the
// real redirect port.
#include "auth/accountservice.h"
#include "auth/accountsetupdialog.h"
#include "auth/providerconfig.h"
#include "storage/accountdao.h"
#include "storage/databasemanager.h"
#include "storage/tokencipher.h"
#include "support/fakehttpserver.h"
#include "support/messageboxwatcher.h"
#include "support/tempstore.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace {

// These status texts are compared with authStatusLabel as whole strings, so rewording the dialog
// means rewording them here too. The label shows WAITING until a sign-in starts, OPENING from the
// press of authButton, and TIMED_OUT once the wait has run out.
const QString WAITING = QStringLiteral("Esperando…");
const QString OPENING = QStringLiteral("Abriendo navegador… Completa el inicio de sesión allí.");
// U+FE0F after the warning sign is a variation selector and counts in the comparison: the same
// sign without it would be a different string.
const QString TIMED_OUT = QStringLiteral("\u26A0\uFE0F Tiempo de espera agotado. Inténtalo de nuevo.");

// Stands in for the system browser: records every URL the program asks to open.
class BrowserCapture : public QObject
{
    Q_OBJECT

public:
    // In the order of opening. sendRedirect() answers the last entry, and init() empties the list,
    // so sizes count from the start of the current test or data row.
    QList<QUrl> urls;

public slots:
    // Has to stay a slot taking one QUrl, because QDesktopServices calls its handler by name
    // through the meta-object.
    void openUrl(const QUrl &url) { urls.append(url); }
};

// One warning as the dialog handed it to the presenter that recordWarnings() installs.
struct Warning
{
    QString title;
    QString text;
};

// Raw column of a stored account, as it sits in the file.
QString storedColumn(const QString &email, const QString &column)
{
    // Asks the database directly instead of going through AccountDao, so that a test can see
    // whether a token is protected in its column; the DAO hands the same token back in plain form.
    QSqlQuery query(DatabaseManager::instance()->database());
    // SQL cannot bind a column name, so it is pasted into the text; the callers pass fixed names.
    // The address is a value and is bound.
    query.prepare(QStringLiteral("SELECT %1 FROM Account WHERE email = :email").arg(column));
    query.bindValue(QStringLiteral(":email"), email);
    // A failed query and a missing row give the same marker text, which keeps both apart from a
    // row whose column is empty.
    if (!query.exec() || !query.next())
        return QStringLiteral("<no row>");
    return query.value(0).toString();
}

int accountRows()
{
    QSqlQuery query(DatabaseManager::instance()->database());
    query.exec(QStringLiteral("SELECT COUNT(*) FROM Account"));
    // COUNT(*) gives one row even for an empty table, so no row means that the query failed. The
    // -1 then matches neither of the counts the tests expect, 0 and 1.
    return query.next() ? query.value(0).toInt() : -1;
}

// True when nothing else holds the redirect port, so a fresh sign-in could listen on it.
bool redirectPortFree()
{
    // Tries to listen on the port itself: success means that it was free at that moment. Tests
    // that expect a release poll this with QTRY_VERIFY, since a listener may need a few turns of
    // the event loop to go away.
    QTcpServer probe;
    const bool free = probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 8080);
    // Gives the port back before returning, or the probe itself would stand in the way of the next
    // sign-in.
    probe.close();
    return free;
}

// Pixels of the given colour in one row of an image.
int pixelsInRow(const QImage &image, int y, QRgb colour)
{
    int count = 0;
    // Each comparison adds 0 or 1. The match is exact, so a blended or antialiased pixel of nearly
    // the same colour does not count.
    for (int x = 0; x < image.width(); ++x)
        count += image.pixel(x, y) == colour;
    return count;
}

// The rows of a widget's grab that hold ink (pixels unlike the top-left corner's), in the
// widget's own coordinates; an empty range when there is none.
std::pair<int, int> inkRows(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    // The corner stands for the background, so this works for widgets that draw nothing at their
    // top left.
    const QRgb background = image.pixel(0, 0);
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Ink has to be more than 60 grey levels darker than the background: on white (255) a
            // pixel counts from 194 down. Faint antialiasing at the edge of a letter is passed
            // over, and so is anything lighter than the background.
            if (qGray(image.pixel(x, y)) < qGray(background) - 60) {
                if (first < 0)
                    first = y;
                // Moves on with every row that has ink, while `first` keeps the topmost one. One
                // dark pixel settles a row, hence the break.
                last = y;
                break;
            }
        }
    }
    // The grabbed image is in device pixels, but the caller maps the rows with mapTo(), which
    // works in logical ones. At a ratio of 2, ink in rows 20 to 41 is returned as 10 to 20.
    const qreal ratio = image.devicePixelRatio();
    return {int(first / ratio), int(last / ratio)};
}

} // namespace

// Drives the dialog through its own widgets, found by object name, with an account service and a
// temporary database behind it. The browser is replaced by a URL recorder, the provider's token
// endpoint by a local HTTP server, and warning boxes by a list. Every test and data row starts
// from an emptied store and a newly built service and dialog. Long waits are cut short by
// restarting the dialog's timer with one millisecond, so the tests depend on its object name,
// authTimer.
class TestAccountSetupDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these four by name: the first and last run once around the whole class, init()
    // and cleanup() around every test function and, for functions with data, around every row.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void opensOnProviderPage();
    // A slot ending in _data fills the table for the slot of the same name without the ending; the
    // two names have to be changed together.
    void navigation_data();
    void navigation();
    void backKeepsChoiceAndFields();
    void validators_data();
    void validators();
    void emptyAddressIsRefused();
    void browserSignIn_data();
    void browserSignIn();
    void timeoutOnSignInPage_data();
    void timeoutOnSignInPage();
    void timeoutElsewhereChangesNothing();
    void closingEndsSignIn_data();
    void closingEndsSignIn();
    void imapRequiredFields_data();
    void imapRequiredFields();
    void imapDefaults_data();
    void imapDefaults();
    void imapStoredAfterDelayWithPasswordAsTyped();
    void imapCancelledStoresNothing();
    void imapStoreFailureEndsInError();
    void accountReportedOnOtherPage_data();
    void accountReportedOnOtherPage();
    void returnInFieldDoesNothing_data();
    void returnInFieldDoesNothing();
    void imapLabelsLevelWithFields();
    void imapRefusesWhatFieldsCannotHold_data();
    void imapRefusesWhatFieldsCannotHold();
    void providerCardBorderOnCardOnly();
    void messageBoxButtonKeepsFrame();

private:
    // Replaces the current dialog with a new one on the same service and waits until it is on
    // screen. Besides init(), closingEndsSignIn() calls it to open a second dialog within one
    // test.
    void makeDialog();
    // Warnings go to `warnings` instead of a real box.
    void recordWarnings();
    // Index in the stack: 0 choice of provider, 1 browser sign-in, 2 IMAP form, 3 progress and
    // result.
    int page() const { return stack()->currentIndex(); }
    // This and the finders below rely on object names set by the dialog. findChild() returns null
    // for a name it does not find, so renaming a widget there has to be followed here.
    QStackedWidget *stack() const { return dialog->findChild<QStackedWidget *>(QStringLiteral("pageStack")); }
    QPushButton *button(const char *name) const { return dialog->findChild<QPushButton *>(QLatin1String(name)); }
    QLineEdit *edit(const char *name) const { return dialog->findChild<QLineEdit *>(QLatin1String(name)); }
    QLabel *label(const char *name) const { return dialog->findChild<QLabel *>(QLatin1String(name)); }
    // One timer serves both waits of the dialog: 120000 ms for the browser sign-in and 30000 ms
    // for the IMAP connection.
    QTimer *authTimer() const { return dialog->findChild<QTimer *>(QStringLiteral("authTimer")); }
    QAbstractButton *card(int id) const
    {
        // The ids are 0 for Google, 1 for Microsoft and 2 for IMAP.
        return dialog->findChild<QButtonGroup *>(QStringLiteral("providerGroup"))->button(id);
    }
    // isVisible() is also false for a button whose window is not shown, so this says something
    // only after makeDialog() has put the dialog on screen.
    bool shown(const char *name) const { return button(name)->isVisible(); }
    void chooseCard(int id);
    void fillImapForm(const QString &email, const QString &password, const QString &server);
    // Sends the browser's redirect for the last captured authorize URL.
    void sendRedirect(const QString &code);

    // Members are destroyed in reverse order, so the dialog goes before the service it was given,
    // and the service before the store. cleanup() keeps the same order between tests.
    std::unique_ptr<TempStore> store;
    std::unique_ptr<AccountService> service;
    std::unique_ptr<AccountSetupDialog> dialog;
    // Registered as the URL handler from initTestCase() to cleanupTestCase(), so it has to live as
    // long as the test object.
    BrowserCapture browser;
    QList<Warning> warnings;
};

void TestAccountSetupDialog::initTestCase()
{
    store = std::make_unique<TempStore>();
    // A failure here makes Qt Test skip the test functions, which would have no database to work
    // on.
    QVERIFY(store->isValid());
    // Both web schemes are caught; a URL of a scheme without a handler would go to the desktop's
    // own browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "openUrl");
    recordWarnings();
}

void TestAccountSetupDialog::recordWarnings()
{
    // The presenter is static, so it serves every dialog, including those made later by
    // makeDialog(). It captures `this`, which is why cleanupTestCase() takes it away again.
    AccountSetupDialog::setWarningPresenter([this](QWidget *parent, const QString &title, const QString &text) {
        // Each warning has to name the current dialog as its parent. On a mismatch QCOMPARE leaves
        // the lambda, so the warning is not recorded either.
        QCOMPARE(parent, dialog.get());
        warnings.append({title, text});
    });
}

void TestAccountSetupDialog::init()
{
    // The store is emptied before the service is built, so the service starts out on a database
    // without accounts from the previous test.
    store->clear();
    warnings.clear();
    browser.urls.clear();
    service = std::make_unique<AccountService>(nullptr);
    makeDialog();
}

void TestAccountSetupDialog::cleanup()
{
    // The dialog was built with a bare pointer to the service, so it has to go first.
    dialog.reset();
    service.reset();
    // Some tests point a token URL at a local server that lives no longer than the test function.
    // Without the reset, the next test would inherit that dead address.
    ProviderConfig::instance().resetToDefaults();
}

void TestAccountSetupDialog::cleanupTestCase()
{
    // An empty presenter brings back real message boxes, the behaviour
    // messageBoxButtonKeepsFrame() uses on purpose, and drops the lambda that points to this
    // object.
    AccountSetupDialog::setWarningPresenter({});
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void TestAccountSetupDialog::makeDialog()
{
    // When a dialog already exists, the new one is built first and the old one is destroyed on
    // assignment, so for a moment both share the service.
    dialog = std::make_unique<AccountSetupDialog>(service.get(), nullptr);
    dialog->show();
    // Clicks, focus and isVisible() need a window that is on screen. In a helper, a failed QVERIFY
    // marks the test as failed but returns from the helper alone.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
}

void TestAccountSetupDialog::chooseCard(int id)
{
    // Clicks ten pixels from the left edge instead of in the centre: a QRadioButton reacts only
    // over its indicator and label, and the centre of a wide one can lie beyond them.
    QTest::mouseClick(card(id), Qt::LeftButton, {}, QPoint(10, card(id)->height() / 2));
}

void TestAccountSetupDialog::fillImapForm(const QString &email, const QString &password, const QString &server)
{
    // setText() does not pass through a field's validator, so any text can be planted this way.
    // Display name, ports, SMTP server and the SSL box keep what they had.
    edit("imapEmailEdit")->setText(email);
    edit("passwordEdit")->setText(password);
    edit("imapServerEdit")->setText(server);
}

void TestAccountSetupDialog::sendRedirect(const QString &code)
{
    QVERIFY(!browser.urls.isEmpty());
    // The newest URL counts: after a second press of authButton the state value to be returned is
    // that of the second sign-in.
    const QUrlQuery authorize(browser.urls.last());
    // The redirect address is itself a percent-encoded value inside the authorize URL and has to
    // be decoded before it can be parsed as a URL.
    const QUrl redirect(authorize.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    // The connection below goes to port 8080 whatever the URL says, so the URL has to agree with
    // it.
    QCOMPARE(redirect.port(), 8080);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("code"), code);
    // In OAuth the state comes back unchanged, which lets the receiver tie the redirect to the
    // request it sent out.
    query.addQueryItem(QStringLiteral("state"), authorize.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));

    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), 8080);
    QVERIFY(socket.waitForConnected(5000));
    // The empty line ends the request head; without it an HTTP server would go on waiting for more
    // headers.
    socket.write("GET " + redirect.path().toUtf8() + '?' + query.toString(QUrl::FullyEncoded).toUtf8()
                 + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n");
    // Waits with the event loop running, so that a listener in this thread can accept the
    // connection and answer. A connection closed without an answer ends the wait as well, and the
    // next check then fails at once instead of after a time-out.
    QTRY_VERIFY(socket.bytesAvailable() > 0 || socket.state() == QAbstractSocket::UnconnectedState);
    QVERIFY(socket.readAll().startsWith("HTTP/1.1 200 OK"));
}

void TestAccountSetupDialog::opensOnProviderPage()
{
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Añadir Cuenta de Correo — Orvalo Mail"));
    QCOMPARE(page(), 0);
    QCOMPARE(stack()->count(), 4);
    // Google is chosen from the start, which is why several tests press Next without touching a
    // card and land on the sign-in page.
    QVERIFY(card(0)->isChecked());
    QCOMPARE(card(0)->text(), QStringLiteral("🔴  Google / Gmail"));
    QCOMPARE(card(1)->text(), QStringLiteral("🔵  Microsoft / Outlook"));
    QCOMPARE(card(2)->text(), QStringLiteral("\u2699\uFE0F  IMAP / SMTP"));
    QVERIFY(!shown("backButton"));
    QVERIFY(shown("cancelButton"));
    QVERIFY(shown("nextButton"));
    QCOMPARE(button("nextButton")->text(), QStringLiteral("Siguiente →"));
    QCOMPARE(button("backButton")->text(), QStringLiteral("← Atrás"));
    QCOMPARE(button("cancelButton")->text(), QStringLiteral("Cancelar"));
    // Read while page 1 is still hidden: the label has its first text from the moment the dialog
    // is built.
    QCOMPARE(label("authStatusLabel")->text(), WAITING);
    QVERIFY(dialog->findChild<QCheckBox *>(QStringLiteral("sslCheckBox"))->isChecked());
}

void TestAccountSetupDialog::navigation_data()
{
    QTest::addColumn<int>("cardId");
    QTest::addColumn<int>("expectedPage");
    QTest::addColumn<bool>("nextShown");
    QTest::addColumn<QString>("nextText");

    // Here -1 stands for touching no card at all. It ends on the same page as the Google row but
    // proves the preselection, not the click.
    QTest::newRow("default card, Next at once") << -1 << 1 << false << QString();
    QTest::newRow("Google") << 0 << 1 << false << QString();
    QTest::newRow("Microsoft") << 1 << 1 << false << QString();
    // The IMAP form goes on through the Next button, renamed to "Conectar". The sign-in page has
    // its own authButton, so Next is hidden there and the expected text in those rows stays empty.
    QTest::newRow("IMAP") << 2 << 2 << true << QStringLiteral("Conectar");
}

void TestAccountSetupDialog::navigation()
{
    QFETCH(int, cardId);
    QFETCH(int, expectedPage);
    QFETCH(bool, nextShown);
    QFETCH(QString, nextText);

    if (cardId >= 0)
        chooseCard(cardId);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QCOMPARE(page(), expectedPage);
    QVERIFY(shown("backButton"));
    QVERIFY(shown("cancelButton"));
    QCOMPARE(shown("nextButton"), nextShown);
    if (nextShown)
        QCOMPARE(button("nextButton")->text(), nextText);

    QTest::mouseClick(button("backButton"), Qt::LeftButton);
    QCOMPARE(page(), 0);
    // With no card clicked, the preselected card 0 has to be the one still checked.
    QVERIFY(card(cardId < 0 ? 0 : cardId)->isChecked());
    QVERIFY(!shown("backButton"));
    QCOMPARE(button("nextButton")->text(), QStringLiteral("Siguiente →"));

    // Pressing Next again without choosing shows that the way back kept the choice in effect, not
    // just the look of the card.
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QCOMPARE(page(), expectedPage);
}

void TestAccountSetupDialog::backKeepsChoiceAndFields()
{
    chooseCard(2);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    // The fields are filled but not submitted; going back and forth must neither clear them nor
    // set off the checks that belong to "Conectar".
    fillImapForm(QStringLiteral("ana@empresa.com"), QStringLiteral("pw"), QStringLiteral("imap.empresa.com"));
    QTest::mouseClick(button("backButton"), Qt::LeftButton);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QCOMPARE(page(), 2);
    QCOMPARE(edit("imapEmailEdit")->text(), QStringLiteral("ana@empresa.com"));
    QCOMPARE(edit("imapServerEdit")->text(), QStringLiteral("imap.empresa.com"));
    QVERIFY(warnings.isEmpty());
}

void TestAccountSetupDialog::validators_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");

    // An unfinished address has to stand, or nobody could type past the "@" key by key.
    QTest::newRow("address without domain stands") << QByteArray("oauthEmailEdit") << "ana@" << "ana@";
    QTest::newRow("full address") << QByteArray("oauthEmailEdit") << "ana.b+x@mail.example.es" << "ana.b+x@mail.example.es";
    QTest::newRow("blank refused") << QByteArray("oauthEmailEdit") << "ana b" << "anab";
    // A refused key is dropped and typing goes on: after "a@b" the second "@" is ignored and "c"
    // is appended, which leaves "a@bc".
    QTest::newRow("second @ refused") << QByteArray("oauthEmailEdit") << "a@b@c" << "a@bc";
    // This field takes any text while typing; a missing "@" is reported when "Conectar" is
    // pressed, as imapRefusesWhatFieldsCannotHold() shows.
    QTest::newRow("IMAP e-mail has no validator") << QByteArray("imapEmailEdit") << "sin arroba" << "sin arroba";
    QTest::newRow("port letters refused") << QByteArray("imapPortEdit") << "9a9x3" << "993";
    QTest::newRow("port sign refused") << QByteArray("smtpPortEdit") << "-587" << "587";
    // The first five digits make 65535; the sixth would make 655350, above the limit, and is
    // dropped.
    QTest::newRow("port above 65535 refused") << QByteArray("imapPortEdit") << "655350" << "65535";
    QTest::newRow("port 65535") << QByteArray("smtpPortEdit") << "65535" << "65535";
}

void TestAccountSetupDialog::validators()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, typed);
    QFETCH(QString, kept);

    // The field has to be on the visible page to take keys: card 0 leads to the sign-in page, card
    // 2 to the IMAP form.
    chooseCard(field == "oauthEmailEdit" ? 0 : 2);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QLineEdit *target = edit(field.constData());
    target->setFocus();
    // Typed key by key because a validator judges user input and not setText(). As the result is
    // compared whole, the field also has to start out empty.
    QTest::keyClicks(target, typed);
    QCOMPARE(target->text(), kept);
}

void TestAccountSetupDialog::emptyAddressIsRefused()
{
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QTest::mouseClick(button("authButton"), Qt::LeftButton);

    // The address is checked before anything is started: the checks below find the button still
    // enabled, no timer running, no URL opened and no listener on the port.
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first().title, QStringLiteral("Validación"));
    QCOMPARE(warnings.first().text, QStringLiteral("Introduce tu dirección de correo electrónico."));
    QVERIFY(button("authButton")->isEnabled());
    QCOMPARE(label("authStatusLabel")->text(), WAITING);
    QVERIFY(!authTimer()->isActive());
    QVERIFY(browser.urls.isEmpty());
    QVERIFY(redirectPortFree());
}

void TestAccountSetupDialog::browserSignIn_data()
{
    QTest::addColumn<int>("cardId");
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("tokenKey");
    QTest::addColumn<int>("type");

    // The enum values travel as int, which saves registering them as types of a data column. The
    // token key tells which provider's endpoint is to be replaced.
    QTest::newRow("Google") << 0 << QStringLiteral("ana@gmail.com")
                            << int(ProviderConfig::Key::GmailTokenUrl) << int(AccountType::Gmail);
    QTest::newRow("Microsoft") << 1 << QStringLiteral("ana@outlook.com")
                               << int(ProviderConfig::Key::OutlookTokenUrl) << int(AccountType::Outlook);
}

void TestAccountSetupDialog::browserSignIn()
{
    QFETCH(int, cardId);
    QFETCH(QString, email);
    QFETCH(int, tokenKey);
    QFETCH(int, type);

    FakeHttpServer tokens;
    tokens.reply(200, R"({"access_token":"AT-1","refresh_token":"RT-1","expires_in":3600,"token_type":"Bearer"})");
    // Set before the sign-in starts, so that the code is exchanged at the local server and not at
    // the provider. cleanup() puts the default back.
    QVERIFY(ProviderConfig::instance().set(static_cast<ProviderConfig::Key>(tokenKey), tokens.url("/token").toString()));
    QSignalSpy created(dialog.get(), &AccountSetupDialog::accountCreated);

    chooseCard(cardId);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QCOMPARE(page(), 1);
    edit("oauthEmailEdit")->setFocus();
    QTest::keyClicks(edit("oauthEmailEdit"), email);
    const QString provider = cardId == 0 ? QStringLiteral("gmail") : QStringLiteral("outlook");
    // ignoreMessage() does more than silence the line: the test fails if the message does not
    // come, so the wording and the provider's short name are checked too.
    QTest::ignoreMessage(QtDebugMsg, QStringLiteral("[AccountSetupDialog] OAuth started for \"%1\" provider: \"%2\"")
                                         .arg(email, provider).toUtf8());
    QTest::mouseClick(button("authButton"), Qt::LeftButton);

    // All of this is compared directly after the click, without waiting, so the dialog has to have
    // changed its state and opened the browser by the time the click returns.
    QVERIFY(!button("authButton")->isEnabled());
    QCOMPARE(label("authStatusLabel")->text(), OPENING);
    QVERIFY(authTimer()->isActive());
    QVERIFY(authTimer()->isSingleShot());
    QCOMPARE(authTimer()->interval(), 120000);
    QCOMPARE(browser.urls.size(), 1);

    QTest::ignoreMessage(QtDebugMsg, QStringLiteral("[AccountSetupDialog] Account created successfully: \"%1\"")
                                         .arg(email).toUtf8());
    sendRedirect(QStringLiteral("CODE-1"));
    // Between redirect and account lies a request to the token server, which needs the event loop;
    // hence the waiting form of the comparison.
    QTRY_COMPARE(created.size(), 1);

    // Exactly one exchange, carrying the code the browser brought back.
    QCOMPARE(tokens.requests().size(), 1);
    QCOMPARE(tokens.requests().first().form().value(QStringLiteral("code")), QStringLiteral("CODE-1"));
    QCOMPARE(page(), 3);
    QVERIFY(!authTimer()->isActive());
    QCOMPARE(label("progressIconLabel")->text(), QStringLiteral("✅"));
    QCOMPARE(label("progressTitleLabel")->text(), QStringLiteral("¡Cuenta añadida!"));
    QCOMPARE(label("progressDetailLabel")->text(),
             QStringLiteral("¡Cuenta «%1» configurada con éxito!\n\nLa sincronización de correos comenzará "
                            "automáticamente en segundo plano.").arg(email));
    // The account is stored by now, so nothing is left to go back to or cancel: the single way on
    // is the renamed Next button.
    QVERIFY(!shown("backButton"));
    QVERIFY(!shown("cancelButton"));
    QVERIFY(shown("nextButton"));
    QCOMPARE(button("nextButton")->text(), QStringLiteral("Finalizar ✓"));
    // The signal carries the Account by value inside the spy's QVariant, so it can be read without
    // regard to who owns the original.
    QCOMPARE(created.first().first().value<Account>().email(), email);

    // findByEmail() returns a raw pointer that the caller has to delete; the unique_ptr takes that
    // over.
    std::unique_ptr<Account> stored(AccountDao::findByEmail(email));
    QVERIFY(stored);
    QCOMPARE(int(stored->type()), type);
    QCOMPARE(stored->accessToken(), QStringLiteral("AT-1"));
    QCOMPARE(stored->refreshToken(), QStringLiteral("RT-1"));
    // The DAO has just returned both tokens in plain form; these lines make sure that the columns
    // behind them hold the protected form.
    QVERIFY(TokenCipher::isProtected(storedColumn(email, QStringLiteral("accessToken"))));
    QVERIFY(TokenCipher::isProtected(storedColumn(email, QStringLiteral("refreshToken"))));

    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // Polled, because the listener may be taken down some turns of the event loop after the
    // sign-in is done.
    QTRY_VERIFY(redirectPortFree());
}

void TestAccountSetupDialog::timeoutOnSignInPage_data()
{
    QTest::addColumn<bool>("pressAgain");
    // Both rows end with the same account. In the first the original sign-in is answered late, in
    // the second a new one is started before the browser returns.
    QTest::newRow("late account still completes") << false;
    QTest::newRow("second press starts anew") << true;
}

void TestAccountSetupDialog::timeoutOnSignInPage()
{
    QFETCH(bool, pressAgain);

    FakeHttpServer tokens;
    tokens.reply(200, R"({"access_token":"AT-9","refresh_token":"RT-9","expires_in":3600})");
    // No card is clicked in this test, so the preselected Google card decides that the Gmail
    // endpoint is the one to replace.
    QVERIFY(ProviderConfig::instance().set(ProviderConfig::Key::GmailTokenUrl, tokens.url("/token").toString()));
    QSignalSpy created(dialog.get(), &AccountSetupDialog::accountCreated);

    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QTest::keyClicks(edit("oauthEmailEdit"), QStringLiteral("ana@gmail.com"));
    QTest::mouseClick(button("authButton"), Qt::LeftButton);
    QCOMPARE(browser.urls.size(), 1);
    QVERIFY(!redirectPortFree());

    // The real wait is two minutes; let the running timer run out now.
    QVERIFY(authTimer()->isActive());
    // Restarts the dialog's own timer, so its real time-out handler runs. The call also leaves the
    // interval at 1 ms, which is why the second press is later checked for setting 120000 again.
    authTimer()->start(1);
    QTRY_COMPARE(label("authStatusLabel")->text(), TIMED_OUT);
    QVERIFY(button("authButton")->isEnabled());
    // The time-out changes the label and the button but not the page; the progress page is reached
    // through an account alone.
    QCOMPARE(page(), 1);
    // The user may still be busy in the browser: the sign-in keeps listening.
    QVERIFY(!redirectPortFree());

    if (pressAgain) {
        // A second press starts another sign-in with another full wait.
        QTest::mouseClick(button("authButton"), Qt::LeftButton);
        QCOMPARE(browser.urls.size(), 2);
        QCOMPARE(label("authStatusLabel")->text(), OPENING);
        QVERIFY(!button("authButton")->isEnabled());
        QVERIFY(authTimer()->isActive());
        QCOMPARE(authTimer()->interval(), 120000);
        // Different state values prove a new authorization request, not the first URL opened
        // again.
        QVERIFY(QUrlQuery(browser.urls.at(0)).queryItemValue(QStringLiteral("state"))
                != QUrlQuery(browser.urls.at(1)).queryItemValue(QStringLiteral("state")));
    }

    // The browser comes back after the time-out; the dialog completes all the same.
    sendRedirect(QStringLiteral("LATE-CODE"));
    QTRY_COMPARE(created.size(), 1);
    // Even after two presses just one code reaches the token server, because one redirect was
    // sent.
    QCOMPARE(tokens.requests().size(), 1);
    QCOMPARE(page(), 3);
    QVERIFY(label("progressIconLabel")->isVisible());
    QCOMPARE(label("progressTitleLabel")->text(), QStringLiteral("¡Cuenta añadida!"));
    QVERIFY(shown("nextButton"));
    QCOMPARE(button("nextButton")->text(), QStringLiteral("Finalizar ✓"));
    std::unique_ptr<Account> stored(AccountDao::findByEmail(QStringLiteral("ana@gmail.com")));
    QVERIFY(stored);
    QCOMPARE(stored->accessToken(), QStringLiteral("AT-9"));
    QTRY_VERIFY(redirectPortFree());
}

void TestAccountSetupDialog::timeoutElsewhereChangesNothing()
{
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QTest::keyClicks(edit("oauthEmailEdit"), QStringLiteral("ana@gmail.com"));
    QTest::mouseClick(button("authButton"), Qt::LeftButton);
    QTest::mouseClick(button("backButton"), Qt::LeftButton);
    QCOMPARE(page(), 0);
    // Leaving the page stops the wait, so the timer has to be started by hand to bring about the
    // case tested next.
    QVERIFY(!authTimer()->isActive());

    // A time-out that fires away from page 1 leaves page 1 as it was.
    authTimer()->start(1);
    // The timer is single-shot and goes inactive when it fires, so waiting for that means its
    // time-out has come.
    QTRY_VERIFY(!authTimer()->isActive());
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QCOMPARE(page(), 1);
    // Had the time-out been acted on away from the page, the button would be enabled again and the
    // label would show TIMED_OUT, as in timeoutOnSignInPage().
    QVERIFY(!button("authButton")->isEnabled());
    QCOMPARE(label("authStatusLabel")->text(), OPENING);
}

void TestAccountSetupDialog::closingEndsSignIn_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("timedOut");
    QTest::newRow("Cancel") << QStringLiteral("cancel") << false;
    QTest::newRow("Escape") << QStringLiteral("escape") << false;
    QTest::newRow("window closed") << QStringLiteral("close") << false;
    // After a time-out the listener is still there although the timer has stopped, so closing has
    // to end the sign-in without relying on a running timer.
    QTest::newRow("Cancel after the time-out") << QStringLiteral("cancel") << true;
    QTest::newRow("window closed after the time-out") << QStringLiteral("close") << true;
}

void TestAccountSetupDialog::closingEndsSignIn()
{
    QFETCH(QString, how);
    QFETCH(bool, timedOut);

    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QTest::keyClicks(edit("oauthEmailEdit"), QStringLiteral("ana@gmail.com"));
    QTest::mouseClick(button("authButton"), Qt::LeftButton);
    QVERIFY(!redirectPortFree());
    if (timedOut) {
        authTimer()->start(1);
        QTRY_COMPARE(label("authStatusLabel")->text(), TIMED_OUT);
        QVERIFY(!redirectPortFree());
    }

    // Created before the dialog is closed. The three ways of closing must each give one rejection:
    // two would mean that a path ends the dialog twice.
    QSignalSpy rejected(dialog.get(), &QDialog::rejected);
    if (how == QLatin1String("cancel"))
        QTest::mouseClick(button("cancelButton"), Qt::LeftButton);
    else if (how == QLatin1String("escape"))
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
    else
        dialog->close();
    QCOMPARE(rejected.size(), 1);
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(!authTimer()->isActive());
    // Unless the listener goes away with the dialog, the port stays taken and the next sign-in
    // cannot listen on it.
    QTRY_VERIFY(redirectPortFree());

    // A later dialog of the same service can sign in on the same port.
    makeDialog();
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QTest::keyClicks(edit("oauthEmailEdit"), QStringLiteral("ana@gmail.com"));
    QTest::mouseClick(button("authButton"), Qt::LeftButton);
    // Two URLs, one from each dialog; the list has not been emptied in between.
    QCOMPARE(browser.urls.size(), 2);
    QVERIFY(!redirectPortFree());
}

void TestAccountSetupDialog::imapRequiredFields_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("message");

    const QString email = QStringLiteral("ana@empresa.com");
    const QString server = QStringLiteral("imap.empresa.com");
    // With several fields missing, one warning appears, for the first in the order e-mail,
    // password, server.
    QTest::newRow("all empty: e-mail first") << "" << "" << "" << "Introduce tu dirección de correo.";
    QTest::newRow("blank e-mail") << "   " << "pw" << server << "Introduce tu dirección de correo.";
    QTest::newRow("password before server") << email << "" << "" << "Introduce tu contraseña.";
    // Blanks alone count as no password, yet a password with other characters keeps its blanks
    // when stored; see imapStoredAfterDelayWithPasswordAsTyped().
    QTest::newRow("blank password") << email << "   " << server << "Introduce tu contraseña.";
    QTest::newRow("server") << email << "pw" << " " << "Introduce el servidor IMAP.";
}

void TestAccountSetupDialog::imapRequiredFields()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, server);
    QFETCH(QString, message);

    chooseCard(2);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    fillImapForm(email, password, server);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);

    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first().title, QStringLiteral("Campo requerido"));
    QCOMPARE(warnings.first().text, message);
    QCOMPARE(page(), 2);
    // A refusal leaves the text as typed, blanks included, so trimming must not be written back to
    // the fields.
    QCOMPARE(edit("imapEmailEdit")->text(), email);
    QCOMPARE(edit("passwordEdit")->text(), password);
    QVERIFY(!authTimer()->isActive());
}

void TestAccountSetupDialog::imapDefaults_data()
{
    QTest::addColumn<bool>("ssl");
    QTest::addColumn<QString>("imapServer");
    QTest::addColumn<QString>("imapPort");
    QTest::addColumn<QString>("smtpServer");
    QTest::addColumn<QString>("smtpPort");
    QTest::addColumn<QString>("summary");

    // Empty fields are filled in from the rest: with SSL the ports are 993 and 465, without it 143
    // and 587, and the SMTP server is the IMAP server with "imap." turned into "smtp.".
    QTest::newRow("SSL, everything derived")
        << true << "imap.empresa.com" << "" << "" << ""
        << "Servidor IMAP: imap.empresa.com:993\nServidor SMTP: smtp.empresa.com:465\nSSL: Sí";
    QTest::newRow("no SSL, everything derived")
        << false << "imap.empresa.com" << "" << "" << ""
        << "Servidor IMAP: imap.empresa.com:143\nServidor SMTP: smtp.empresa.com:587\nSSL: No";
    // A typed port wins over the SSL box: 1143 and 2525 stand although SSL is on.
    QTest::newRow("typed ports used as typed")
        << true << "imap.empresa.com" << "1143" << "" << "2525"
        << "Servidor IMAP: imap.empresa.com:1143\nServidor SMTP: smtp.empresa.com:2525\nSSL: Sí";
    QTest::newRow("server without imap. kept for SMTP")
        << true << "mail.empresa.com" << "" << "" << ""
        << "Servidor IMAP: mail.empresa.com:993\nServidor SMTP: mail.empresa.com:465\nSSL: Sí";
    // Each lower-case "imap." is replaced, not just a leading one, while "IMAP." stays:
    // imap.imap.IMAP.x becomes smtp.smtp.IMAP.x.
    QTest::newRow("every imap. replaced, case-sensitive")
        << false << "imap.imap.IMAP.x" << "" << "" << ""
        << "Servidor IMAP: imap.imap.IMAP.x:143\nServidor SMTP: smtp.smtp.IMAP.x:587\nSSL: No";
    QTest::newRow("typed SMTP server used, trimmed")
        << true << " imap.empresa.com " << "" << "  correo.empresa.com " << ""
        << "Servidor IMAP: imap.empresa.com:993\nServidor SMTP: correo.empresa.com:465\nSSL: Sí";
}

void TestAccountSetupDialog::imapDefaults()
{
    QFETCH(bool, ssl);
    QFETCH(QString, imapServer);
    QFETCH(QString, imapPort);
    QFETCH(QString, smtpServer);
    QFETCH(QString, smtpPort);
    QFETCH(QString, summary);

    chooseCard(2);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    fillImapForm(QStringLiteral("ana@empresa.com"), QStringLiteral("pw"), imapServer);
    edit("imapPortEdit")->setText(imapPort);
    edit("smtpServerEdit")->setText(smtpServer);
    edit("smtpPortEdit")->setText(smtpPort);
    dialog->findChild<QCheckBox *>(QStringLiteral("sslCheckBox"))->setChecked(ssl);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);

    QVERIFY(warnings.isEmpty());
    QCOMPARE(page(), 3);
    // Read straight after the press, while the page still shows the connecting state with the
    // values about to be used.
    QCOMPARE(label("progressDetailLabel")->text(), summary);
    // The fields keep what the user typed.
    QCOMPARE(edit("imapServerEdit")->text(), imapServer);
    QCOMPARE(edit("smtpServerEdit")->text(), smtpServer);
}

void TestAccountSetupDialog::imapStoredAfterDelayWithPasswordAsTyped()
{
    const QString email = QStringLiteral("ana@empresa.com");
    // The outer blanks are the point: a password may contain them, so it has to be stored
    // untrimmed. The address is given with leading blanks below and has to be found without them.
    const QString password = QStringLiteral("  clave con blancos ");
    QSignalSpy created(dialog.get(), &AccountSetupDialog::accountCreated);
    QSignalSpy added(service.get(), &AccountService::accountAdded);

    chooseCard(2);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    fillImapForm(QStringLiteral("  ") + email, password, QStringLiteral("imap.empresa.com"));
    edit("displayNameEdit")->setText(QStringLiteral("Ana"));
    QElapsedTimer elapsed;
    // Started before the click, so the measured time covers the whole delay between the press and
    // the storing of the account.
    elapsed.start();
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);

    // Connecting state at once, Cancel only.
    QCOMPARE(page(), 3);
    QCOMPARE(label("progressIconLabel")->text(), QStringLiteral("⏳"));
    QCOMPARE(label("progressTitleLabel")->text(), QStringLiteral("Conectando al servidor…"));
    QVERIFY(!shown("backButton"));
    QVERIFY(shown("cancelButton"));
    QVERIFY(!shown("nextButton"));
    // Nothing is written yet; this gap is what lets imapCancelledStoresNothing() still call the
    // account off.
    QCOMPARE(accountRows(), 0);

    QVERIFY(added.wait(60000));
    // A lower bound: the account must not be stored at once. The sixty seconds above are just a
    // ceiling for slow machines.
    QVERIFY(elapsed.elapsed() >= 1450);
    QCOMPARE(created.size(), 1);
    QCOMPARE(label("progressIconLabel")->text(), QStringLiteral("✅"));
    QCOMPARE(label("progressTitleLabel")->text(), QStringLiteral("¡Cuenta añadida!"));
    QVERIFY(!shown("backButton"));
    QVERIFY(!shown("cancelButton"));
    QCOMPARE(button("nextButton")->text(), QStringLiteral("Finalizar ✓"));

    QCOMPARE(accountRows(), 1);
    std::unique_ptr<Account> stored(AccountDao::findByEmail(email));
    QVERIFY(stored);
    QCOMPARE(stored->type(), AccountType::Imap);
    QCOMPARE(stored->accessToken(), password);
    // IMAP has no refresh token; the password takes the place of the access token and is protected
    // in the same way.
    QCOMPARE(stored->refreshToken(), QString());
    QVERIFY(TokenCipher::isProtected(storedColumn(email, QStringLiteral("accessToken"))));
    // Looks for a piece of the password in the raw column, in case a value is marked as protected
    // but still readable.
    QVERIFY(!storedColumn(email, QStringLiteral("accessToken")).contains(QStringLiteral("clave")));

    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // The account was reported when it was stored; pressing the finish button must not report it
    // again.
    QCOMPARE(created.size(), 1);
}

void TestAccountSetupDialog::imapCancelledStoresNothing()
{
    QSignalSpy added(service.get(), &AccountService::accountAdded);
    chooseCard(2);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    fillImapForm(QStringLiteral("ana@empresa.com"), QStringLiteral("pw"), QStringLiteral("imap.empresa.com"));
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QCOMPARE(page(), 3);
    QTest::mouseClick(button("cancelButton"), Qt::LeftButton);
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    dialog.reset(); // as the caller's exec() returns and the dialog leaves its stack

    // Wait well past the store delay.
    QTimer past;
    past.setSingleShot(true);
    // Waiting through a spy keeps the event loop running. A plain sleep would hold up any delayed
    // store as well, and the test would pass without proving anything.
    QSignalSpy passed(&past, &QTimer::timeout);
    past.start(2000);
    QVERIFY(passed.wait(60000));
    QCOMPARE(added.size(), 0);
    QCOMPARE(accountRows(), 0);
}

void TestAccountSetupDialog::imapStoreFailureEndsInError()
{
    QSqlQuery refuse(DatabaseManager::instance()->database());
    // A temporary trigger belongs to the connection that made it, so it is created on the one that
    // DatabaseManager hands out. It makes each insert into Account fail while reading still works.
    QVERIFY(refuse.exec(QStringLiteral(
        "CREATE TEMP TRIGGER refuseAccount BEFORE INSERT ON Account BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    QSignalSpy created(dialog.get(), &AccountSetupDialog::accountCreated);

    chooseCard(2);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    fillImapForm(QStringLiteral("ana@empresa.com"), QStringLiteral("pw"), QStringLiteral("imap.empresa.com"));
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QVERIFY(authTimer()->isActive());
    // The IMAP wait is shorter than the browser's: half a minute against two.
    QCOMPARE(authTimer()->interval(), 30000);

    // The refused insert leaves the connecting state standing...
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Failed to insert account:")));
    QTest::ignoreMessage(QtWarningMsg, "[AccountService] Failed to add account: \"ana@empresa.com\"");
    QTimer past;
    past.setSingleShot(true);
    QSignalSpy passed(&past, &QTimer::timeout);
    // 1700 ms lies after the delayed insert but far before the thirty-second limit, so the state
    // seen next is the one between failure and time-out.
    past.start(1700);
    QVERIFY(passed.wait(60000));
    QCOMPARE(label("progressTitleLabel")->text(), QStringLiteral("Conectando al servidor…"));
    QVERIFY(!shown("nextButton"));

    // ...until its own wait runs out (thirty seconds; cut short here).
    authTimer()->start(1);
    QTRY_COMPARE(label("progressTitleLabel")->text(), QStringLiteral("Error de conexión"));
    QCOMPARE(label("progressIconLabel")->text(), QStringLiteral("❌"));
    QCOMPARE(page(), 3);
    // Unlike the success state, the error state offers Back and Cancel, and no Next.
    QVERIFY(shown("backButton"));
    QVERIFY(shown("cancelButton"));
    QVERIFY(!shown("nextButton"));
    QCOMPARE(created.size(), 0);
    QCOMPARE(accountRows(), 0);

    // Back leads to the form, fields intact, for another try.
    QTest::mouseClick(button("backButton"), Qt::LeftButton);
    QCOMPARE(page(), 2);
    QCOMPARE(edit("imapServerEdit")->text(), QStringLiteral("imap.empresa.com"));
    QCOMPARE(button("nextButton")->text(), QStringLiteral("Conectar"));
    // The connection outlives this test; with the trigger left in place, inserts in later tests
    // would be refused too.
    QVERIFY(refuse.exec(QStringLiteral("DROP TRIGGER refuseAccount")));
}

void TestAccountSetupDialog::accountReportedOnOtherPage_data()
{
    QTest::addColumn<int>("cardId");
    QTest::addColumn<int>("expectedPage");
    QTest::newRow("provider page") << -1 << 0;
    QTest::newRow("IMAP form") << 2 << 2;
}

void TestAccountSetupDialog::accountReportedOnOtherPage()
{
    QFETCH(int, cardId);
    QFETCH(int, expectedPage);

    if (cardId >= 0) {
        chooseCard(cardId);
        QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    }
    QCOMPARE(page(), expectedPage);
    // Taken before the account arrives, so the same checks fit both pages although their buttons
    // differ.
    const bool backBefore = shown("backButton");
    const QString nextBefore = button("nextButton")->text();
    QSignalSpy created(dialog.get(), &AccountSetupDialog::accountCreated);

    // Stands for an account finishing while the user is on another page. The signal is expected by
    // the time the call returns, so it is compared without waiting.
    service->addAccount(QStringLiteral("late@gmail.com"), QStringLiteral("gmail"), QStringLiteral("a"), QStringLiteral("r"));

    QCOMPARE(created.size(), 1);
    QCOMPARE(page(), expectedPage);
    // The hidden progress page is brought up to date, while the visible page and its buttons stay
    // as they were.
    QCOMPARE(label("progressTitleLabel")->text(), QStringLiteral("¡Cuenta añadida!"));
    QCOMPARE(shown("backButton"), backBefore);
    QVERIFY(shown("cancelButton"));
    QCOMPARE(button("nextButton")->text(), nextBefore);

    if (expectedPage == 2) {
        // "Conectar" starts over: the connecting state, not the earlier success.
        fillImapForm(QStringLiteral("ana@empresa.com"), QStringLiteral("pw"), QStringLiteral("imap.empresa.com"));
        QTest::mouseClick(button("nextButton"), Qt::LeftButton);
        QCOMPARE(page(), 3);
        QCOMPARE(label("progressTitleLabel")->text(), QStringLiteral("Conectando al servidor…"));
        QVERIFY(!shown("nextButton"));
        QVERIFY(shown("cancelButton"));
    }
}

void TestAccountSetupDialog::returnInFieldDoesNothing_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");

    const QList<std::pair<QByteArray, QString>> fields = {
        {"oauthEmailEdit", QStringLiteral("ana@gmail.com")},
        {"imapEmailEdit", QStringLiteral("ana@empresa.com")},
        {"displayNameEdit", QStringLiteral("Ana")},
        {"passwordEdit", QStringLiteral("pw")},
        {"imapServerEdit", QStringLiteral("imap.empresa.com")},
        {"imapPortEdit", QStringLiteral("993")},
        {"smtpServerEdit", QStringLiteral("smtp.empresa.com")},
        {"smtpPortEdit", QStringLiteral("465")},
    };
    for (const auto &[field, typed] : fields) {
        // newRow() copies the tag, so the temporary QByteArray may vanish after the call. Return
        // and the keypad's Enter are different keys in Qt, hence two rows per field.
        QTest::newRow((field + ", Return").constData()) << field << typed << int(Qt::Key_Return);
        QTest::newRow((field + ", Enter").constData()) << field << typed << int(Qt::Key_Enter);
    }
}

void TestAccountSetupDialog::returnInFieldDoesNothing()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, typed);
    QFETCH(int, key);

    const bool oauth = field == "oauthEmailEdit";
    chooseCard(oauth ? 0 : 2);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    // A complete form, so that a press of "Conectar" would show.
    if (!oauth)
        fillImapForm(QStringLiteral("ana@empresa.com"), QStringLiteral("pw"), QStringLiteral("imap.empresa.com"));
    QLineEdit *target = edit(field.constData());
    // fillImapForm() may have filled this very field; clearing it keeps the typed text from being
    // appended to that.
    target->clear();
    target->setFocus();
    QTest::keyClicks(target, typed);
    const int pageBefore = page();
    const QString nextText = button("nextButton")->text();
    // QDialog::finished comes with accept as well as with reject, so one spy covers both ways
    // Return could end the dialog.
    QSignalSpy finished(dialog.get(), &QDialog::finished);

    QTest::keyClick(target, Qt::Key(key));

    QCOMPARE(page(), pageBefore);
    QVERIFY(dialog->isVisible());
    QVERIFY(finished.isEmpty());
    QVERIFY(warnings.isEmpty());
    // Together with the timer below, this shows that Return did not press authButton on the
    // sign-in page.
    QVERIFY(browser.urls.isEmpty());
    QVERIFY(!authTimer()->isActive());
    QVERIFY(shown("backButton"));
    QVERIFY(shown("cancelButton"));
    QCOMPARE(shown("nextButton"), !oauth);
    QCOMPARE(button("nextButton")->text(), nextText);
    QVERIFY(button("authButton")->isEnabled());
    QCOMPARE(label("authStatusLabel")->text(), WAITING);
    QCOMPARE(target->text(), typed);
    // Return must not move the focus on to another widget either.
    QCOMPARE(dialog->focusWidget(), target);
    // None of the dialog's buttons is what Return presses.
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->text()));
}

void TestAccountSetupDialog::imapLabelsLevelWithFields()
{
    chooseCard(2);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QTRY_VERIFY(edit("imapEmailEdit")->isVisible());
    // labelForField() exists on QFormLayout alone, so the fields have to sit directly in a widget
    // with such a layout.
    auto *form = qobject_cast<QFormLayout *>(edit("imapEmailEdit")->parentWidget()->layout());
    QVERIFY(form);

    int checked = 0;
    for (const char *name : {"imapEmailEdit", "displayNameEdit", "passwordEdit", "imapServerEdit",
                             "imapPortEdit", "smtpServerEdit", "smtpPortEdit"}) {
        QLineEdit *field = edit(name);
        auto *rowLabel = qobject_cast<QLabel *>(form->labelForField(field));
        QVERIFY2(rowLabel && rowLabel->isVisible(), name);
        // The label's text, as drawn, sits level with its field's middle.
        const auto [top, bottom] = inkRows(rowLabel);
        // An empty range would mean that the label drew no text, and the middle computed below
        // would say nothing.
        QVERIFY2(top >= 0, name);
        // Label and field have different parents or offsets, so both middles are mapped to the
        // dialog before they are compared. Ink from row 4 to row 16, for instance, has its middle
        // at row 10 of the label.
        const int textMiddle = rowLabel->mapTo(dialog.get(), QPoint(0, (top + bottom) / 2)).y();
        const int fieldMiddle = field->mapTo(dialog.get(), QPoint(0, field->height() / 2)).y();
        // Two pixels are allowed for rounding and for letters with or without descenders, which
        // shift the middle of the ink.
        QVERIFY2(qAbs(textMiddle - fieldMiddle) <= 2,
                 qPrintable(QStringLiteral("%1: text at %2, field at %3").arg(QLatin1String(name)).arg(textMiddle).arg(fieldMiddle)));
        // Right-aligned: every label ends where the field column begins.
        QVERIFY2(field->mapTo(dialog.get(), QPoint()).x()
                     - rowLabel->mapTo(dialog.get(), QPoint(rowLabel->width(), 0)).x() < 30,
                 name);
        ++checked;
    }
    // Makes sure that all seven rows went through the checks.
    QCOMPARE(checked, 7);
}

void TestAccountSetupDialog::imapRefusesWhatFieldsCannotHold_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("mended");

    const QString port = QStringLiteral("El puerto debe ser un número entre 1 y 65535.");
    const QString address = QStringLiteral("La dirección de correo debe contener «@».");
    // "0" has to stand while typing but cannot be used as a port. The last column is the text
    // typed afterwards, which has to be accepted.
    QTest::newRow("IMAP port 0") << QByteArray("imapPortEdit") << "0" << port << "993";
    QTest::newRow("IMAP port 99999") << QByteArray("imapPortEdit") << "99999" << port << "993";
    // Both sides of the upper limit in one row: 65536 is refused, 65535 goes through. The first
    // SMTP row does the same at the lower end with 0 and 1.
    QTest::newRow("IMAP port 65536") << QByteArray("imapPortEdit") << "65536" << port << "65535";
    QTest::newRow("SMTP port 0") << QByteArray("smtpPortEdit") << "0" << port << "1";
    QTest::newRow("SMTP port 99999") << QByteArray("smtpPortEdit") << "99999" << port << "465";
    QTest::newRow("address without @") << QByteArray("imapEmailEdit") << "ana.empresa.com" << address
                                       << "ana@empresa.com";
}

void TestAccountSetupDialog::imapRefusesWhatFieldsCannotHold()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, mended);

    QSignalSpy added(service.get(), &AccountService::accountAdded);
    chooseCard(2);
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    // Starts from a form that would go through, so that the one field spoiled below is the sole
    // reason for a refusal.
    fillImapForm(QStringLiteral("ana@empresa.com"), QStringLiteral("pw"), QStringLiteral("imap.empresa.com"));
    QLineEdit *target = edit(field.constData());
    target->clear();
    target->setFocus();
    // Typed key by key: the port fields' validator lets these stand while they are typed.
    QTest::keyClicks(target, typed);
    QCOMPARE(target->text(), typed);
    // The middle of the top edge is part of the field's frame. Its colour is kept to show that the
    // refusal changes it and that mending brings it back.
    const QRgb normalBorder = target->grab().toImage().pixel(target->width() / 2, 0);

    QTest::mouseClick(button("nextButton"), Qt::LeftButton);

    // Refused on the form itself, at the field, with no box and nothing under way.
    QCOMPARE(page(), 2);
    QVERIFY(warnings.isEmpty());
    QVERIFY(!authTimer()->isActive());
    QLabel *error = nullptr;
    // The message label is found by its visible text, so a hidden label with the same words does
    // not count.
    for (QLabel *l : dialog->findChildren<QLabel *>())
        if (l->isVisible() && l->text() == message)
            error = l;
    QVERIFY2(error, qPrintable(message));
    // Right under the field it speaks of, in the field's column.
    const QRect fieldRect(target->mapTo(dialog.get(), QPoint()), target->size());
    const QRect errorRect(error->mapTo(dialog.get(), QPoint()), error->size());
    // QRect::bottom() is top plus height minus 1, so a label directly below the field starts one
    // pixel after it. The next line keeps the gap under twenty pixels.
    QVERIFY(errorRect.top() >= fieldRect.bottom());
    QVERIFY(errorRect.top() - fieldRect.bottom() < 20);
    QCOMPARE(errorRect.left(), fieldRect.left());
    // Drawn in the dialog's error red, like the field's frame.
    const QColor errorText = error->palette().color(QPalette::WindowText);
    QCOMPARE(errorText, QColor(0xff, 0x3b, 0x30));
    const QColor frame = QColor(target->grab().toImage().pixel(target->width() / 2, 0));
    // The frame is checked as a range, not as one exact colour, because the drawn edge may be
    // blended with its surroundings.
    QVERIFY2(frame.red() > 200 && frame.green() < 120 && frame.blue() < 120, qPrintable(frame.name()));
    QVERIFY(QColor(normalBorder) != frame);
    // Only the refused field is marked.
    int marks = 0;
    // Counts visible labels in the error colour, whatever their text, so a second message at
    // another field would be noticed.
    for (QLabel *l : dialog->findChildren<QLabel *>())
        marks += l->isVisible() && l->palette().color(QPalette::WindowText) == errorText;
    QCOMPARE(marks, 1);

    // Nothing is stored, even well after the store's delay.
    QTimer past;
    past.setSingleShot(true);
    QSignalSpy passed(&past, &QTimer::timeout);
    past.start(1700);
    QVERIFY(passed.wait(60000));
    QCOMPARE(added.size(), 0);
    QCOMPARE(accountRows(), 0);

    // Mending the field takes the mark away; the form then goes through.
    target->selectAll();
    // With everything selected, the first key replaces the old text. Typing matters here, because
    // the mark has to go away through the user's editing, before "Conectar" is pressed again.
    QTest::keyClicks(target, mended);
    // The label is still used through its pointer, so the dialog has to hide it and not delete it
    // while the form is being mended.
    QVERIFY(!error->isVisible());
    QCOMPARE(QColor(target->grab().toImage().pixel(target->width() / 2, 0)), QColor(normalBorder));
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QCOMPARE(page(), 3);
    QVERIFY(added.wait(60000));
    QCOMPARE(accountRows(), 1);
}

void TestAccountSetupDialog::providerCardBorderOnCardOnly()
{
    const QRgb border = qRgb(0xe0, 0xe0, 0xe5);
    for (int id = 0; id < 3; ++id) {
        // The button sits inside the card, and the card's frame belongs to the parent widget.
        QWidget *cardWidget = card(id)->parentWidget();
        QVERIFY(cardWidget->isVisible());
        // The card draws its frame...
        const QImage cardImage = cardWidget->grab().toImage();
        // More than half of the top row has to be in the border colour, which leaves room for
        // corners that are drawn differently.
        QVERIFY2(pixelsInRow(cardImage, 0, border) > cardImage.width() / 2, qPrintable(card(id)->text()));
        // ...and nothing inside it draws one of its own.
        const QList<QWidget *> inner = cardWidget->findChildren<QWidget *>();
        // Two widgets inside each card; the fixed number also keeps the loop from passing over an
        // empty list.
        QCOMPARE(inner.size(), 2);
        for (QWidget *widget : inner) {
            QVERIFY(widget->isVisible());
            const QImage image = widget->grab().toImage();
            // The first and last rows are where a box border would show. Less than a quarter of
            // the width is tolerated, so a few pixels of the same colour do not count as a line.
            for (int y : {0, image.height() - 1})
                QVERIFY2(pixelsInRow(image, y, border) < image.width() / 4,
                         qPrintable(QStringLiteral("%1 of %2").arg(QLatin1String(widget->metaObject()->className()), card(id)->text())));
        }
    }
}

void TestAccountSetupDialog::messageBoxButtonKeepsFrame()
{
    // A box of the same kind with no style of the dialog around it: how a framed button looks.
    QMessageBox plain(QMessageBox::Warning, QStringLiteral("Validación"), QStringLiteral("x"), QMessageBox::Ok);
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    const QImage reference = plain.button(QMessageBox::Ok)->grab().toImage();
    plain.close();

    // The dialog's own warning, as the user gets it: a real box over the dialog.
    AccountSetupDialog::setWarningPresenter({});
    MessageBoxWatcher boxes;
    QImage okImage;
    // The button is grabbed while the box is on screen; what remains for the checks afterwards is
    // the copied image.
    boxes.onShown([&okImage](QMessageBox *box) {
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            okImage = ok->grab().toImage();
    });
    QTest::mouseClick(button("nextButton"), Qt::LeftButton);
    QTest::mouseClick(button("authButton"), Qt::LeftButton);
    // Put back before the first check, since a failing check leaves the function and later tests
    // would then run with real boxes.
    recordWarnings();

    QCOMPARE(boxes.seen().size(), 1);
    QCOMPARE(boxes.seen().first().title, QStringLiteral("Validación"));
    QCOMPARE(boxes.seen().first().parent.data(), dialog.get());
    QVERIFY(!okImage.isNull());
    // The frame is the button's outline: at mid height its outermost pixels are as dark
    // against its face as the plain button's are.
    const auto edgeContrast = [](const QImage &image) {
        const int y = image.height() / 2;
        // The face is sampled in the middle column, three pixels down: inside the frame but near
        // the top edge, away from the button's text.
        const int face = qGray(image.pixel(image.width() / 2, 3));
        int darkest = 255;
        // The darkest of the three leftmost pixels counts as the frame, wherever in that strip the
        // style draws it. A face of 240 and a darkest pixel of 180 give a contrast of 60.
        for (int x = 0; x < 3; ++x)
            darkest = qMin(darkest, qGray(image.pixel(x, y)));
        return face - darkest;
    };
    // The plain button has to show a clear frame itself; in a style without one the comparison
    // below would prove nothing.
    QVERIFY2(edgeContrast(reference) > 20, qPrintable(QString::number(edgeContrast(reference))));
    // Ten grey levels less are allowed: against a reference of 60 the dialog's button needs at
    // least 50.
    QVERIFY2(edgeContrast(okImage) >= edgeContrast(reference) - 10,
             qPrintable(QStringLiteral("%1 against %2").arg(edgeContrast(okImage)).arg(edgeContrast(reference))));
}

// Supplies main() with the application object that widgets need. The .moc file is included after
// it because the Q_OBJECT classes are defined in a source file and not in a header.
QTEST_MAIN(TestAccountSetupDialog)
#include "tst_accountsetupdialog.moc"
