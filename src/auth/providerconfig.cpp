/*
 * Keeps the provider settings in a hash that is filled from one static table. The constructor
 * first copies each default from the table into the hash, then lets the JSON file override single
 * values. Values from the file go through set(), so an endpoint read from disk meets the same URL
 * rule as one set by code. Reading a value afterwards touches only the hash, not the file.
 */
#include "auth/providerconfig.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {

// One row ties a key to its place in the JSON file (section, then name), and endpoint tells set()
// to check the value as a URL.
struct Entry
{
    ProviderConfig::Key key;
    const char *section;
    const char *name;
    const char *defaultValue;
    bool endpoint;
};

// A key needs a row here to have a default, to be read from the file and to be accepted by set().
const Entry ENTRIES[] = {
    {ProviderConfig::Key::GmailAuthUrl, "google", "authorizeUrl",
     "https://accounts.google.com/o/oauth2/v2/auth", true},
    {ProviderConfig::Key::GmailTokenUrl, "google", "tokenUrl", "https://oauth2.googleapis.com/token",
     true},
    {ProviderConfig::Key::GmailApiBaseUrl, "google", "apiBaseUrl", "https://gmail.googleapis.com",
     true},
    {ProviderConfig::Key::GmailClientId, "google", "clientId",
     "put-gapi-app-num-one.apps.googleusercontent.com", false},
    {ProviderConfig::Key::GmailClientSecret, "google", "clientSecret", "put-gapi-app-pass-phrase",
     false},
    {ProviderConfig::Key::OutlookAuthUrl, "microsoft", "authorizeUrl",
     "https://login.microsoftonline.com/common/oauth2/v2.0/authorize", true},
    {ProviderConfig::Key::OutlookTokenUrl, "microsoft", "tokenUrl",
     "https://login.microsoftonline.com/common/oauth2/v2.0/token", true},
    {ProviderConfig::Key::GraphApiBaseUrl, "microsoft", "apiBaseUrl", "https://graph.microsoft.com",
     true},
    {ProviderConfig::Key::OutlookClientId, "microsoft", "clientId", "put-msgr-app-num-three", false},
    {ProviderConfig::Key::OutlookClientSecret, "microsoft", "clientSecret",
     "put-msgr-app-pass-phrasexy", false},
    {ProviderConfig::Key::OutlookSyncClientId, "microsoft", "syncClientId", "FILL_IN_APP_NUMBERX",
     false},
    {ProviderConfig::Key::OutlookSyncClientSecret, "microsoft", "syncClientSecret",
     "PASTE_APP_PASSKEY_NOW_X", false},
    // Host name only, not an endpoint URL: the POP3 request merely names it in a header.
    {ProviderConfig::Key::Pop3ServerHost, "pop3", "server", "pop.example.com", false},
};

const Entry *entryFor(ProviderConfig::Key key)
{
    for (const Entry &entry : ENTRIES) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

} // namespace

ProviderConfig::ProviderConfig()
{
    // Defaults go in first because loadFile() changes only what it finds; in the reverse order
    // they would overwrite the file's values.
    resetToDefaults();
    loadFile(defaultFilePath());
}

ProviderConfig &ProviderConfig::instance()
{
    static ProviderConfig config;
    return config;
}

QString ProviderConfig::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
        + QStringLiteral("/providers.json");
}

void ProviderConfig::resetToDefaults()
{
    m_values.clear();
    for (const Entry &entry : ENTRIES)
        m_values.insert(entry.key, QString::fromLatin1(entry.defaultValue));
}

QString ProviderConfig::value(Key key) const
{
    return m_values.value(key);
}

bool ProviderConfig::isAcceptableEndpoint(const QUrl &url)
{
    // Text without a host, such as "/token", is refused before its scheme matters.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    // The name needs its own test, since QHostAddress parses only numeric addresses and does no
    // lookup.
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

bool ProviderConfig::set(Key key, const QString &value)
{
    const Entry *entry = entryFor(key);
    if (!entry)
        return false;
    if (entry->endpoint && !isAcceptableEndpoint(QUrl(value))) {
        qWarning() << "ProviderConfig: refused endpoint for" << entry->section << entry->name
                   << "(https, or http on a loopback host, only)";
        return false;
    }
    m_values.insert(key, value);
    return true;
}

bool ProviderConfig::loadFile(const QString &path)
{
    QFile file(path);
    // The file is optional, so its absence counts as success and the current values stay.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "ProviderConfig: cannot read" << path;
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A parse error leaves a null document, so this one test covers both broken JSON and a
    // top-level array.
    if (!document.isObject()) {
        qWarning() << "ProviderConfig: ignoring" << path << "(not a JSON object)";
        return false;
    }
    const QJsonObject root = document.object();
    for (const Entry &entry : ENTRIES) {
        // A missing section becomes an empty object and a missing name an undefined value, so
        // neither needs a check of its own.
        const QJsonValue value =
            root.value(QLatin1String(entry.section)).toObject().value(QLatin1String(entry.name));
        if (value.isString())
            set(entry.key, value.toString());
    }
    return true;
}
