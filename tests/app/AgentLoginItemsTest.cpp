/*
 * Checks how AgentLoginItems keeps XDG autostart desktop entries for the helper agent: it adds
 * this copy, makes sure one entry is present, removes agent entries, and logs entries whose
 * program is gone. Each test builds bundle folders, each with an Info.plist and a shell-script
 * executable, under a temporary root. It then writes entries into a private autostart folder, runs
 * one operation, and compares the remaining file names or the programs the entries start. Entries
 * are matched to bundles through their Exec program, and the bundle's identifier and version
 * decide which entries are cleared. The last test also launches the written entry through gio to
 * prove that it really starts the agent.
 */
#include "app/AgentLoginItems.h"

#include "platform/apps/DesktopEntry.h"
#include "platform/base/Log.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// A bundle folder with an Info.plist and a runnable program that records how it was started.
QString makeBundle(const QString& path, const QString& identifier, const QString& version, const QString& executable)
{
    // The plist is assembled by hand. The identifier and executable name are HTML-escaped so that
    // quotes or ampersands cannot break the XML; the version goes in unescaped.
    const QByteArray info = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                            "<key>CFBundleIdentifier</key><string>" + identifier.toHtmlEscaped().toUtf8() + "</string>"
                            "<key>CFBundleVersion</key><string>" + version.toUtf8() + "</string>"
                            "<key>CFBundleExecutable</key><string>" + executable.toHtmlEscaped().toUtf8() + "</string>"
                            "</dict></plist>";
    writeFile(path + "/Contents/Info.plist", info);
    const QString exe = path + "/Contents/MacOS/" + executable;
    // The script writes $0 and its arguments, one per line, to the file named by TW_STARTED_MARK,
    // so a test can see which program was started and how.
    writeFile(exe, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$TW_STARTED_MARK\"\n");
    // Without the owner's execute bit the launcher could not run the script.
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    return path;
}

// Builds the Exec value in two layers: Exec quoting of a one-argument command line, then the
// key-file value escape. This is the same pair AgentLoginItems is expected to undo when it reads
// the entry.
void writeEntry(const QString& folder, const QString& file, const QString& name, const QString& program)
{
    writeFile(folder + "/" + file, "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec="
                                       + DesktopEntry::escapeValue(DesktopEntry::execValueForArguments({program})).toUtf8() + "\n");
}

class AgentLoginItemsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = makeTempDir(QStringLiteral("login"));
        autostart = root + "/autostart";
        QDir().mkpath(autostart);
        // This copy carries version "120", matching the version passed in items(). The copy under
        // Other has the same identifier but version "100".
        agent = makeBundle(root + "/This/Tallywick.app/Contents/Helpers/TallywickAgent.app", "com.obrenvale.TallywickAgent",
                           "120", "TallywickAgent");
        otherAgent = makeBundle(root + "/Other/Tallywick.app/Contents/Helpers/TallywickAgent.app", "com.obrenvale.TallywickAgent",
                                "100", "TallywickAgent");
        Log::addLogger(log);
    }
    void TearDown() override { Log::removeLogger(log); }

    // Every instance works on the private autostart folder and claims version "120", so entries
    // are judged against that version.
    AgentLoginItems items(const QString& agentPath) const
    {
        return AgentLoginItems(LoginItems(autostart), QUrl::fromLocalFile(agentPath), QStringLiteral("120"));
    }
    QStringList entries() const { return QDir(autostart).entryList({"*.desktop"}, QDir::Files, QDir::Name); }
    // The first word of each entry's command line, in file-name order, is the program that entry
    // starts.
    QStringList programsOfEntries() const
    {
        QStringList out;
        for (const QString& e : entries())
            out << DesktopEntry::load(autostart + "/" + e)->commandLine().value(0);
        return out;
    }
    bool logged(const QString& text) const
    {
        // Log output may not be recorded yet, so it is flushed before searching.
        Log::flush();
        return log->contains(text);
    }

    QString root, autostart, agent, otherAgent;
    std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
};

