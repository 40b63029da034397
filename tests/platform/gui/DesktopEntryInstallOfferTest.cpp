/*
 * Tests an offer that installs a desktop menu entry and URL scheme handler for a program. The
 * offer asks through a replaceable asker, remembers a lasting refusal in user defaults, refreshes
 * the folder's MIME cache so GLib desktops find the handler, and rewrites without asking only
 * entries this program wrote itself. The fixture gives each test a fresh executable and no entry
 * at the entry path. Each `offer()` builds a new object over the same defaults and the same
 * "dontAsk" key, so an answer stored by one offer is seen by the next.
 */
#include "platform/gui/DesktopEntryInstallOffer.h"

#include "platform/apps/ApplicationLauncher.h"
#include "platform/apps/DesktopEntry.h"
#include "platform/base/Log.h"
#include "platform/settings/Preferences.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

class DesktopEntryInstallOfferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Preferences::resetCache();
        // The folder name holds a space, single quotes and a dollar sign, so the Exec line written
        // for the program must quote them for the path to come back whole.
        program = makeTempDir(QStringLiteral("odd 'dir' $x")) + "/Tallywick.app/Contents/MacOS/Tallywick";
        writeFile(program, "#!/bin/sh\n");
        // Adds the owner's execute bit so the shell script counts as a runnable program.
        QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner);
        // Entries live in a folder shared between tests, so one left by an earlier test would make
        // `isInstalled()` true from the start.
        QFile::remove(offer().entryPath());
    }
    DesktopEntryInstallOffer offer()
    {
        // The arguments are the identifier, the shown name, the program and its URL schemes, then
        // the defaults and the key under which a "Never" answer is kept.
        return DesktopEntryInstallOffer({"com.obrenvale.Tallywick", "Tallywick", program, {"ovtw"}}, defaults, "dontAsk");
    }

    UserDefaults defaults{QStringLiteral("com.obrenvale.Tallywick.offer-test")};
    QString program;
};

TEST_F(DesktopEntryInstallOfferTest, InstallsTheMenuEntryAndSchemeHandler)
{
    int asked = 0;
    DesktopEntryInstallOffer o = offer();
    // The asker counts its calls, so the test sees how often the user would have been asked.
    o.setAsker([&] { ++asked; return DesktopEntryInstallOffer::Answer::Install; });
    EXPECT_TRUE(o.offer());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(o.isInstalled());
    const auto entry = DesktopEntry::load(o.entryPath());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mimeTypes, QStringList{"x-scheme-handler/ovtw"});
    // Traces the quoting through: the odd path comes back as a single first argument, with the URL
    // as the second.
    EXPECT_EQ(entry->commandLinesForURLs({QUrl("ovtw://about")}).value(0), (QStringList{program, "ovtw://about"}));
    // The launcher's lookup of the scheme finds exactly one application, the one just installed.
    EXPECT_EQ(ApplicationLauncher::applicationURLsForURL(QUrl("ovtw://about")).size(), 1);
    // In place: nobody is asked again.
    EXPECT_TRUE(o.offer());
    EXPECT_EQ(asked, 1);
}

// What a GLib desktop's lookup of the "ovtw" handler says (gio from libglib2.0-bin).
QString gioMime()
{
    QProcess gio;
    gio.start(QStringLiteral("gio"), {"mime", "x-scheme-handler/ovtw"});
    // After ten seconds the reason is returned as text, so the expectations below fail and print
    // it.
    if (!gio.waitForFinished(10000))
        return QStringLiteral("gio did not run: ") + gio.errorString();
    // Both streams are joined, so the expectations find gio's words whichever stream it writes to.
    return QString::fromUtf8(gio.readAllStandardOutput() + gio.readAllStandardError());
}

