#pragma once

#include <QList>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

// Stands in for the system browser while it lives: every http and https URL that the code
// opens through QDesktopServices is recorded instead of shown.
class BrowserStub : public QObject
{
    Q_OBJECT

public:
    explicit BrowserStub(QObject *parent = nullptr);
    ~BrowserStub() override;

    const QList<QUrl> &opened() const { return m_opened; }
    QUrl last() const { return m_opened.value(m_opened.size() - 1); }
    // A query value of the last URL, fully decoded.
    QString lastValue(const QString &key) const;
    // The port of the last URL's redirect_uri.
    quint16 redirectPort() const;

public slots:
    void open(const QUrl &url) { m_opened.append(url); }

private:
    QList<QUrl> m_opened;
};
