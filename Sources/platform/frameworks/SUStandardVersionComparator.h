#pragma once

#include <QString>
#include <QStringList>

// Order of two versions as the update component reports it.
enum SUComparisonResult : int {
    SUOrderedAscending = -1,  // the first version is older
    SUOrderedSame = 0,
    SUOrderedDescending = 1,  // the first version is newer
};

// How the update component orders version texts.
class SUVersionComparison {
public:
    virtual ~SUVersionComparison() = default;
    virtual SUComparisonResult compareVersion(const QString& versionA, const QString& versionB) const = 0;
};

// The update component's standard comparator (the rules of platform/VersionString.h).
class SUStandardVersionComparator : public SUVersionComparison {
public:
    static const SUStandardVersionComparator& defaultComparator();

    static QStringList splitVersionString(const QString& version);
    SUComparisonResult compareVersion(const QString& versionA, const QString& versionB) const override;
};
