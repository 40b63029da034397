// The freedesktop Trash as other programs read it: entries, folders, names and failures.
#include "platform/files/FileManager.h"
#include "platform/files/Trash.h"
#include "platform/files/TrashInfo.h"
#include "support/ImmutableFolder.h"
#include "support/TestEnvironment.h"
#include "support/TmpfsMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw::test;

namespace {

// Runs once at load, before any test, and its result gates the tests that need a tmpfs volume.
const bool g_privateMounts = enterPrivateMountNamespace();

QUrl url(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// QStandardPaths follows XDG_DATA_HOME, so the home Trash moves with it; one test relies on this
// when it changes that variable.
QString homeTrash()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
}

// Moves the item to the Trash through FileManager and returns its new path, or an empty string
// when the move fails, with error filled in.
QString trashed(const QString& path, Error* error = nullptr)
{
    QUrl inTrash;
    if (!FileManager().trashItemAtURL(url(path), &inTrash, error))
        return {};
    return inTrash.toLocalFile();
}

// An item at T/files/N has its entry at T/info/N.trashinfo, two folders up from the item and then
// into info.
QString entryOf(const QString& pathInTrash)
{
    const QFileInfo item(pathInTrash);
    return QFileInfo(item.absolutePath()).absolutePath() + "/info/" + item.fileName() + ".trashinfo";
}

// A failed parse records a test failure but still returns a default TrashInfo, so the caller's
// checks go on and report too.
TrashInfo parsedEntry(const QString& entryPath)
{
    TrashInfo info;
    EXPECT_TRUE(TrashInfo::parse(readFile(entryPath), &info)) << qPrintable(entryPath);
    return info;
}

// What a file manager shows of the Trash through GLib: each entry's name in files/ with the
// original path that GLib decodes from it ("" when it finds none).
std::optional<QMap<QString, QString>> gioTrashListing()
{
    QProcess gio;
    // The code takes the first tab-separated field of each line as the entry's name in files/, and
    // the text after "trash::orig-path=" as its original path.
    gio.start(QStringLiteral("gio"), {"list", "-a", "trash::orig-path", "trash:///"});
    // Any run that does not finish within 30 s, crashes or exits nonzero gives nullopt, which
    // callers read as gio being unable to list the Trash.
    if (!gio.waitForFinished(30000) || gio.exitStatus() != QProcess::NormalExit || gio.exitCode() != 0)
        return std::nullopt;
    QMap<QString, QString> entries;
    for (const QString& line : QString::fromUtf8(gio.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split('\t');
        QString origPath;
        for (const QString& field : fields)
            if (field.startsWith("trash::orig-path="))
                origPath = field.mid(int(strlen("trash::orig-path=")));
        // An entry without the attribute maps to "", so a caller can tell "no path" from a path.
        entries.insert(fields.first(), origPath);
    }
    return entries;
}

// The listing once it shows `name` (GLib's Trash backend hears of new entries a moment later).
QMap<QString, QString> gioListingWith(const QString& name)
{
    QMap<QString, QString> entries;
    // Tries up to 100 times, 100 ms apart, for about 10 s in all; if name never shows up, the last
    // listing is returned anyway, so the caller's ASSERT fails with it.
    for (int attempt = 0; attempt < 100 && !entries.contains(name); ++attempt) {
        if (attempt)
            QThread::msleep(100);
        // A failed listing counts as empty and is tried again.
        entries = gioTrashListing().value_or(QMap<QString, QString>{});
    }
    return entries;
}

TEST(TrashEntry, PathIsPercentEncodedAndBothKindsReadBack)
{
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7));
    // TrashInfo::text percent-encodes "%" as %25, a blank as %20 and é as its UTF-8 bytes, so the
    // literal "%41" becomes "%2541" and is not read back as "A".
    EXPECT_EQ(TrashInfo::text("/home/u/a%41b 50% é.png", date),
              QByteArray("[Trash Info]\nPath=/home/u/a%2541b%2050%25%20%C3%A9.png\nDeletionDate=2026-03-04T05:06:07\n"));

