// The desktop entries the programs ship and write, as the desktop's own validator reads them.
#include "app/AppDelegate.h"

#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Bundle.h"
#include "platform/apps/DesktopEntry.h"
#include "platform/base/XdgBaseDirectories.h"
#include "platform/gui/ApplicationIcon.h"
#include "platform/gui/DesktopEntryInstallOffer.h"
#include "platform/settings/Preferences.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QProcess>
#include <QStandardPaths>
#include <functional>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// Everything desktop-file-validate says: errors, warnings and hints alike (it exits 0 on hints).
QString validate(const QString& path)
{
    // The 10-second wait keeps a hung validator from stalling the test; on a timeout, or if the
    // program never starts, the returned message is not empty, so the check against "" fails.
    QProcess validator;
    validator.start(QStringLiteral("desktop-file-validate"), {path});
    if (!validator.waitForFinished(10000))
        return QStringLiteral("desktop-file-validate did not run: ") + validator.errorString();
    // Both streams are joined and trimmed, so a remark on either stream gives a non-empty result
    // and a clean run gives exactly "".
    const QString said = QString::fromUtf8(validator.readAllStandardOutput() + validator.readAllStandardError()).trimmed();
    // A nonzero exit is prefixed with its code, so an error that prints nothing still gives a
    // non-empty result.
    return validator.exitCode() == 0 ? said : QStringLiteral("exit %1: ").arg(validator.exitCode()) + said;
}

TEST(DesktopEntriesTest, PassTheDesktopValidatorWithoutRemarks)
{
    // Without the validator the test skips rather than failing.
    if (QStandardPaths::findExecutable("desktop-file-validate").isEmpty())
        GTEST_SKIP() << "needs desktop-file-validate (desktop-file-utils)";
    // Points the main bundle at the test bundle and clears cached preferences before the defaults
    // object and the cases below read them.
    Bundle::setMainBundlePath(bundlePath());
    Preferences::resetCache();
    UserDefaults defaults(TallywickBundleIdentifier);
    // Each case builds its entry only when the loop calls it, so the files are written in the
    // order listed.
    const struct {
        const char* what;
        std::function<QString()> entry; // writes the entry where needed and returns its path
        QString icon;                   // the icon it names
    } cases[] = {
        {"the bundle's entry (from the Resources template)",
         [] { return bundlePath() + "/Contents/Resources/com.obrenvale.Tallywick.desktop"; }, TallywickBundleIdentifier},
        {"the entry the applications-menu offer installs",
         [&] {
             // The offer gets the identifier, display name, executable, the "ovtw" entry and the
             // bundle icon path; install() writes the file whose path entryPath() returns.
             DesktopEntryInstallOffer offer({TallywickBundleIdentifier, "Tallywick", Bundle::mainBundle().executablePath(), {"ovtw"},
                                             ApplicationIcon::iconPath(Bundle::mainBundle())},
                                            defaults, "dontAsk");
             offer.install();
             return offer.entryPath();
         },
         TallywickBundleIdentifier},
        {"the agent's autostart entry",
         [&] {
             // Removing the autostart folder first means the existence check below can only pass
             // on a file this call writes.
             QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart").removeRecursively();
             AppDelegate(defaults).addAgentToLoginItems();
             // The path is spelled out here, so the file name is checked too; this case expects no
             // icon name, an empty QString.
             return qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/com.obrenvale.TallywickAgent.desktop";
         },
         QString()},
    };
    for (const auto& c : cases) {
        const QString path = c.entry();
        // ASSERT ends the test here, since every later check reads this file.
        ASSERT_TRUE(QFile::exists(path)) << c.what << ": " << path.toStdString();
        EXPECT_EQ(validate(path).toStdString(), "") << c.what;
        const std::optional<DesktopEntry> entry = DesktopEntry::load(path);
        ASSERT_TRUE(entry) << c.what;
        EXPECT_EQ(entry->icon, c.icon) << c.what;
    }
    // The name the entries give is found where the applications menu looks, in the icon theme.
    const QString installed = XdgBaseDirectories::dataHome() + "/icons/hicolor/scalable/apps/com.obrenvale.Tallywick.svg";
    // The installed icon must be byte for byte the bundle's icon.
    EXPECT_EQ(readFile(installed), readFile(ApplicationIcon::iconPath(Bundle::mainBundle())));
    // It must also load as an image that Qt can draw at 48 by 48.
    EXPECT_FALSE(QIcon(installed).pixmap(48, 48).isNull());
}

} // namespace
