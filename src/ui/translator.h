#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

// The interface texts of one language, by key, loaded from the application's resources.
// A key without a text comes back as itself.
class Translator : public QObject
{
    Q_OBJECT

public:
    static Translator *instance();

    // Replaces the table with the language's texts; false (and an empty table) on failure.
    bool loadLanguage(const QString &language);
    QString tr(const QString &key) const;

private:
    Translator();

    QMap<QString, QString> translations;
    QString currentLanguage;
    mutable QMutex mutex;
};
