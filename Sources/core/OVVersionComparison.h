#pragma once

#include <QString>

// Order of two values (the platform's comparison result).
enum NSComparisonResult : int {
    NSOrderedAscending = -1,
    NSOrderedSame = 0,
    NSOrderedDescending = 1,
};

// Orders version texts: Ascending when the first version is older than the second.
class OVVersionComparison {
public:
    virtual ~OVVersionComparison() = default;
    virtual NSComparisonResult compareVersion(const QString& versionA, const QString& versionB) const = 0;
};
