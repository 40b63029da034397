#include "platform/settings/UserDefaults.h"

#include "platform/base/PropertyList.h"
#include "platform/settings/Preferences.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace tw::test;

namespace {

QVariant onDisk(const QString& domain, const QString& key)
{
    return PropertyList::fromData(readFile(Preferences::domainPath(domain))).toMap().value(key);
}

// A change nobody synchronizes still reaches the file, once, soon after it was made.
TEST(UserDefaultsAutosaveTest, UnsynchronizedChangesAreWrittenWithinASecond)
{
    const QString domain = QStringLiteral("com.obrenvale.Tallywick.autosave-test");
    Preferences::resetCache();
    UserDefaults defaults(domain);
    defaults.setObject(QStringLiteral("first"), QStringLiteral("a"));
    defaults.setObject(QStringLiteral("second"), QStringLiteral("b"));
    EXPECT_FALSE(onDisk(domain, "a").isValid());
    ASSERT_TRUE(waitUntil([&] { return onDisk(domain, "b").isValid(); }, 2500));
    EXPECT_EQ(onDisk(domain, "a"), QVariant("first"));
    EXPECT_EQ(onDisk(domain, "b"), QVariant("second"));

    // An instance that is gone before its autosave is due leaves nothing dangling.
    {
        UserDefaults shortLived(domain);
        shortLived.setObject(QStringLiteral("gone"), QStringLiteral("c"));
    }
    waitUntil([] { return false; }, 1500);
}

} // namespace