    struct Case {
        const char* name;
        QByteArray entry;
        QString path;         // what the Path stands for
        QString alsoPossible; // what an entry of our older, unescaped kind would have meant
    } cases[] = {
        {"ours", TrashInfo::text("/h/a%41b 50% é.png", date), "/h/a%41b 50% é.png"},
        {"a line break", TrashInfo::text("/h/two\nlines.png", date), "/h/two\nlines.png"},
        {"unescaped, with a blank", "[Trash Info]\nPath=/h/a%41b 50%.png\nDeletionDate=2026-03-04T05:06:07\n",
         "/h/a%41b 50%.png"},
        {"unescaped, beyond ASCII", "[Trash Info]\nPath=/h/é.png\n", "/h/é.png"},
        {"unescaped or encoded", "[Trash Info]\nPath=/h/x%41.png\n", "/h/xA.png", "/h/x%41.png"},
        {"relative to the volume", "[Trash Info]\r\nPath=sub/a%20b.png\r\n", "/mnt/v/sub/a b.png"},
        {"other groups first", "[Other]\nPath=/no.png\n[Trash Info]\nPath=/yes.png\n", "/yes.png"},
    };
    // originalPaths lists every reading of Path, the preferred one first. "/mnt/v" is the volume
    // top that a relative Path joins: "sub/a%20b.png" gives "/mnt/v/sub/a b.png". "x%41" reads
    // first as "xA", with the literal spelling kept as a second reading.
    for (const Case& c : cases) {
        TrashInfo info;
        ASSERT_TRUE(TrashInfo::parse(c.entry, &info)) << c.name;
        const QStringList paths = info.originalPaths("/mnt/v");
        ASSERT_FALSE(paths.isEmpty()) << c.name;
        EXPECT_EQ(paths.first(), c.path) << c.name;
        if (!c.alsoPossible.isEmpty()) {
            EXPECT_TRUE(paths.contains(c.alsoPossible)) << c.name;
        }
    }
    TrashInfo info;
    ASSERT_TRUE(TrashInfo::parse(cases[0].entry, &info));
    EXPECT_EQ(info.deletionDate, date);
    // Each of these is refused: no [Trash Info] group, no Path, or an empty Path. A missing
    // DeletionDate alone is accepted, as the "beyond ASCII" case shows.
    for (const QByteArray& broken : {QByteArray("Path=/no/group.png\n"), QByteArray("[Trash Info]\nDeletionDate=2026-03-04T05:06:07\n"),
                                     QByteArray("[Trash Info]\nPath=\n")})
        EXPECT_FALSE(TrashInfo::parse(broken, &info)) << broken.constData();
}

// GLib's own reading of our entries is what a file manager restores from.
TEST(TrashEntry, GioReadsTheSameOriginalPathAsForItsOwn)
{
    if (QStandardPaths::findExecutable("gio").isEmpty())
        GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
    // The home Trash folder is created so that gio can list it even before anything is trashed.
    QDir().mkpath(homeTrash());
    if (!gioTrashListing())
        GTEST_SKIP() << "gio cannot list trash:/// (the GVfs Trash backend, package gvfs, is missing)";

    // Names with "%" signs, a literal "%41" and characters beyond ASCII are the ones where an
    // encoded Path and a raw one read differently.
    for (const QString name : {"a%41b 50% é.png", "%41.png", "100% ünïcødé 名前"}) {
        const QString folder = makeTempDir("gio");
        const QString path = folder + "/" + name;
        ASSERT_TRUE(writeFile(path, "ours"));
        const QString ours = QFileInfo(trashed(path)).fileName();
        ASSERT_FALSE(ours.isEmpty()) << qPrintable(name);

        // Waits until GLib lists our entry, then keeps every name it lists, so that the one gio
        // adds next can be picked out.
        const QStringList before = gioListingWith(ours).keys();
        ASSERT_TRUE(before.contains(ours)) << qPrintable(name);
        // Recreating the file at the same path makes gio trash an item from the same original path
        // as ours.
        ASSERT_TRUE(writeFile(path, "glib's"));
        ASSERT_EQ(QProcess::execute("gio", {"trash", path}), 0) << qPrintable(name);
        QMap<QString, QString> listing;
        QString theirs;
        // The first pass reads at once; the new entry is whichever name was not in before.
        for (int attempt = 0; attempt < 100 && theirs.isEmpty(); ++attempt) {
            QThread::msleep(attempt ? 100 : 0);
            listing = gioTrashListing().value_or(QMap<QString, QString>{});
            for (const QString& entry : listing.keys())
                if (!before.contains(entry))
                    theirs = entry;
        }
        ASSERT_FALSE(theirs.isEmpty()) << qPrintable(name);
        EXPECT_FALSE(listing.value(ours).isEmpty()) << qPrintable(name);
        // GLib must give our entry the same original path as its own entry for the same file, so
        // both decode alike.
        EXPECT_EQ(listing.value(ours), listing.value(theirs)) << qPrintable(name);
    }
}

