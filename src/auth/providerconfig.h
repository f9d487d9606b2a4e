#pragma once

#include <QHash>
#include <QString>
#include <QUrl>

// Endpoints and OAuth client credentials of the two providers. Every value has a built-in
// default; an optional JSON file in the application's config folder (not the Qt settings)
// overrides any of them, and tests set them directly. Endpoints must be https, or http on a
// loopback host. Secrets are never logged.
class ProviderConfig
{
public:
    enum class Key {
        GmailAuthUrl,
        GmailTokenUrl,
        GmailApiBaseUrl,
        GmailClientId,
        GmailClientSecret,
        OutlookAuthUrl,
        OutlookTokenUrl,
        GraphApiBaseUrl,
        OutlookClientId,
        OutlookClientSecret,
        OutlookSyncClientId,
        OutlookSyncClientSecret,
        Pop3ServerHost,
    };

    // Loaded from defaultFilePath() on first use.
    static ProviderConfig &instance();

    QString value(Key key) const;
    QUrl url(Key key) const { return QUrl(value(key)); }

    // False (and the value unchanged) when an endpoint is not https or loopback http.
    bool set(Key key, const QString &value);
    void resetToDefaults();

    // Reads {"google": {...}, "microsoft": {...}} (see README); values it lacks keep their
    // current setting. False when the file exists but cannot be read or parsed.
    bool loadFile(const QString &path);
    static QString defaultFilePath();

    static bool isAcceptableEndpoint(const QUrl &url);

private:
    ProviderConfig();

    QHash<Key, QString> m_values;
};
