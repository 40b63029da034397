#include "platform/base/PropertyList.h"
#include "platform/settings/Preferences.h"
#include "platform/settings/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Reads see another process's writes at once, so an observer must still hear of them at
// the next synchronize, once, and hear this process's own changes as they are made.
TEST(UserDefaultsObservers, HearWhatChangedSinceTheyLastHeard)
{
    Preferences::resetCache();
    const QString domain = QStringLiteral("com.example.observed");
    UserDefaults defaults(domain);
    QStringList heard;
    const auto id = defaults.addObserver("k", [&](const QString& key, const QVariant& oldValue, const QVariant& newValue) {
        heard << key + ": " + oldValue.toString() + " -> " + newValue.toString();
    });

    defaults.setObject(QStringLiteral("mine"), "k");
    EXPECT_EQ(heard, QStringList{"k:  -> mine"});
    ASSERT_TRUE(defaults.synchronize());

    // Another process writes the key; a read sees it before anyone synchronizes.
    const QString path = Preferences::domainPath(domain);
    ASSERT_TRUE(tw::test::writeFile(path + ".new", PropertyList::toXml(QVariantMap{{"k", QStringLiteral("theirs")}})));
    ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_EQ(defaults.stringForKey("k"), QStringLiteral("theirs"));
    defaults.synchronize();
    defaults.synchronize();
    EXPECT_EQ(heard, (QStringList{"k:  -> mine", "k: mine -> theirs"}));
    defaults.removeObserver(id);
}

} // namespace