TEST(TrashFolders, AVolumeUsesItsOwnTrashByTheRules)
{
    if (!g_privateMounts)
        GTEST_SKIP() << TmpfsMount::SkipReason;
    const QString uid = QString::number(::getuid());
    struct Case {
        const char* name;
        std::function<void(const QString& top)> prepare;
        QString trash; // relative to the volume's top folder; empty: refused
    } cases[] = {
        {"no .Trash", [](const QString&) {}, ".Trash-" + uid},
        {"a sticky .Trash", [](const QString& top) { ::mkdir(QFile::encodeName(top + "/.Trash").constData(), 01777); },
         ".Trash/" + uid},
        {".Trash without the sticky bit",
         [](const QString& top) { ::mkdir(QFile::encodeName(top + "/.Trash").constData(), 0777); }, ".Trash-" + uid},
        {".Trash a link to a sticky folder",
         [](const QString& top) {
             ::mkdir(QFile::encodeName(top + "/sticky").constData(), 01777);
             QFile::link(top + "/sticky", top + "/.Trash");
         },
         ".Trash-" + uid},
        {".Trash-$uid a link elsewhere",
         [uid](const QString& top) {
             QDir().mkpath(top + "/elsewhere");
             QFile::link(top + "/elsewhere", top + "/.Trash-" + uid);
         },
         ""},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh tmpfs, so prepare always starts from an empty volume top.
        TmpfsMount volume;
        if (!volume.isMounted())
            GTEST_SKIP() << TmpfsMount::SkipReason;
        const QString top = volume.path();
        c.prepare(top);
        const QString path = top + "/in sub/Shot 1.png";
        ASSERT_TRUE(writeFile(path, "pixels"));
        // The identity is taken before the move, so holdsItemTrashedFrom can match the moved file
        // later.
        const FileIdentity identity = FileIdentity::ofItemAtPath(path);
        Error error;
        const QString inTrash = trashed(path, &error);
        // The cases choose as follows. With no .Trash, the item goes to .Trash-$uid. A sticky
        // .Trash folder gives .Trash/$uid. A .Trash without the sticky bit, or one that is a link
        // even to a sticky folder, falls back to .Trash-$uid. A .Trash-$uid that is a link
        // elsewhere refuses the move altogether.
        if (c.trash.isEmpty()) {
            EXPECT_TRUE(inTrash.isEmpty()) << c.name;
            EXPECT_EQ(readFile(path), QByteArray("pixels")) << c.name;
            // A refusal writes nothing through the link: the file stays put and the link's target
            // stays empty.
            EXPECT_TRUE(QDir(top + "/elsewhere").isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(inTrash, top + "/" + c.trash + "/files/Shot 1.png") << c.name << qPrintable(error.description());
        EXPECT_EQ(readFile(inTrash), QByteArray("pixels")) << c.name;
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(top + "/" + c.trash).constData(), &st), 0) << c.name;
        // The per-user Trash folder is made with mode 0700 and no other bits.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
        // The path is relative to the volume's top folder there.
        EXPECT_EQ(parsedEntry(entryOf(inTrash)).pathValue, QByteArray("in%20sub/Shot%201.png")) << c.name;
        EXPECT_TRUE(Trash::holdsItemTrashedFrom(path, identity, QDateTime::currentDateTime())) << c.name;
        EXPECT_TRUE(Trash::containsURL(url(inTrash))) << c.name;
    }
}

