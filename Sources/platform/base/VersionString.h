#pragma once

#include <QString>
#include <QStringList>

// Version texts ordered part by part, a part being a run of decimal digits (compared as
// 32-bit numbers), a run of other characters (canonically equivalent texts are equal,
// others by Unicode values) or a single period. A text part makes a version older
// ("1.0b1" < "1.0"), a further number or period newer ("1.0.1" > "1.0").
enum class VersionPartKind { Number = 0, Text = 1, Period = 2 };

VersionPartKind ovVersionPartKind(const QString& part);
QStringList ovSplitVersionString(const QString& version);
// -1 when `a` is older, 0 when the same, 1 when newer.
int ovCompareVersionStrings(const QString& a, const QString& b);
