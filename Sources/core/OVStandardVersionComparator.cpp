/*
 * Hands each comparator operation to the shared version-string helpers, so splitting and ordering
 * match them.
 */
#include "core/OVStandardVersionComparator.h"

#include "platform/base/VersionString.h"

const OVStandardVersionComparator& OVStandardVersionComparator::defaultComparator()
{
    // A function-local static, built once on first use and shared by every caller.
    static const OVStandardVersionComparator comparator;
    return comparator;
}

int OVStandardVersionComparator::typeOfCharacter(const QString& text)
{
    return int(ovVersionPartKind(text));
}

QStringList OVStandardVersionComparator::splitVersionString(const QString& version)
{
    return ovSplitVersionString(version);
}

NSComparisonResult OVStandardVersionComparator::compareVersion(const QString& versionA, const QString& versionB) const
{
    return NSComparisonResult(ovCompareVersionStrings(versionA, versionB));
}
