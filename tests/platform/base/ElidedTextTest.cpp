#include "platform/base/ElidedText.h"

#include <gtest/gtest.h>

namespace {

TEST(ElidedText, KeepsBothEndsAndNeverSplitsACharacter)
{
    const QString face = QStringLiteral("\U0001F600");  // a surrogate pair
    const struct {
        QString text;
        qsizetype most;
        QString shown;
    } cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abc…fg"},
        // A pair at either cut goes whole, never by half.
        {"ab" + face + "wxyz", 6, "ab…yz"},
        {"abcd" + face + "yz", 7, "abc…yz"},
        {"ab" + face + face + "xyz", 8, "ab" + face + "…xyz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ovElidedMiddle(c.text, c.most), c.shown) << c.text.toStdString();
    // A name keeps thirty characters of either end.
    const QString name = QString(30, 'a') + QString(100, 'm') + QString(30, 'z');
    EXPECT_EQ(ovElidedName(name), QString(30, 'a') + "…" + QString(30, 'z'));
    EXPECT_EQ(ovElidedName(name.left(61)), name.left(61));
}

} // namespace
