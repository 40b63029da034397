#pragma once

#include "platform/apps/Bundle.h"
#include "platform/base/PlaceholderFormat.h"

// A localized format text filled with its arguments; an entry that uses any other
// placeholder than "%@" or "%n$@" within the arguments counts as missing (the English text).
template <typename... Args>
QString OVLocalizedFormat(const QString& english, const Args&... args)
{
    QString format = OVLocalizedString(english);
    if (!ovIsSafeLocalizedFormat(format, int(sizeof...(Args))))
        format = english;
    return ovFormat(format, args...);
}
