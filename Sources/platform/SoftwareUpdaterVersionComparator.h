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

// The update component's standard comparator: versions are compared part by part, a part
// being a run of decimal digits (compared as 32-bit numbers), a run of other characters
// (compared by Unicode values) or a single period. A text part makes a version older
// ("1.0b1" < "1.0"), a further number or period newer ("1.0.1" > "1.0").
class SUStandardVersionComparator : public SUVersionComparison {
public:
    static const SUStandardVersionComparator& defaultComparator();

    static QStringList splitVersionString(const QString& version);
    SUComparisonResult compareVersion(const QString& versionA, const QString& versionB) const override;
};
