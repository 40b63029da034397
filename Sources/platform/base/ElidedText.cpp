#include "platform/base/ElidedText.h"

#include <algorithm>

namespace {

// Thirty characters of either end: enough to tell names apart, short enough for a line.
constexpr qsizetype NameKept = 61;

} // namespace

QString ovElidedName(const QString& name)
{
    return ovElidedMiddle(name, NameKept);
}

QString ovElidedMiddle(const QString& text, qsizetype most)
{
    if (text.size() <= most)
        return text;
    const qsizetype keep = std::max<qsizetype>(most - 1, 0);
    QString head = text.left(keep - keep / 2);
    QString tail = text.right(keep / 2);
    if (!head.isEmpty() && head.back().isHighSurrogate())
        head.chop(1);
    if (!tail.isEmpty() && tail.front().isLowSurrogate())
        tail.remove(0, 1);
    return head + QChar(0x2026) + tail;
}
