#pragma once

#include "core/OVVersionComparison.h"

#include <QStringList>

// Compares versions part by part, a part being a run of decimal digits, a run of other
// characters, or a single period. Text parts make a version older ("1.0b1" < "1.0");
// further numbers and periods make it newer ("1.0.1" > "1.0").
class OVStandardVersionComparator : public OVVersionComparison {
public:
    enum PartKind { Number = 0, String = 1, Separator = 2 };

    static const OVStandardVersionComparator& defaultComparator();

    // Separator for ".", Number when the first character is a decimal digit, else String.
    static int typeOfCharacter(const QString& text);
    static QStringList splitVersionString(const QString& version);

    NSComparisonResult compareVersion(const QString& versionA, const QString& versionB) const override;
};
