/*
 * Orders two version texts. splitVersionString cuts each text into runs of digits, runs of other
 * characters and lone periods. compareVersion walks both part lists side by side and decides at
 * the first part that differs in kind or value; when one list runs out first, the next part of the
 * longer list decides. defaultComparator hands out one shared instance, and the class holds no
 * state of its own.
 */
#include "platform/SoftwareUpdaterVersionComparator.h"

#include "platform/StringConversions.h"

namespace {

enum PartKind { Number, Text, Period };

PartKind kindOfCharacter(QChar c)
{
    if (c == QLatin1Char('.'))
        return Period;
    return c.category() == QChar::Number_DecimalDigit ? Number : Text;
}

// Classifies an already split part by its first character, so "10" is a Number; an empty part
// counts as Text.
PartKind kindOfPart(const QString& part)
{
    if (part == QLatin1String("."))
        return Period;
    return !part.isEmpty() && part.at(0).category() == QChar::Number_DecimalDigit ? Number : Text;
}

} // namespace

const SUStandardVersionComparator& SUStandardVersionComparator::defaultComparator()
{
    // A function-local static is built once, on the first call, and C++ makes that initialization
    // thread-safe.
    static const SUStandardVersionComparator comparator;
    return comparator;
}

QStringList SUStandardVersionComparator::splitVersionString(const QString& version)
{
    QStringList parts;
    if (version.isEmpty())
        return parts;
    QString current(version.at(0));
    PartKind currentKind = kindOfCharacter(version.at(0));
    for (qsizetype i = 1; i < version.size(); ++i) {
        const QChar c = version.at(i);
        const PartKind kind = kindOfCharacter(c);
        // Every period is a part of its own.
        if (currentKind == Period || kind != currentKind) {
            // For "1..2" the first period is flushed when the second arrives, giving "1", ".",
            // ".", "2"; "1.10a" gives "1", ".", "10", "a".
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

SUComparisonResult SUStandardVersionComparator::compareVersion(const QString& versionA, const QString& versionB) const
{
    const QStringList a = splitVersionString(versionA);
    const QStringList b = splitVersionString(versionB);
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const PartKind kindA = kindOfPart(a.at(i));
        const PartKind kindB = kindOfPart(b.at(i));
        // When the kinds differ, text loses to anything: "1.0" against "1b" meets "." against "b",
        // so the first version is newer.
        if (kindA != kindB) {
            if (kindB == Text)
                return SUOrderedDescending;
            if (kindA == Text)
                return SUOrderedAscending;
            // A number against a period: the number is newer.
            return kindA == Number ? SUOrderedDescending : SUOrderedAscending;
        }
        if (kindA == Number) {
            const int valueA = ovIntValue(a.at(i));
            const int valueB = ovIntValue(b.at(i));
            if (valueA != valueB)
                return valueA > valueB ? SUOrderedDescending : SUOrderedAscending;
        } else if (kindA == Text) {
            const int order = a.at(i).compare(b.at(i));
            if (order != 0)
                return order < 0 ? SUOrderedAscending : SUOrderedDescending;
        }
    }
    if (a.size() == b.size())
        return SUOrderedSame;
    const bool aIsLonger = a.size() > b.size();
    // The first extra part decides: "1.0b1" against "1.0" leaves "b" (Text), so the longer version
    // is older; "1.0.1" against "1.0" leaves ".", so the longer one is newer.
    const bool longerIsNewer = kindOfPart(aIsLonger ? a.at(n) : b.at(n)) != Text;
    return aIsLonger == longerIsNewer ? SUOrderedDescending : SUOrderedAscending;
}
