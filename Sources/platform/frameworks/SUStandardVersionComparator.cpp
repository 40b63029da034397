/*
 * Fits the shared version-string routines to the update component's comparator interface:
 * splitting passes straight through, and each comparison's integer result is cast to
 * SUComparisonResult.
 */
#include "platform/frameworks/SUStandardVersionComparator.h"

#include "platform/base/VersionString.h"

const SUStandardVersionComparator& SUStandardVersionComparator::defaultComparator()
{
    // Built once, on the first call, and shared by every caller; C++ makes this first-time setup
    // thread-safe.
    static const SUStandardVersionComparator comparator;
    return comparator;
}

QStringList SUStandardVersionComparator::splitVersionString(const QString& version)
{
    return ovSplitVersionString(version);
}

SUComparisonResult SUStandardVersionComparator::compareVersion(const QString& versionA, const QString& versionB) const
{
    return SUComparisonResult(ovCompareVersionStrings(versionA, versionB));
}
