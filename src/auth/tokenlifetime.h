#pragma once

#include <QJsonValue>

// How long a new access token lives, read from the "expires_in" of a token reply the way
// the providers send it: a JSON number or a numeric string. Every reader of token replies
// uses this one rule, so a stored expiry is always valid and always in the future.
class TokenLifetime
{
public:
    TokenLifetime() = delete;

    // Missing or unreadable: the lifetime both providers give their access tokens.
    static constexpr int DefaultSeconds = 3600;
    // The least lifetime: a zero, negative or tiny count would make every gated call post
    // a refresh, so it counts as this. A count beyond MaxSeconds is not believed either.
    static constexpr int ShortSeconds = 60;
    static constexpr int MaxSeconds = 24 * 3600;

    static int seconds(const QJsonValue &expiresIn);
};
