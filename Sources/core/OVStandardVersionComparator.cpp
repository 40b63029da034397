#include "core/OVStandardVersionComparator.h"

#include "platform/StringConversions.h"

namespace {

int kindOf(QChar c)
{
    if (c == QLatin1Char('.'))
        return OVStandardVersionComparator::Separator;
    if (c.category() == QChar::Number_DecimalDigit)
        return OVStandardVersionComparator::Number;
    return OVStandardVersionComparator::String;
}

NSComparisonResult ordered(int difference)
{
    return difference < 0 ? NSOrderedAscending : difference > 0 ? NSOrderedDescending : NSOrderedSame;
}

} // namespace

const OVStandardVersionComparator& OVStandardVersionComparator::defaultComparator()
{
    static const OVStandardVersionComparator comparator;
    return comparator;
}

int OVStandardVersionComparator::typeOfCharacter(const QString& text)
{
    if (text == QLatin1String("."))
        return Separator;
    if (!text.isEmpty() && text.at(0).category() == QChar::Number_DecimalDigit)
        return Number;
    return String;
}

QStringList OVStandardVersionComparator::splitVersionString(const QString& version)
{
    QStringList parts;
    if (version.isEmpty())
        return parts;
    QString current(version.at(0));
    int currentKind = kindOf(version.at(0));
    for (qsizetype i = 1; i < version.size(); ++i) {
        const QChar c = version.at(i);
        const int kind = kindOf(c);
        if (currentKind == Separator || kind != currentKind) {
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

NSComparisonResult OVStandardVersionComparator::compareVersion(const QString& versionA, const QString& versionB) const
{
    const QStringList a = splitVersionString(versionA);
    const QStringList b = splitVersionString(versionB);
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int kindA = typeOfCharacter(a.at(i));
        const int kindB = typeOfCharacter(b.at(i));
        if (kindA != kindB) {
            if (kindA != String && kindB == String)
                return NSOrderedDescending;
            if (kindA == String && kindB != String)
                return NSOrderedAscending;
            return kindA == Number ? NSOrderedDescending : NSOrderedAscending;
        }
        if (kindA == Number) {
            // The platform's intValue: saturates at the 32-bit bounds.
            const int valueA = ovIntValue(a.at(i));
            const int valueB = ovIntValue(b.at(i));
            if (valueA != valueB)
                return valueA > valueB ? NSOrderedDescending : NSOrderedAscending;
        } else if (kindA == String) {
            // Canonically equivalent texts compare equal, otherwise by Unicode values.
            const NSComparisonResult result = ordered(
                a.at(i).normalized(QString::NormalizationForm_D).compare(b.at(i).normalized(QString::NormalizationForm_D)));
            if (result != NSOrderedSame)
                return result;
        }
    }
    if (a.size() == b.size())
        return NSOrderedSame;
    const bool aIsLonger = a.size() > b.size();
    const int nextKind = typeOfCharacter(aIsLonger ? a.at(n) : b.at(n));
    const bool longerIsNewer = nextKind != String;
    return (aIsLonger == longerIsNewer) ? NSOrderedDescending : NSOrderedAscending;
}
