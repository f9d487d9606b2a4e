/*
 * Turns the JSON value into whole seconds from ShortSeconds to MaxSeconds: 3599 and " 3599 " both
 * give 3599, while 30 and 90000 both give 60.
 */
#include "auth/tokenlifetime.h"

#include <QString>

#include <cmath>

int TokenLifetime::seconds(const QJsonValue &expiresIn)
{
    double count = 0;
    if (expiresIn.isDouble()) {
        count = expiresIn.toDouble();
    } else if (expiresIn.isString()) {
        bool ok = false;
        count = expiresIn.toString().trimmed().toDouble(&ok);
        if (!ok)
            return DefaultSeconds;
    } else {
        return DefaultSeconds;
    }
    // The range test must precede the cast, because converting NaN or a huge double to int is
    // undefined.
    if (!std::isfinite(count) || count < ShortSeconds || count > MaxSeconds)
        return ShortSeconds;
    return static_cast<int>(count);
}
