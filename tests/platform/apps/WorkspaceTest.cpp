/*
 * Tests how Workspace and DesktopEntry use desktop data. Files are opened through desktop entries
 * whose Exec line runs a script that records its arguments. Identifiers are resolved over the user
 * and system application folders, and Exec lines are split. Opening with no identifier goes
 * through an xdg-open script put first on PATH. hasHandlerForURL decides from mimeapps lists,
 * caches, BROWSER and browsers on PATH whether anything opens an address. Running programs are
 * found by bus name or executable name. The folders come from the XDG_DATA_HOME, XDG_DATA_DIRS and
 * XDG_CONFIG_HOME variables.
 */
#include "platform/bus/BusName.h"
#include "platform/apps/DesktopEntry.h"
#include "platform/apps/Workspace.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

using tw::test::makeTempDir;
using tw::test::readFile;
using tw::test::waitUntil;
using tw::test::writeFile;

namespace {

// A program that writes each of its arguments, NUL-terminated, into the file named first.
QString recorderScript()
{
    // Built once per test process and reused. The script writes to a .part file and then renames
    // it, so the record file appears only when complete, and waiting for it to exist is enough.
    static const QString path = [] {
        const QString p = makeTempDir("bin") + "/record-args";
        writeFile(p, "#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.part\"\nmv \"$out.part\" \"$out\"\n");
        QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return p;
    }();
    return path;
}

QStringList recordedArguments(const QString& file)
{
    // The marker argument makes a launch that never happened within 5 seconds show up plainly as a
    // mismatch.
    if (!waitUntil([&] { return QFile::exists(file); }, 5000))
        return {QStringLiteral("<no launch>")};
    QByteArray bytes = readFile(file);
    // Each argument ends in a NUL, so "a\0b\0" becomes "a\0b" and splits into a and b.
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    QStringList args;
    // An empty file means no arguments. A file holding just "\0" is empty after the chop but has
    // size 1, so it yields one empty argument.
    if (!bytes.isEmpty() || QFileInfo(file).size() > 0)
        for (const QByteArray& a : bytes.split('\0'))
            args << QString::fromUtf8(a);
    return args;
}

QString applicationsFolder()
{
    // The user's applications folder.
    return qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
}

QString systemApplicationsFolder()
{
    // The first folder of XDG_DATA_DIRS stands for the system applications folder.
    return qEnvironmentVariable("XDG_DATA_DIRS").split(':').first() + "/applications";
}

void writeEntry(const QString& path, const QString& body)
{
    ASSERT_TRUE(writeFile(path, ("[Desktop Entry]\nType=Application\n" + body).toUtf8()));
}

// A file name that a shell would split, expand and chain.
QString awkwardFile(const QString& dir)
{
    // The name mixes blanks, both quote kinds, $HOME, a semicolon, backticks, a backslash and a
    // percent sign; any pass through a shell or a second expansion would change it or split it
    // into several arguments.
    const QString path = dir + "/Screen Shot \"one\" $HOME; echo `x` 'it's' \\ 100%.png";
    writeFile(path, "pixels");
    return path;
}

// One Exec line and the arguments the recorder must receive, with placeholders filled in by the
// test.
struct ExecCase {
    const char* name;
    const char* exec;          // OUT stands for the record file, RECORD for the script
    QStringList expected;      // FILE, URL, DESKTOP stand for the file, its URL, the entry's path
};

class OpenWith : public ::testing::TestWithParam<ExecCase> {};

TEST_P(OpenWith, ExecLineBecomesArgumentsWithTheFileAsOneArgument)
{
    // Each case installs its own entry, org.example.<name>, in the user folder, opens the awkward
    // file through it, and compares what the recorder got.
    const ExecCase c = GetParam();
    const QString dir = makeTempDir();
    const QString out = dir + "/args";
    const QString file = awkwardFile(dir);
    const QString id = QStringLiteral("org.example.%1").arg(c.name);
    const QString entryPath = applicationsFolder() + "/" + id + ".desktop";
    QString exec = QString::fromUtf8(c.exec);
    exec.replace("RECORD", recorderScript()).replace("OUT", out);
    writeEntry(entryPath, "Name=Example Viewer\nIcon=example-icon\nExec=" + exec + "\n");

    Error error;
    ASSERT_TRUE(Workspace::sharedWorkspace().openURLs({QUrl::fromLocalFile(file)}, id, &error)) << qPrintable(error.description());
    QStringList expected;
    for (const QString& e : c.expected)
        expected << QString(e).replace("FILE", file).replace("URL", QString::fromUtf8(QUrl::fromLocalFile(file).toEncoded())).replace("DESKTOP", entryPath);
    EXPECT_EQ(recordedArguments(out), expected);
}

// Covers a quoted program path, %U and %u giving the encoded URL, quoting and backslash escapes
// inside quotes, and %i giving --icon plus the Icon value. %c gives the Name, %k the entry's path,
// %% a single %, and %d %D %n %N %v %m expand to nothing. A code inside an argument expands in
// place. With no field code the file is appended. The test name is each case's name.
INSTANTIATE_TEST_SUITE_P(
    DesktopEntryRules, OpenWith,
    ::testing::Values(
        ExecCase{"plain", "RECORD OUT %f", {"FILE"}},
        ExecCase{"list", "\"RECORD\" OUT --new-window %F", {"--new-window", "FILE"}},
        ExecCase{"url", "RECORD OUT %U", {"URL"}},
        ExecCase{"quoting", "RECORD OUT \"two words\" \"say \\\\\"hi\\\\\"\" \"\\\\$HOME\" %u", {"two words", "say \"hi\"", "$HOME", "URL"}},
        ExecCase{"codes", "RECORD OUT %i %c %k %d %D %n %N %v %m --percent=100%% %f", {"--icon", "example-icon", "Example Viewer", "DESKTOP", "--percent=100%", "FILE"}},
        ExecCase{"inline", "RECORD OUT --open=%f", {"--open=FILE"}},
        ExecCase{"nocode", "RECORD OUT --flag", {"--flag", "FILE"}},
        // \s is a space of the value; unquoted it separates arguments like any other.
        ExecCase{"escapes", "RECORD OUT a\\sb \"c\\sd\" %f", {"a", "b", "c d", "FILE"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file in a subfolder is known by the folder and name joined with a dash, with or without
// ".desktop". A user entry overrides the system one, and a Hidden user entry hides it. A Link
// entry, one whose TryExec program is missing, an unknown id and a path-like id all give an empty
// path.
TEST(Workspace, IdentifiersFollowTheDesktopFileIdRules)
{
    writeEntry(applicationsFolder() + "/vendor/tool.desktop", "Exec=true\n");
    writeEntry(systemApplicationsFolder() + "/org.example.Both.desktop", "Exec=system\n");
    writeEntry(applicationsFolder() + "/org.example.Both.desktop", "Exec=user\n");
    writeEntry(systemApplicationsFolder() + "/org.example.Hidden.desktop", "Exec=true\n");
    writeEntry(applicationsFolder() + "/org.example.Hidden.desktop", "Exec=true\nHidden=true\n");
    writeEntry(applicationsFolder() + "/org.example.Link.desktop", "Exec=true\n");
    // Replaces the entry just written, so it is of Type=Link rather than Application.
    ASSERT_TRUE(writeFile(applicationsFolder() + "/org.example.Link.desktop",
                          "[Desktop Entry]\nType=Link\nURL=http://example.invalid\n"));
    writeEntry(applicationsFolder() + "/org.example.Missing.desktop", "Exec=true\nTryExec=/no/such/program\n");

    Workspace& ws = Workspace::sharedWorkspace();
    EXPECT_EQ(ws.desktopEntryPathForIdentifier("vendor-tool.desktop"), applicationsFolder() + "/vendor/tool.desktop");
    EXPECT_EQ(ws.desktopEntryPathForIdentifier("vendor-tool"), applicationsFolder() + "/vendor/tool.desktop");
    EXPECT_EQ(ws.desktopEntryPathForIdentifier("org.example.Both"), applicationsFolder() + "/org.example.Both.desktop");
    EXPECT_EQ(ws.desktopEntryPathForIdentifier("org.example.Hidden"), QString()) << "a hidden user entry hides the system one";
    EXPECT_EQ(ws.desktopEntryPathForIdentifier("org.example.Link"), QString());
    EXPECT_EQ(ws.desktopEntryPathForIdentifier("org.example.Missing"), QString());
    EXPECT_EQ(ws.desktopEntryPathForIdentifier("org.example.Nothing"), QString());
    EXPECT_EQ(ws.desktopEntryPathForIdentifier("../applications/vendor/tool.desktop"), QString());

    Error error;
    // Opening through an identifier that resolves to nothing fails and fills the error.
    EXPECT_FALSE(ws.openURLs({QUrl::fromLocalFile("/tmp/x.png")}, "org.example.Nothing", &error));
    EXPECT_FALSE(error.isNull());
}

TEST(Workspace, ExecLinesThatCannotBeSplit)
{
    // An unterminated quote gives no split at all. Blanks and tabs separate arguments, and those
    // at either end are dropped.
    EXPECT_FALSE(DesktopEntry::splitExec("app \"unterminated"));
    EXPECT_EQ(DesktopEntry::splitExec("  app   a\tb  "), (QStringList{"app", "a", "b"}));
    // An entry with such an Exec line is refused when opening, with an error.
    writeEntry(applicationsFolder() + "/org.example.Broken.desktop", "Exec=app \"unterminated %f\n");
    Error error;
    EXPECT_FALSE(Workspace::sharedWorkspace().openURLs({QUrl::fromLocalFile("/tmp/x.png")}, "org.example.Broken", &error));
    EXPECT_FALSE(error.isNull());
}

TEST(Workspace, SingleFileExecStartsOncePerFileAndListExecOnce)
{
    const QString dir = makeTempDir();
    writeEntry(applicationsFolder() + "/org.example.All.desktop", "Exec=" + recorderScript() + " " + dir + "/all %F\n");
    // The identifier may end in ".desktop". %F passes both files to one launch, each path whole,
    // blank included.
    ASSERT_TRUE(Workspace::sharedWorkspace().openURLs({QUrl::fromLocalFile("/tmp/a b.png"), QUrl::fromLocalFile("/tmp/c.png")}, "org.example.All.desktop"));
    EXPECT_EQ(recordedArguments(dir + "/all"), (QStringList{"/tmp/a b.png", "/tmp/c.png"}));

    writeEntry(applicationsFolder() + "/org.example.Each.desktop", "Exec=viewer --single %f\n");
    const DesktopEntry entry = *DesktopEntry::load(applicationsFolder() + "/org.example.Each.desktop");
    // %f instead gives one command line per URL.
    EXPECT_EQ(entry.commandLinesForURLs({QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b")}),
              (QList<QStringList>{{"viewer", "--single", "/a"}, {"viewer", "--single", "/b"}}));
}

// A script named xdg-open in a temporary bin folder, placed first on PATH, records its arguments
// the same way as the recorder script; TearDown restores PATH.
class DefaultHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        bin = makeTempDir("fakebin");
        record = bin + "/xdg-open.args";
        writeFile(bin + "/xdg-open", ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + record + ".part\nmv " + record + ".part " + record + "\n").toUtf8());
        QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        oldPath = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ":" + oldPath);
    }
    void TearDown() override { qputenv("PATH", oldPath); }
    QString bin, record;
    QByteArray oldPath;
};

TEST_F(DefaultHandler, EmptyIdentifierOpensWithTheDefaultHandler)
{
    const QString file = awkwardFile(makeTempDir());
    // An empty identifier hands the file to the default opener as one argument, the plain path.
    ASSERT_TRUE(Workspace::sharedWorkspace().openURLs({QUrl::fromLocalFile(file)}, QString()));
    EXPECT_EQ(recordedArguments(record), QStringList{file});
}

TEST_F(DefaultHandler, OpensMailAndWebAddresses)
{
    // A mail program and a browser are installed.
    writeEntry(applicationsFolder() + "/org.example.MailAndWeb.desktop",
               "Exec=true %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/http;\n");
    // The query holds an encoded space and a semicolon; the opener must receive the encoded
    // address unchanged, query included.
    const QUrl mail(QStringLiteral("mailto:support@tallywick.invalid?subject=Hello%20there&body=a;b"));
    ASSERT_TRUE(Workspace::sharedWorkspace().openURL(mail));
    EXPECT_EQ(recordedArguments(record), QStringList{QString::fromUtf8(mail.toEncoded())});
    // Removed so the next wait sees only the second launch.
    QFile::remove(record);
    ASSERT_TRUE(Workspace::sharedWorkspace().openURL(QUrl(QStringLiteral("http://tallywick.invalid/help"))));
    EXPECT_EQ(recordedArguments(record), QStringList{"http://tallywick.invalid/help"});
}

// Only what the desktop's own data names opens an address: each scheme here is of one row.
TEST_F(DefaultHandler, TheDesktopsDataTellsWhetherAnythingOpensAnAddress)
{
    // With BROWSER unset and PATH reduced to the test's bin folder, no browser can be found to
    // fall back on.
    const QByteArray savedBrowser = qgetenv("BROWSER");
    qunsetenv("BROWSER");
    qputenv("PATH", bin.toUtf8());  // no web browser to fall back on
    const QString mimeapps = qEnvironmentVariable("XDG_CONFIG_HOME") + "/mimeapps.list";
    writeEntry(applicationsFolder() + "/org.example.Handler.desktop", "Exec=true %u\n");
    writeEntry(systemApplicationsFolder() + "/org.example.Lister.desktop", "Exec=true %u\nMimeType=x-scheme-handler/tw-listed;\n");
    ASSERT_TRUE(writeFile(mimeapps, "[Default Applications]\nx-scheme-handler/tw-default=org.example.Handler.desktop\n"
                                    "x-scheme-handler/tw-gone=org.example.Gone.desktop\n"
                                    "[Added Associations]\nx-scheme-handler/tw-added=org.example.Gone.desktop;org.example.Handler.desktop;\n"
                                    "[Removed Associations]\nx-scheme-handler/tw-removed=org.example.Handler.desktop\n"));
    ASSERT_TRUE(writeFile(systemApplicationsFolder() + "/mimeinfo.cache",
                          "[MIME Cache]\nx-scheme-handler/tw-cached=org.example.Handler.desktop;\n"));
    const QString folder = makeTempDir("folder");
    struct Case {
        QUrl url;
        bool handled;
    };
    // Default Applications naming an installed entry counts, but naming a missing one does not. In
    // Added Associations the missing first entry is passed over for the installed second. Removed
    // Associations leaves nothing, and mimeinfo.cache counts. MimeType matches the scheme in any
    // letter case, and a folder needs an inode/directory handler.
    const Case cases[] = {
        {QUrl("tw-nothing:x"), false},
        {QUrl("tw-default:x"), true},
        {QUrl("tw-gone:x"), false},  // names an entry that is not installed
        {QUrl("tw-added:x"), true},
        {QUrl("tw-removed:x"), false},
        {QUrl("tw-cached:x"), true},
        {QUrl("TW-Listed:x"), true},  // schemes have no letter case
        {QUrl::fromLocalFile(folder), false},
    };
    Workspace& ws = Workspace::sharedWorkspace();
    for (const Case& c : cases)
        EXPECT_EQ(ws.hasHandlerForURL(c.url), c.handled) << qPrintable(c.url.toString());

    // Nothing handles it: a failure at once, the opener never runs, and the error names the
    // address without its query.
    Error error;
    // With no handler the call fails with ENOENT at once. The description keeps the address but
    // drops the query after "?".
    EXPECT_FALSE(ws.openURL(QUrl("tw-nothing:someone?body=secret"), {}, &error));
    EXPECT_EQ(error.code(), ENOENT);
    EXPECT_TRUE(error.localizedDescription().contains("tw-nothing:someone")) << qPrintable(error.localizedDescription());
    EXPECT_FALSE(error.localizedDescription().contains("secret"));
    EXPECT_FALSE(ws.openURL(QUrl::fromLocalFile(folder)));
    // Lets any deferred launch run, so the missing record file shows that the opener really never
    // started.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(record));

    // A folder opens once a file manager is installed; a browser opens what nothing else does.
    writeEntry(applicationsFolder() + "/org.example.Files.desktop", "Exec=true %u\nMimeType=inode/directory;\n");
    // Installing an entry for inode/directory makes the folder openable.
    EXPECT_TRUE(ws.hasHandlerForURL(QUrl::fromLocalFile(folder)));
    // A BROWSER value is taken as a browser that opens any address.
    qputenv("BROWSER", "lynx");
    EXPECT_TRUE(ws.hasHandlerForURL(QUrl("tw-nothing:x")));

    // Removes the lists this test wrote.
    QFile::remove(mimeapps);
    QFile::remove(systemApplicationsFolder() + "/mimeinfo.cache");
    qputenv("BROWSER", savedBrowser);
}

// With no handler named anywhere, the desktop's opener still tries the browsers it knows by
// name; any of them installed means the address may open.
TEST_F(DefaultHandler, ABrowserTheOpenerKnowsByNameOpensWhatNothingElseDoes)
{
    // Only the test's bin folder is on PATH, so nothing opens the address until a known browser
    // name appears there.
    const QByteArray savedBrowser = qgetenv("BROWSER");
    qunsetenv("BROWSER");
    qputenv("PATH", bin.toUtf8());
    Workspace& ws = Workspace::sharedWorkspace();
    EXPECT_FALSE(ws.hasHandlerForURL(QUrl("tw-nothing:x")));
    for (const QString& name : QStringList{"firefox", "w3m"}) {
        const QString browser = bin + "/" + name;
        // An empty executable script under that name is enough; it is removed again before the
        // next name is tried.
        ASSERT_TRUE(writeFile(browser, "#!/bin/sh\n"));
        QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_TRUE(ws.hasHandlerForURL(QUrl("tw-nothing:x"))) << qPrintable(name);
        QFile::remove(browser);
    }
    qputenv("BROWSER", savedBrowser);
}

// The lists the desktop's opener also reads: the desktop's own mimeapps.list and the older
// defaults.list. An entry named there opens the address though it lists no type of its own.
TEST_F(DefaultHandler, TheDesktopsOwnListAndDefaultsListNameHandlersToo)
{
    // Each part of XDG_CURRENT_DESKTOP names its own list in lower case: "X-Tw:Tw-Desk" gives
    // x-tw-mimeapps.list and tw-desk-mimeapps.list. The list written here matches the second part,
    // so not only the first is read.
    const QByteArray savedBrowser = qgetenv("BROWSER"), savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("BROWSER");
    qputenv("PATH", bin.toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", "X-Tw:Tw-Desk");
    writeEntry(applicationsFolder() + "/org.example.Quiet.desktop", "Exec=true %u\n");
    const QString desktopList = qEnvironmentVariable("XDG_CONFIG_HOME") + "/tw-desk-mimeapps.list";
    // defaults.list is read from the system applications folder.
    const QString defaultsList = systemApplicationsFolder() + "/defaults.list";
    ASSERT_TRUE(writeFile(desktopList, "[Default Applications]\nx-scheme-handler/tw-desk=org.example.Quiet.desktop\n"));
    ASSERT_TRUE(writeFile(defaultsList, "[Default Applications]\nx-scheme-handler/tw-old=org.example.Quiet.desktop\n"));
    Workspace& ws = Workspace::sharedWorkspace();
    EXPECT_TRUE(ws.hasHandlerForURL(QUrl("tw-desk:x")));
    EXPECT_TRUE(ws.hasHandlerForURL(QUrl("tw-old:x")));
    // Neither list names this scheme, and no browser is reachable.
    EXPECT_FALSE(ws.hasHandlerForURL(QUrl("tw-nothing:x")));
    QFile::remove(desktopList);
    QFile::remove(defaultsList);
    qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
    qputenv("BROWSER", savedBrowser);
}

// Both identifiers are registered as programs known by their bus names, but only the agent's name
// is taken, by this test process. The lookup must return exactly this process, with its pid,
// identifier and executable path. The other identifier has no owner on the bus and gives nothing.
TEST(RunningApplications, OurProgramsAreTheOwnersOfTheirBusNames)
{
    const QString agent = QStringLiteral("com.obrenvale.TallywickAgent");
    Workspace::registerBusNamedProgram(QStringLiteral("com.obrenvale.Tallywick"));
    Workspace::registerBusNamedProgram(agent);
    // Without a session bus the name cannot be taken, so the test is skipped.
    if (!BusName::registerName(agent))
        GTEST_SKIP() << "no session bus (run under scripts/test-session)";
    const QList<RunningApplication> apps = Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier(agent);
    // Released right after the lookup, before any assertion can end the test with the name still
    // held.
    BusName::unregisterName(agent);
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps.first().pid, qint64(::getpid()));
    EXPECT_EQ(apps.first().bundleIdentifier, agent);
    EXPECT_EQ(apps.first().executablePath, QFileInfo("/proc/self/exe").symLinkTarget());
    EXPECT_TRUE(Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier("com.obrenvale.Tallywick").isEmpty());
}

// A copy of sleep carrying the registered executable name runs for 30 seconds. The lookup must
// list its pid within 2 seconds and drop it after the kill. The list taken before counts any
// matching processes already running. An identifier never registered gives nothing.
TEST(RunningApplications, DropboxIsFoundByItsExecutable)
{
    const QString fake = makeTempDir("dropbox-dist") + "/dropbox";
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), fake));
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString id = QStringLiteral("com.getdropbox.dropbox");
    Workspace::registerExecutableNames(id, {QStringLiteral("dropbox")});
    auto pids = [&] {
        QList<qint64> list;
        for (const RunningApplication& app : Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier(id))
            list << app.pid;
        return list;
    };
    const QList<qint64> before = pids();
    QProcess process;
    process.start(fake, {QStringLiteral("30")});
    ASSERT_TRUE(process.waitForStarted());
    EXPECT_TRUE(waitUntil([&] { return pids().contains(process.processId()); }, 2000));
    process.kill();
    process.waitForFinished();
    EXPECT_EQ(pids(), before);
    EXPECT_TRUE(Workspace::sharedWorkspace().runningApplicationsWithBundleIdentifier("com.example.Unknown").isEmpty());
}

} // namespace