TEST_F(AgentLoginItemsTest, AddClearsOldEntriesAndAppendsThisAgent)
{
    // Three copies of the main application, at versions 119, 120 and 121, around this agent's
    // version of 120.
    const QString older = makeBundle(root + "/Old/Tallywick.app", "com.obrenvale.Tallywick", "119", "Tallywick");
    const QString same = makeBundle(root + "/Same/Tallywick.app", "com.obrenvale.Tallywick", "120", "Tallywick");
    const QString newer = makeBundle(root + "/New/Tallywick.app", "com.obrenvale.Tallywick", "121", "Tallywick");
    writeEntry(autostart, "a-this.desktop", "TallywickAgent", agent + "/Contents/MacOS/TallywickAgent");
    writeEntry(autostart, "b-other.desktop", "TallywickAgent", otherAgent + "/Contents/MacOS/TallywickAgent");
    writeEntry(autostart, "c-older.desktop", "Tallywick", older + "/Contents/MacOS/Tallywick");
    writeEntry(autostart, "d-same.desktop", "Tallywick", same + "/Contents/MacOS/Tallywick");
    writeEntry(autostart, "e-newer.desktop", "Tallywick", newer + "/Contents/MacOS/Tallywick");
    writeEntry(autostart, "f-stale.desktop", "TallywickAgent", root + "/Gone/TallywickAgent");
    writeEntry(autostart, "g-stale-other.desktop", "Something", root + "/Gone/something");
    writeEntry(autostart, "h-editor.desktop", "Editor", "/bin/sh");

    items(agent).addAgentToLoginItems();

    // Traced by file: both agent copies and the 119 copy are cleared, while 120 and 121 stay.
    // f-stale, named like the agent, goes although its program is missing; g-stale-other is only
    // logged and kept; the unrelated editor entry stays. The new entry is named after the agent's
    // identifier.
    EXPECT_EQ(entries(), (QStringList{"com.obrenvale.TallywickAgent.desktop", "d-same.desktop", "e-newer.desktop",
                                      "g-stale-other.desktop", "h-editor.desktop"}));
    EXPECT_EQ(DesktopEntry::load(autostart + "/com.obrenvale.TallywickAgent.desktop")->commandLine(),
              QStringList{agent + "/Contents/MacOS/TallywickAgent"});
    EXPECT_TRUE(logged("Login item TallywickAgent could not be resolved.  Error: 2"));
    EXPECT_TRUE(logged("Login item Something could not be resolved.  Error: 2"));
}

TEST_F(AgentLoginItemsTest, EnsureFindsThisCopyAndReplacesAnother)
{
    writeEntry(autostart, "a.desktop", "TallywickAgent", otherAgent + "/Contents/MacOS/TallywickAgent");
    writeEntry(autostart, "b.desktop", "TallywickAgent", agent + "/Contents/MacOS/TallywickAgent");
    // Reached through "." and ".." segments, the same bundle still matches.
    items(agent + "/../TallywickAgent.app/./").ensureAgentIsInLoginItems();
    EXPECT_EQ(entries(), (QStringList{"a.desktop", "b.desktop"}));
    EXPECT_FALSE(logged("Agent wasn't found in login items so we'll add it."));

    // With only the other copy's entry left, ensure must add this one. The add clears the other
    // copy, so a single entry remains.
    QFile::remove(autostart + "/b.desktop");
    items(agent).ensureAgentIsInLoginItems();
    EXPECT_TRUE(logged("Agent wasn't found in login items so we'll add it."));
    EXPECT_EQ(programsOfEntries(), QStringList{agent + "/Contents/MacOS/TallywickAgent"});
}

