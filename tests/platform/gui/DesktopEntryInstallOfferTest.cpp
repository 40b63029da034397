#include "platform/gui/DesktopEntryInstallOffer.h"

#include "platform/apps/ApplicationLauncher.h"
#include "platform/apps/DesktopEntry.h"
#include "platform/settings/Preferences.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

class DesktopEntryInstallOfferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Preferences::resetCache();
        program = makeTempDir(QStringLiteral("odd 'dir' $x")) + "/Tallywick.app/Contents/MacOS/Tallywick";
        writeFile(program, "#!/bin/sh\n");
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
        QFile::remove(offer().entryPath());
    }
    DesktopEntryInstallOffer offer()
    {
        return DesktopEntryInstallOffer({"com.obrenvale.Tallywick", "Tallywick", program, {"ovtw"}}, defaults, "dontAsk");
    }

    UserDefaults defaults{QStringLiteral("com.obrenvale.Tallywick.offer-test")};
    QString program;
};

TEST_F(DesktopEntryInstallOfferTest, InstallsTheMenuEntryAndSchemeHandler)
{
    int asked = 0;
    DesktopEntryInstallOffer o = offer();
    o.setAsker([&] { ++asked; return DesktopEntryInstallOffer::Answer::Install; });
    EXPECT_TRUE(o.offer());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(o.isInstalled());
    const auto entry = DesktopEntry::load(o.entryPath());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mimeTypes, QStringList{"x-scheme-handler/ovtw"});
    EXPECT_EQ(entry->commandLinesForURLs({QUrl("ovtw://about")}).value(0), (QStringList{program, "ovtw://about"}));
    EXPECT_EQ(ApplicationLauncher::applicationURLsForURL(QUrl("ovtw://about")).size(), 1);
    // In place: nobody is asked again.
    EXPECT_TRUE(o.offer());
    EXPECT_EQ(asked, 1);
}

TEST_F(DesktopEntryInstallOfferTest, DeclinedForGoodIsNotAskedAgain)
{
    int asked = 0;
    DesktopEntryInstallOffer o = offer();
    o.setAsker([&] { ++asked; return DesktopEntryInstallOffer::Answer::NotNow; });
    EXPECT_FALSE(o.offer());
    EXPECT_FALSE(o.offer());
    EXPECT_EQ(asked, 2);
    o.setAsker([&] { ++asked; return DesktopEntryInstallOffer::Answer::Never; });
    EXPECT_FALSE(o.offer());
    EXPECT_TRUE(defaults.boolForKey("dontAsk"));
    EXPECT_FALSE(o.offer());
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(QFile::exists(o.entryPath()));
}

} // namespace