// GLib desktops find a scheme handler only through the folder's MIME cache: the install
// refreshes it, and leaves a default the user chose for another program as it was.
TEST_F(DesktopEntryInstallOfferTest, GLibFindsTheSchemeHandlerOnceInstalled)
{
    if (QStandardPaths::findExecutable("gio").isEmpty() || QStandardPaths::findExecutable("update-desktop-database").isEmpty())
        GTEST_SKIP() << "needs gio (libglib2.0-bin) and update-desktop-database (desktop-file-utils)";
    const QString folder = QFileInfo(offer().entryPath()).absolutePath();
    // mimeapps.list under XDG_CONFIG_HOME holds the user's chosen default handlers.
    const QString mimeapps = qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list";
    const QByteArray path = qgetenv("PATH");
    const struct {
        const char* what;
        bool userChoseOther;  // mimeapps.list names another handler
        bool toolOnPath;
        QString defaultApp;   // what gio names as the default afterwards (empty: none)
    } cases[] = {
        {"fresh", false, true, "com.obrenvale.Tallywick.desktop"},
        {"the user's default stays", true, true, "other.desktop"},
        {"no update-desktop-database", false, false, {}},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty applications folder and no mimeapps.list.
        QDir(folder).removeRecursively();
        QFile::remove(mimeapps);
        QByteArray chosen;
        if (c.userChoseOther) {
            // A second entry claims the same scheme, and mimeapps.list names it the default.
            writeFile(folder + "/other.desktop", "[Desktop Entry]\nType=Application\nName=Other\nExec=true %u\n"
                                                 "MimeType=x-scheme-handler/ovtw;\n");
            chosen = "[Default Applications]\nx-scheme-handler/ovtw=other.desktop\n";
            writeFile(mimeapps, chosen);
        }
        auto log = std::make_shared<RecordingLogger>();
        Log::addLogger(log);
        // With PATH pointing nowhere, update-desktop-database cannot be found. PATH is restored
        // right after the offer, so gio can still run.
        qputenv("PATH", c.toolOnPath ? path : QByteArray("/nonexistent"));
        DesktopEntryInstallOffer o = offer();
        o.setAsker([] { return DesktopEntryInstallOffer::Answer::Install; });
        const bool installed = o.offer();
        qputenv("PATH", path);
        // Flushed before the logger is removed, so every message of the install reaches the
        // recording logger.
        Log::flush();
        Log::removeLogger(log);
        EXPECT_TRUE(installed) << c.what;
        const QString said = gioMime();
        // Without the tool the cache stays stale: the install still succeeds, gio finds no
        // default, and the failure is logged.
        if (c.defaultApp.isEmpty()) {
            EXPECT_TRUE(said.contains("No default applications")) << c.what << ": " << said.toStdString();
            EXPECT_TRUE(log->contains("could not be refreshed")) << c.what;
        } else {
            EXPECT_TRUE(said.contains(QString::fromUtf8("Default application for “x-scheme-handler/ovtw”: ") + c.defaultApp + "\n"))
                << c.what << ": " << said.toStdString();
            // This program is listed among the handlers even when the user's default stays another
            // program.
            EXPECT_TRUE(said.contains("\tcom.obrenvale.Tallywick.desktop\n")) << c.what << ": " << said.toStdString();
        }
        // The user's file reads as the case wrote it, so installing never writes over a chosen
        // default.
        EXPECT_EQ(readFile(mimeapps), chosen) << c.what;
    }
}