// A Trash is the home Trash, under whatever spelling it is reached, or one at the top of the
// item's volume for this user; a folder elsewhere with a Trash's name is none.
TEST(TrashFolders, OnlyTheHomeTrashAndThisUsersTrashAtAVolumesTopHoldItems)
{
    const QString uid = QString::number(::getuid());
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    const QString linkedData = makeTempDir("linked") + "/data";
    // A link to the data folder lets a case spell the home Trash by another path.
    ASSERT_TRUE(QFile::link(dataHome, linkedData));
    const QString nested = makeTempDir("nested");
    TmpfsMount volume;
    const QString top = volume.path();
    struct Case {
        const char* name;
        QString item;           // made as a file, then asked about
        bool inTrash;
        QString spelledDataHome; // XDG_DATA_HOME while asking; empty: as it is
        bool onVolume = false;
    } cases[] = {
        {"the home Trash", homeTrash() + "/files/a.png", true},
        {"the home Trash, its data folder named through a link", homeTrash() + "/files/b.png", true, linkedData},
        {"a Trash's name below the top", nested + "/.Trash-" + uid + "/files/c.png", false},
        {"a Trash's name two levels down", nested + "/x/.Trash/" + uid + "/files/d.png", false},
        {"the volume's Trash", top + "/.Trash-" + uid + "/files/e.png", true, {}, true},
        {"another user's Trash", top + "/.Trash-" + QString::number(::getuid() + 1) + "/files/f.png", false, {}, true},
        {"a Trash's name in a folder of the volume", top + "/sub/.Trash-" + uid + "/files/g.png", false, {}, true},
    };
    for (const Case& c : cases) {
        // The skip ends the whole test at the first volume case, after the home cases have already
        // been checked.
        if (c.onVolume && !volume.isMounted())
            GTEST_SKIP() << TmpfsMount::SkipReason;
        ASSERT_TRUE(writeFile(c.item, "pixels")) << c.name;
        if (!c.spelledDataHome.isEmpty())
            qputenv("XDG_DATA_HOME", c.spelledDataHome.toUtf8());
        EXPECT_EQ(Trash::containsURL(url(c.item)), c.inTrash) << c.name;
        qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    }
}

// Entries name the item by a clean path, relative to the folder that holds their Trash.
TEST(TrashFolders, EntryPathsStartFromTheFolderHoldingTheTrash)
{
    // A relative Path in the home Trash starts from the data folder.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    const QString original = dataHome + "/shots/Relative.png";
    ASSERT_TRUE(writeFile(original, "pixels"));
    const FileIdentity identity = FileIdentity::ofItemAtPath(original);
    // A hand-written entry with a relative Path, plus a rename on the same file system, keep the
    // file's identity, as a move to the Trash would.
    ASSERT_TRUE(writeFile(homeTrash() + "/info/Relative.png.trashinfo", "[Trash Info]\nPath=shots/Relative.png\n"));
    ASSERT_TRUE(QFile::rename(original, homeTrash() + "/files/Relative.png"));
    EXPECT_TRUE(Trash::holdsItemTrashedFrom(original, identity, QDateTime::currentDateTime()));

    // A path spelled with "//" or "/./" below a volume's top is still relative to it.
    TmpfsMount volume;
    if (!volume.isMounted())
        GTEST_SKIP() << TmpfsMount::SkipReason;
    // Extra "/" or "/./" after the volume top must still give the relative Path "in sub/<name>";
    // QFileInfo takes the name as the last component.
    for (const QString spelling : {"//in sub/Shot.png", "/./in sub//Dot.png"}) {
        const QString path = volume.path() + spelling;
        ASSERT_TRUE(writeFile(path, "pixels"));
        const QString inTrash = trashed(path);
        ASSERT_FALSE(inTrash.isEmpty()) << qPrintable(spelling);
        EXPECT_EQ(parsedEntry(entryOf(inTrash)).pathValue, "in%20sub/" + QFile::encodeName(QFileInfo(path).fileName()))
            << qPrintable(spelling);
    }
}

