/*
 * Tests the two jobs of the composer bridge: wrapping plain text as a small HTML document, and
 * building a MailItem from compose fields. Rendering is checked from a table on a const bridge.
 * Building an item both returns it and emits it through mailReadyToSend during the call, so the
 * spies are attached first and the two results are compared. The bridge needs no store, account or
 * parent object here.
 */
#include "services/emailcomposerbridge.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

class TestEmailComposerBridge : public QObject
{
    Q_OBJECT

private slots:
    void renderBodyToHtml_data();
    void renderBodyToHtml();
    void createMailItemFromFields();
    void createMailItemWithoutAttachments();
    void messageIdsAreFreshUuids();
};

// Ampersands and angle brackets are escaped, and line ends become br tags. The tags have to go in
// after the escaping, otherwise they would be escaped themselves and show up as text.
void TestEmailComposerBridge::renderBodyToHtml_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("html");

    // Qt Test turns plain literals into QString by reading them as UTF-8, which the row with
    // accents depends on.
    QTest::newRow("empty") << "" << "<html><body></body></html>";
    QTest::newRow("two lines, LF") << "first\nsecond" << "<html><body>first<br>second</body></html>";
    // CR LF counts as one line end, so two of them give two br tags, and the one at the end of the
    // text is kept.
    QTest::newRow("CR LF endings") << "one\r\ntwo\r\n" << "<html><body>one<br>two<br></body></html>";
    // CR LF followed by LF is two line ends, so the blank line survives as two br tags in a row.
    QTest::newRow("mixed endings and blank line")
        << "a\r\n\nb" << "<html><body>a<br><br>b</body></html>";
    // A CR without LF is not a line end and passes through unchanged.
    QTest::newRow("lone CR stays") << "a\rb" << "<html><body>a\rb</body></html>";
    QTest::newRow("markup is escaped")
        << "1 < 2 & 3 > 2" << "<html><body>1 &lt; 2 &amp; 3 &gt; 2</body></html>";
    // Text that already looks like an entity is still the writer's text: its ampersand is escaped
    // once more, so the reader sees what was typed.
    QTest::newRow("entity text is escaped once")
        << "&lt;b&gt;" << "<html><body>&amp;lt;b&amp;gt;</body></html>";
    QTest::newRow("script tag")
        << "<script>x</script>" << "<html><body>&lt;script&gt;x&lt;/script&gt;</body></html>";
    // Quotes need no escaping in element text. QString::toHtmlEscaped alone would not pass this
    // row, since it also replaces double quotes.
    QTest::newRow("quotes left alone")
        << "say \"hi\" 'now'" << "<html><body>say \"hi\" 'now'</body></html>";
    QTest::newRow("accents kept") << "Año\nniño" << "<html><body>Año<br>niño</body></html>";
}

void TestEmailComposerBridge::renderBodyToHtml()
{
    QFETCH(QString, plain);
    QFETCH(QString, html);
    const EmailComposerBridge bridge(nullptr);
    QCOMPARE(bridge.renderBodyToHtml(plain), html);
}

void TestEmailComposerBridge::createMailItemFromFields()
{
    EmailComposerBridge bridge(nullptr);
    QSignalSpy ready(&bridge, &EmailComposerBridge::mailReadyToSend);
    QSignalSpy failed(&bridge, &EmailComposerBridge::mailSendFailed);
    const QList<EmailComposerBridge::Attachment> attachments{{QStringLiteral("report.pdf")},
                                                             {QStringLiteral("photo.jpg")}};

    // The item takes its date from the clock, so the call is bracketed by two readings instead of
    // being compared with a fixed time.
    const QDateTime before = QDateTime::currentDateTime();
    // qDebug puts quotes around a QString, hence the escaped quotes in the expected text.
    QTest::ignoreMessage(QtDebugMsg,
                         "[EmailComposerBridge] Created mail: \"Informe\" to: \"ana@example.org\"");
    const MailItem item = bridge.createMailItem(
        QStringLiteral("ana@example.org"), QStringLiteral("luis@example.org"),
        QStringLiteral("jefe@example.org"), QStringLiteral("Informe"), QStringLiteral("<p>Hola</p>"),
        QStringLiteral("yo@example.org"), attachments);
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(item.subject(), QStringLiteral("Informe"));
    QCOMPARE(item.sender(), QStringLiteral("yo@example.org"));
    QCOMPARE(item.bodyHtml(), QStringLiteral("<p>Hola</p>"));
    QCOMPARE(item.attachments(), (QList<QString>{"report.pdf", "photo.jpg"}));
    QVERIFY(item.date() >= before && item.date() <= after);
    QCOMPARE(item.date().timeSpec(), Qt::LocalTime);
    QVERIFY(item.recipient().isEmpty());
    QVERIFY(item.fileId().isEmpty());
    // The item has not been stored yet, so folder, id and size keep the zeros of a default
    // MailItem.
    QCOMPARE(item.folderId(), 0);
    QCOMPARE(item.id(), qint64(0));
    QCOMPARE(item.size(), qint64(0));
    QVERIFY(!item.isRead());
    QVERIFY(!item.isFlagged());

    QCOMPARE(ready.count(), 1);
    const MailItem emitted = ready.first().at(0).value<MailItem>();
    // Message ids are fresh for each item built, so equal ids show that the emitted item and the
    // returned one come from the same build.
    QCOMPARE(emitted.messageId(), item.messageId());
    QCOMPARE(emitted.subject(), item.subject());
    QCOMPARE(failed.count(), 0);
}

void TestEmailComposerBridge::createMailItemWithoutAttachments()
{
    EmailComposerBridge bridge(nullptr);
    const MailItem item = bridge.createMailItem(QStringLiteral("a@b.c"), QString(), QString(),
                                                QStringLiteral("S"), QString(), QString(), {});
    QVERIFY(item.attachments().isEmpty());
}

void TestEmailComposerBridge::messageIdsAreFreshUuids()
{
    EmailComposerBridge bridge(nullptr);
    // Both items get identical fields, so a difference in their message ids can't come from the
    // content.
    const auto make = [&bridge] {
        return bridge.createMailItem(QStringLiteral("a@b.c"), QString(), QString(),
                                     QStringLiteral("Same"), QStringLiteral("body"),
                                     QStringLiteral("me@b.c"), {});
    };
    const QString first = make().messageId();
    const QString second = make().messageId();
    // Lowercase hex digits in groups of 8, 4, 4, 4 and 12, anchored at both ends. The braces that
    // QUuid::toString adds by default would not match.
    const QRegularExpression uuid(QStringLiteral(
        "^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QVERIFY2(uuid.match(first).hasMatch(), qPrintable(first));
    QVERIFY2(uuid.match(second).hasMatch(), qPrintable(second));
    QVERIFY(first != second);
}

QTEST_GUILESS_MAIN(TestEmailComposerBridge)
#include "tst_emailcomposerbridge.moc"
