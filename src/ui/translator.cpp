/*
 * Keeps one process-wide table of interface texts and answers lookups from it. loadLanguage()
 * empties the table and refills it from a JSON resource, and tr() reads it; both take the same
 * mutex, so they may be called from different threads. Until a load succeeds, tr() returns the
 * keys themselves.
 */
#include "ui/translator.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>

// The table's resources live in a static library; naming them here keeps the linker from
// dropping them.
static void initTranslationResources()
{
    // Q_INIT_RESOURCE does not work inside a namespace, which is why this sits in a plain static
    // function at file level.
    Q_INIT_RESOURCE(translations);
}

Translator::Translator()
    : QObject(nullptr)
{
    initTranslationResources();
}

Translator *Translator::instance()
{
    // Created on the first call, and C++ guarantees that this happens once even if several threads
    // arrive together. The static owns the object, so callers must not delete the pointer.
    static Translator translator;
    return &translator;
}

bool Translator::loadLanguage(const QString &language)
{
    // Held until the function returns, file reading included, so a tr() on another thread waits
    // and cannot see a half-filled table.
    QMutexLocker locker(&mutex);
    translations.clear();

    // For "es" this gives ":/resources/translations/es/resources.json".
    const QString path = QStringLiteral(":/resources/translations/%1/resources.json").arg(language);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Failed to open translation file:" << path;
        return false;
    }
    const QByteArray content = file.readAll();
    file.close();

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError) {
        qWarning() << "Failed to parse translation JSON:" << error.errorString();
        return false;
    }
    if (!document.isObject()) {
        qWarning() << "Translation JSON is not an object";
        return false;
    }

    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // Only top-level string values are taken. A number or a nested object is skipped without a
        // warning, and its key then comes back from tr() unchanged.
        if (it.value().isString())
            translations.insert(it.key(), it.value().toString());
    }
    currentLanguage = language;
    return true;
}

QString Translator::tr(const QString &key) const
{
    QMutexLocker locker(&mutex);
    // The second argument is the default for a key that is not in the table.
    return translations.value(key, key);
}