TEST(TrashFailures, AReadOnlyVolumeIsReportedAsSuch)
{
    TmpfsMount volume;
    if (!volume.isMounted())
        GTEST_SKIP() << TmpfsMount::SkipReason;
    const QString path = volume.path() + "/Shot.png";
    ASSERT_TRUE(writeFile(path, "pixels"));
    // The file is written first, then the volume is remounted read only, so the move fails with
    // EROFS underneath.
    ASSERT_TRUE(volume.makeReadOnly());
    Error error;
    EXPECT_TRUE(trashed(path, &error).isEmpty());
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    EXPECT_EQ(error.code(), NSFileWriteVolumeReadOnlyError);
    const Error underlying = error.userInfoValue(NSUnderlyingErrorKey).value<Error>();
    EXPECT_EQ(underlying.domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(underlying.code(), EROFS);
    EXPECT_TRUE(error.localizedDescription().contains("read only")) << qPrintable(error.localizedDescription());
    // The failed move leaves the item where it was, unchanged.
    EXPECT_EQ(readFile(path), QByteArray("pixels"));
}

TEST(TrashFailures, AnItemThatCannotMoveLeavesNoEntry)
{
    const QString folder = makeTempDir("kept");
    const QString path = folder + "/Kept.png";
    ASSERT_TRUE(writeFile(path, "pixels"));
    QDir().mkpath(homeTrash() + "/info");
    // Comparing against this snapshot ignores entries that other tests left in info/.
    const QStringList entriesBefore = QDir(homeTrash() + "/info").entryList(QDir::Files);
    ImmutableFolder immutable(folder);
    if (!immutable.isSet())
        GTEST_SKIP() << ImmutableFolder::SkipReason;
    Error error;
    EXPECT_TRUE(trashed(path, &error).isEmpty());
    EXPECT_EQ(error.code(), NSFileWriteNoPermissionError);
    // The folder is made mutable again before the file is read, so it can be cleaned up
    // afterwards.
    immutable.lift();
    EXPECT_EQ(readFile(path), QByteArray("pixels"));
    EXPECT_EQ(QDir(homeTrash() + "/info").entryList(QDir::Files), entriesBefore);
}

TEST(TrashNames, NothingInTheTrashIsReplacedAndLongNamesFit)
{
    const QString folder = makeTempDir("names");
    // An item in files/ without its entry, and an entry without its item, both keep their name.
    ASSERT_TRUE(writeFile(homeTrash() + "/files/Twice.png", "stray item"));
    ASSERT_TRUE(writeFile(homeTrash() + "/info/Twice.2.png.trashinfo", "stray entry"));
    ASSERT_TRUE(writeFile(folder + "/Twice.png", "pixels"));
    const QString inTrash = trashed(folder + "/Twice.png");
    EXPECT_EQ(QFileInfo(inTrash).fileName(), QStringLiteral("Twice.3.png"));
    EXPECT_EQ(readFile(homeTrash() + "/files/Twice.png"), QByteArray("stray item"));
    EXPECT_EQ(readFile(homeTrash() + "/info/Twice.2.png.trashinfo"), QByteArray("stray entry"));
    EXPECT_EQ(readFile(inTrash), QByteArray("pixels"));

    // A name of 255 bytes has no room for ".trashinfo": the Trash's name is shorter, the entry whole.
    const QString longName = QString(123, QChar(0x00e9)) + "x.png"; // 246 + 5 bytes
    // The name's 251 bytes plus the 10 of ".trashinfo" would pass the usual 255-byte limit for a
    // name, so the name in files/ is shortened while keeping ".png", and the entry still gives
    // back the full path.
    const QString path = folder + "/" + longName;
    ASSERT_TRUE(writeFile(path, "long"));
    Error error;
    const QString longInTrash = trashed(path, &error);
    ASSERT_FALSE(longInTrash.isEmpty()) << qPrintable(error.description());
    EXPECT_TRUE(QFileInfo(longInTrash).fileName().endsWith(".png"));
    EXPECT_EQ(readFile(longInTrash), QByteArray("long"));
    EXPECT_EQ(parsedEntry(entryOf(longInTrash)).originalPaths("/").value(0), path);
}

// A deletion is told from a move to the Trash by an entry of this very file.
TEST(TrashLookup, AnEntryMustBeOfThisVeryFile)
{
    const QString folder = makeTempDir("lookup");
    const QString path = folder + "/Same name.png";
    // Taken before trashing, so entries made since then count for the first file.
    const QDateTime start = QDateTime::currentDateTime();

    // Same file system: the item in the Trash is the file itself.
    ASSERT_TRUE(writeFile(path, "first"));
    const FileIdentity first = FileIdentity::ofItemAtPath(path);
    ASSERT_FALSE(trashed(path).isEmpty());
    EXPECT_TRUE(Trash::holdsItemTrashedFrom(path, first, start));
    ASSERT_TRUE(writeFile(path, "second"));
    const FileIdentity second = FileIdentity::ofItemAtPath(path);
    ASSERT_TRUE(QFile::remove(path));
    // The second file was deleted, not trashed; the entry left by the first file has the same path
    // but not the second file's identity.
    EXPECT_FALSE(Trash::holdsItemTrashedFrom(path, second, start));

    // From another file system a Trash copies, then deletes: an entry made since the file was
    // followed, in either kind of Path.
    TmpfsMount volume;
    if (!volume.isMounted())
        GTEST_SKIP() << TmpfsMount::SkipReason;
    // A "%" in the name makes the encoded and the raw Path spellings differ, so both kinds are put
    // to the test.
    const QString away = volume.path() + "/Away 50%.png";
    ASSERT_TRUE(writeFile(away, "x"));
    const FileIdentity awayIdentity = FileIdentity::ofItemAtPath(away);
    const QDateTime following = QDateTime::currentDateTime();
    struct Case {
        const char* name;
        QByteArray entry;
        bool trashed;
    } cases[] = {
        {"an earlier entry", TrashInfo::text(away, following.addSecs(-3600)), false},
        {"a new entry", TrashInfo::text(away, QDateTime::currentDateTime()), true},
        {"a new unescaped entry",
         "[Trash Info]\nPath=" + QFile::encodeName(away) + "\nDeletionDate="
             + QDateTime::currentDateTime().toString(Qt::ISODate).toLatin1() + "\n",
         true},
        {"a new entry of another file", TrashInfo::text(away + ".other", QDateTime::currentDateTime()), false},
    };
    int number = 0;
    for (const Case& c : cases) {
        const QString name = QStringLiteral("Away copy %1").arg(++number);
        // The item written into files/ is a separate file, as a copy from another file system
        // would be, so only the entry's path and date can tie it to the original.
        ASSERT_TRUE(writeFile(homeTrash() + "/files/" + name, "x"));
        ASSERT_TRUE(writeFile(homeTrash() + "/info/" + name + ".trashinfo", c.entry));
        EXPECT_EQ(Trash::holdsItemTrashedFrom(away, awayIdentity, following), c.trashed) << c.name;
        // Each entry is removed after its case so it cannot satisfy the next one; each case also
        // uses a new name in files/.
        QFile::remove(homeTrash() + "/info/" + name + ".trashinfo");
    }
}

} // namespace