TEST_F(AgentLoginItemsTest, RemoveTakesEveryAgentEntryAndLeavesStaleOnes)
{
    writeEntry(autostart, "a.desktop", "TallywickAgent", agent + "/Contents/MacOS/TallywickAgent");
    writeEntry(autostart, "b.desktop", "TallywickAgent", otherAgent + "/Contents/MacOS/TallywickAgent");
    writeEntry(autostart, "c.desktop", "TallywickAgent", root + "/Gone/TallywickAgent");
    writeEntry(autostart, "d.desktop", "Editor", "/bin/sh");
    items(agent).removeAgentFromLoginItems();
    // Both agents go: one left behind would still start an agent at login.
    EXPECT_EQ(entries(), (QStringList{"c.desktop", "d.desktop"}));
    EXPECT_TRUE(logged("Login item TallywickAgent could not be resolved.  Error: 2"));
}

TEST_F(AgentLoginItemsTest, MissingAgentBundleIsLoggedAndAddsNothing)
{
    // The bundle does not exist, so no entry is written and the failure is logged instead.
    items(root + "/Nowhere/TallywickAgent.app").addAgentToLoginItems();
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_TRUE(logged("could not be added to the login item list for an unknown reason."));
}

// The entry starts this agent however odd its path, by the platform's own split and by the
// desktop's launcher.
TEST_F(AgentLoginItemsTest, ExecLinesRoundTripOddPaths)
{
    // Each name puts characters into the bundle's path that Exec quoting, the key-file escape, the
    // shell or field codes would otherwise change.
    const QString names[] = {
        QStringLiteral("With Spaces"), QStringLiteral("Quote\"d 'and' single"), QStringLiteral("100% $HOME `id`"),
        QStringLiteral("back\\slash;semi&amp|pipe"), QStringLiteral("%f %u"), QStringLiteral("tab\there"),
    };
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    for (const QString& name : names) {
        // A fresh folder per name keeps one name's bundle from turning up in another run.
        const QString folder = makeTempDir(QStringLiteral("odd")) + "/" + name;
        const QString oddAgent = makeBundle(folder + "/Tallywick.app/Contents/Helpers/TallywickAgent.app",
                                            "com.obrenvale.TallywickAgent", "120", "TallywickAgent");
        // The autostart folder is emptied so each name starts with no entries.
        for (const QString& e : entries())
            QFile::remove(autostart + "/" + e);
        items(oddAgent).addAgentToLoginItems();
        const QString program = oddAgent + "/Contents/MacOS/TallywickAgent";
        ASSERT_EQ(programsOfEntries(), QStringList{program}) << name.toStdString();
        // Ensure, run right after add, must recognise the entry just written instead of adding a
        // second one.
        items(oddAgent).ensureAgentIsInLoginItems();
        EXPECT_EQ(entries().size(), 1) << name.toStdString();

        // GLib looks the program up before it expands "%%", so it refuses a program path that
        // holds "%"; such entries are checked by the platform's split alone.
        if (gio.isEmpty() || name.contains(QLatin1Char('%')))
            continue;
        // The mark file is removed before each launch, so an empty or missing file means the agent
        // did not start.
        const QString mark = root + "/started";
        QFile::remove(mark);
        QProcess launch;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TW_STARTED_MARK", mark);
        launch.setProcessEnvironment(env);
        launch.start(gio, {"launch", autostart + "/" + entries().first()});
        // gio can return before the started script writes, so the test then waits for the mark
        // file to fill.
        ASSERT_TRUE(launch.waitForFinished(10000));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(mark).size() > 0; }, 5000)) << name.toStdString();
        // The agent's $0 must be exactly the bundle's executable path, with no arguments after it.
        EXPECT_EQ(QString::fromUtf8(readFile(mark)), program + "\n") << name.toStdString();
    }
    // The skip comes after the loop, so the add and ensure checks for every name have still run.
    if (gio.isEmpty())
        GTEST_SKIP() << "gio is not installed: entries were checked by the platform's own split only";
}

} // namespace