// An entry the user added before the program had its icon, or with an older icon, is
// brought up to date without a question; the icon goes where the icon theme looks.
TEST_F(DesktopEntryInstallOfferTest, AnEntryOfThisProgramGetsItsCurrentIconWithoutAsking)
{
    // This offer has no icon path, so it leaves an entry written before the program had an icon.
    ASSERT_TRUE(offer().install());
    const QString shipped = makeTempDir("icon") + "/Program.svg";
    int asked = 0;
    // The second icon differs from the first, standing for an icon changed since the last install.
    for (const QByteArray& icon : {QByteArray("<svg xmlns='http://www.w3.org/2000/svg'/>"),
                                   QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='2'/>")}) {
        ASSERT_TRUE(writeFile(shipped, icon));
        // The fifth field is the icon shipped with the program.
        DesktopEntryInstallOffer o({"com.obrenvale.Tallywick", "Tallywick", program, {"ovtw"}, shipped}, defaults, "dontAsk");
        o.setAsker([&] { ++asked; return DesktopEntryInstallOffer::Answer::NotNow; });
        // An entry without the current icon does not count as installed.
        EXPECT_FALSE(o.isInstalled());
        EXPECT_TRUE(o.offer());
        EXPECT_TRUE(o.isInstalled());
        // The icon is copied under the identifier's name into the hicolor scalable apps folder,
        // and the entry names it by identifier alone.
        EXPECT_EQ(o.iconPath(), qEnvironmentVariable("XDG_DATA_HOME") + "/icons/hicolor/scalable/apps/com.obrenvale.Tallywick.svg");
        EXPECT_EQ(readFile(o.iconPath()), icon);
        EXPECT_EQ(DesktopEntry::load(o.entryPath())->icon, QStringLiteral("com.obrenvale.Tallywick"));
    }
    EXPECT_EQ(asked, 0);
}

// Only an entry exactly as a version of this program wrote it is brought up to date unasked;
// one its user made or edited stays byte for byte, and that its icon differs is said once.
TEST_F(DesktopEntryInstallOfferTest, OnlyAnEntryAsThisProgramWroteItIsRewrittenUnasked)
{
    const QString shipped = makeTempDir("icon") + "/Program.svg";
    ASSERT_TRUE(writeFile(shipped, "<svg xmlns='http://www.w3.org/2000/svg'/>"));
    const QString linked = makeTempDir("link") + "/program";
    // The link points at the program's folder, so `linked + "/Tallywick"` reaches the same program
    // by another path.
    ASSERT_TRUE(QFile::link(QFileInfo(program).absolutePath(), linked));
    // Builds an Exec value as the program writes one: the escaped command line followed by the URL
    // placeholder %u.
    const auto execFor = [](const QString& executable) {
        return DesktopEntry::escapeValue(DesktopEntry::execValueForArguments({executable})).toUtf8() + " %u";
    };
    const QByteArray older = "[Desktop Entry]\nType=Application\nName=Tallywick\nExec=" + execFor(program)
        + "\nTerminal=false\nCategories=Graphics;Utility;\nMimeType=x-scheme-handler/ovtw;\n";
    const struct {
        const char* what;
        QByteArray text;
        bool rewritten;
    } cases[] = {
        {"the first version's entry", older, true},
        {"an entry from before the icon, through a linked folder, keys reordered",
         "[Desktop Entry]\nName=Tallywick\nType=Application\nTerminal=false\nExec=" + execFor(linked + "/Tallywick")
             + "\nMimeType=x-scheme-handler/ovtw;\nCategories=Graphics;\n",
         true},
        {"a copy of the bundle's entry from before the icon",
         "[Desktop Entry]\nType=Application\nName=Tallywick\nComment=Rename, convert and file your screenshots\nExec="
             + execFor(program) + "\nTerminal=false\nCategories=Graphics;\nMimeType=x-scheme-handler/ovtw;\n",
         true},
        {"the user's own entry",
         "[Desktop Entry]\nType=Application\nName=My Screenshot Namer\nComment=Names my screenshots\nExec=" + execFor(program)
             + "\nTerminal=false\nCategories=Graphics;Utility;\nIcon=my-own-icon\nMimeType=x-scheme-handler/ovtw;\n"
               "X-My-Key=keep me\n",
         false},
        {"an older entry with a key of the user's", older + "X-My-Key=keep me\n", false},
        {"an older entry with a comment of the user's", "# mine\n" + older, false},
        {"an older entry with a translated name", older + "Name[de]=Tallywick\n", false},
    };
    for (const auto& c : cases) {
        // Overwrites whatever entry the previous case left.
        ASSERT_TRUE(writeFile(offer().entryPath(), c.text));
        auto log = std::make_shared<RecordingLogger>();
        Log::addLogger(log);
        int asked = 0;
        DesktopEntryInstallOffer o({"com.obrenvale.Tallywick", "Tallywick", program, {"ovtw"}, shipped}, defaults, "dontAsk");
        o.setAsker([&] { ++asked; return DesktopEntryInstallOffer::Answer::Install; });
        // Offered twice so the test can check that a kept entry's differing icon is logged once,
        // not once per offer.
        EXPECT_TRUE(o.offer()) << c.what;
        EXPECT_TRUE(o.offer()) << c.what;
        Log::flush();
        Log::removeLogger(log);
        EXPECT_EQ(asked, 0) << c.what;
        // A rewritten entry becomes installed, while a kept one still lacks the current icon and
        // stays not installed.
        EXPECT_EQ(o.isInstalled(), c.rewritten) << c.what;
        if (!c.rewritten) {
            EXPECT_EQ(readFile(o.entryPath()).toStdString(), c.text.toStdString()) << c.what;
        }
        EXPECT_EQ(log->texts().filter("is kept; its icon").size(), c.rewritten ? 0 : 1) << c.what;
    }
}

TEST_F(DesktopEntryInstallOfferTest, DeclinedForGoodIsNotAskedAgain)
{
    int asked = 0;
    DesktopEntryInstallOffer o = offer();
    o.setAsker([&] { ++asked; return DesktopEntryInstallOffer::Answer::NotNow; });
    // "Not now" installs nothing and leaves the question open, so the second offer asks again.
    EXPECT_FALSE(o.offer());
    EXPECT_FALSE(o.offer());
    EXPECT_EQ(asked, 2);
    o.setAsker([&] { ++asked; return DesktopEntryInstallOffer::Answer::Never; });
    // "Never" is stored under the key, and the next offer returns false without calling the asker,
    // so the count stays at three.
    EXPECT_FALSE(o.offer());
    EXPECT_TRUE(defaults.boolForKey("dontAsk"));
    EXPECT_FALSE(o.offer());
    EXPECT_EQ(asked, 3);
    // No answer in this test led to an entry being written.
    EXPECT_FALSE(QFile::exists(o.entryPath()));
}

} // namespace
