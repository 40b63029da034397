/*
 * Splits version texts into parts and orders two versions by those parts. ovSplitVersionString
 * groups neighbouring characters of the same kind, as kindOfCharacter judges them, with each
 * period standing alone. ovVersionPartKind judges a finished part by its first character.
 * ovCompareVersionStrings walks the parts both lists share and stops at the first difference in
 * kind or value. When one list runs past the other, the kind of its first extra part decides.
 */
#include "platform/base/VersionString.h"

#include "platform/base/StringConversions.h"

#include <algorithm>

namespace {

VersionPartKind kindOfCharacter(QChar c)
{
    if (c == QLatin1Char('.'))
        return VersionPartKind::Period;
    // Only Unicode decimal digits make numbers; every other character, including other digit
    // categories, is text.
    return c.category() == QChar::Number_DecimalDigit ? VersionPartKind::Number : VersionPartKind::Text;
}

int sign(int v)
{
    // QString::compare may return any negative or positive value; this reduces it to -1, 0 or 1.
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

} // namespace

VersionPartKind ovVersionPartKind(const QString& part)
{
    if (part == QLatin1String("."))
        return VersionPartKind::Period;
    // An empty part counts as text, though splitting never produces one.
    return !part.isEmpty() && part.at(0).category() == QChar::Number_DecimalDigit ? VersionPartKind::Number
                                                                                   : VersionPartKind::Text;
}

QStringList ovSplitVersionString(const QString& version)
{
    QStringList parts;
    // An empty version has no parts, so comparing it with "1" falls to the tail rule: "1" is
    // longer and its extra part is a number, so "1" is newer.
    if (version.isEmpty())
        return parts;
    QString current(version.at(0));
    VersionPartKind currentKind = kindOfCharacter(version.at(0));
    for (qsizetype i = 1; i < version.size(); ++i) {
        const QChar c = version.at(i);
        const VersionPartKind kind = kindOfCharacter(c);
        // Every period is a part of its own.
        if (currentKind == VersionPartKind::Period || kind != currentKind) {
            parts.append(current);
            current = QString(c);
        } else {
            current.append(c);
        }
        currentKind = kind;
    }
    parts.append(current);
    return parts;
}

int ovCompareVersionStrings(const QString& versionA, const QString& versionB)
{
    const QStringList a = ovSplitVersionString(versionA);
    const QStringList b = ovSplitVersionString(versionB);
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const VersionPartKind kindA = ovVersionPartKind(a.at(i));
        const VersionPartKind kindB = ovVersionPartKind(b.at(i));
        // The kinds differ, so the value is ignored and text loses to anything. For "1.0b1"
        // against "1.0.1", index 3 holds "b" against ".", so A is older.
        if (kindA != kindB) {
            if (kindB == VersionPartKind::Text)
                return 1;
            if (kindA == VersionPartKind::Text)
                return -1;
            // A number against a period: the number is newer.
            return kindA == VersionPartKind::Number ? 1 : -1;
        }
        if (kindA == VersionPartKind::Number) {
            // The platform's intValue: saturates at the 32-bit bounds.
            const int valueA = ovIntValue(a.at(i));
            const int valueB = ovIntValue(b.at(i));
            if (valueA != valueB)
                return valueA > valueB ? 1 : -1;
        } else if (kindA == VersionPartKind::Text) {
            // Form D decomposes both texts, so precomposed and decomposed accented letters compare
            // equal. Otherwise the comparison is case-sensitive, by UTF-16 values.
            const int order = sign(a.at(i).normalized(QString::NormalizationForm_D)
                                       .compare(b.at(i).normalized(QString::NormalizationForm_D)));
            if (order != 0)
                return order;
        }
    }
    if (a.size() == b.size())
        return 0;
    const bool aIsLonger = a.size() > b.size();
    // Example: "1.0b1" splits into 5 parts and "1.0" into 3. The extra part a.at(3) is "b", which
    // is text, so the result is -1. For "1.0.1" the extra part is ".", so it is newer.
    const bool longerIsNewer = ovVersionPartKind(aIsLonger ? a.at(n) : b.at(n)) != VersionPartKind::Text;
    return aIsLonger == longerIsNewer ? 1 : -1;
}
