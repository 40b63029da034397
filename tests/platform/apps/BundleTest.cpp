/*
 * Covers bundle lookup on disk. Each test builds a small main bundle and makes it the main bundle.
 * Lookup by identifier must find the main bundle and bundles nested inside it. The core services
 * folder follows an explicit setting first, then an environment variable, then its place inside
 * the main bundle. A final test reads the tool bundle shipped in the source tree and checks its
 * identifier and that each of its localizations has every required string.
 */
#include "platform/apps/Bundle.h"
#include "platform/base/PropertyList.h"
#include "platform/i18n/StringsFile.h"
#include "platform/system/SystemPaths.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Writes the least a bundle needs here: an Info.plist with the identifier and "en" as development
// region, and an English strings table mapping Hello to Hi.
QString makeBundle(const QString& path, const QString& identifier)
{
    tw::test::writeFile(path + "/Contents/Info.plist",
                        PropertyList::toXml(QVariantMap{{"CFBundleIdentifier", identifier}, {"CFBundleDevelopmentRegion", "en"}}));
    tw::test::writeFile(path + "/Contents/Resources/en.lproj/Localizable.strings", "\"Hello\" = \"Hi\";");
    return path;
}

class BundleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        main = makeBundle(tw::test::makeTempDir("main") + "/Main.app", "com.example.main");
        Bundle::setMainBundlePath(main);
    }
    void TearDown() override
    {
        // Puts back the main bundle captured when the fixture was constructed.
        Bundle::setMainBundlePath(previous);
        SystemPaths::setCoreServicesFolder(QString());
        // Both overrides are cleared, so later tests see the default folder.
        qunsetenv("TALLYWICK_CORESERVICES_DIR");
    }
    // Initialised when the fixture is constructed, before SetUp replaces the main bundle, so it
    // holds the earlier path.
    QString previous = Bundle::mainBundle().bundlePath();
    QString main;
};

TEST_F(BundleTest, BundlesAreFoundByIdentifierInsideTheMainBundle)
{
    makeBundle(main + "/Contents/Helpers/Helper.app", "com.example.helper");
    makeBundle(main + "/Contents/Resources/CoreServices/tool.app", "com.example.tool");
    struct Case {
        const char* identifier;
        QString path;
    };
    // Matching is exact: a different letter case finds nothing, and so does an empty identifier.
    const Case cases[] = {
        {"com.example.main", main},
        {"com.example.helper", main + "/Contents/Helpers/Helper.app"},
        {"com.example.tool", main + "/Contents/Resources/CoreServices/tool.app"},
        {"com.example.TOOL", QString()},
        {"", QString()},
    };
    for (const Case& c : cases) {
        const auto bundle = Bundle::bundleWithIdentifier(QString::fromUtf8(c.identifier));
        EXPECT_EQ(bundle ? bundle->bundlePath() : QString(), c.path) << c.identifier;
    }
    const auto tool = Bundle::bundleWithIdentifier("com.example.tool");
    ASSERT_TRUE(tool);
    // A bundle found by lookup reads its own strings table.
    EXPECT_EQ(tool->localizedStringForKey("Hello"), QStringLiteral("Hi"));
}

TEST_F(BundleTest, TheCoreServicesFolderIsSettable)
{
    // With no override, the folder is Contents/Resources/CoreServices inside the main bundle SetUp
    // made.
    EXPECT_EQ(SystemPaths::coreServicesFolder(), main + "/Contents/Resources/CoreServices");
    qputenv("TALLYWICK_CORESERVICES_DIR", "/from/environment");
    EXPECT_EQ(SystemPaths::coreServicesFolder(), QStringLiteral("/from/environment"));
    // An explicit setting wins over the environment, and a leading ~ becomes the home folder;
    // clearing it falls back to the environment again.
    SystemPaths::setCoreServicesFolder("~/fixtures");
    EXPECT_EQ(SystemPaths::coreServicesFolder(), QDir::homePath() + "/fixtures");
    SystemPaths::setCoreServicesFolder(QString());
    EXPECT_EQ(SystemPaths::coreServicesFolder(), QStringLiteral("/from/environment"));
}

TEST(ShippedToolBundle, TheStandInHasItsIdentifierAndEveryTableIsComplete)
{
    // TW_TEST_SOURCE_DIR locates the test sources, so this reads the bundle as it is kept in the
    // source tree.
    const auto bundle = Bundle::bundleWithPath(QStringLiteral(TW_TEST_SOURCE_DIR "/../Resources/CoreServices/screencaptureui.app"));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), QStringLiteral("com.apple.screencaptureui"));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleDevelopmentRegion").toString(), QStringLiteral("en"));
    const QStringList localizations = bundle->localizations();
    for (const char* l : {"en", "de", "fr", "es", "ja"})
        EXPECT_TRUE(localizations.contains(QString::fromUtf8(l))) << l;
    // Every localization the bundle lists, not only the five required, must parse without error
    // and hold all six keys, including the format strings.
    for (const QString& l : localizations) {
        Error error;
        const auto table = StringsFile::read(bundle->pathForResource("Localizable", "strings", {}, l), &error);
        EXPECT_FALSE(error) << l.toStdString();
        for (const char* key : {"Screen Shot", "Touch Bar Shot", "%@ %@ at %@", "%@ (%@)", "%@ %@", "%@ %@(%@)"})
            EXPECT_TRUE(table.contains(QString::fromUtf8(key))) << l.toStdString() << ": " << key;
    }
}

} // namespace
