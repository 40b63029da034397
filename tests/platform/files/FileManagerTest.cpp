/*
 * Tests FileManager's move, copy, remove and trash operations on real temporary folders.
 * `FileFaultInjection` faults, each scoped to a folder, simulate renames across file systems, full
 * or read-only folders and a Trash that refuses. A process-wide before-place hook changes the
 * source between the copy and placing it, and each test clears that hook afterwards. The Move
 * tests run twice: once as a plain rename, and once across file systems, using a tmpfs mount when
 * one can be made or an EXDEV fault otherwise. Failures are checked by their Cocoa-style error
 * domain and code.
 */
#include "platform/files/FileFaultInjection.h"
#include "platform/files/FileManager.h"
#include "support/ImmutableFolder.h"
#include "support/PipelineFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TmpfsMount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <utime.h>

using tw::test::folderEntries;
using tw::test::ImmutableFolder;
using tw::test::makeTempDir;
using tw::test::readFile;
using tw::test::writeFile;
using FileFaultInjection::Fault;
using FileFaultInjection::ScopedFault;

namespace {

// Runs once during static initialisation, before any test.
const bool g_privateMounts = tw::test::enterPrivateMountNamespace();

QUrl url(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

struct MoveWay {
    const char* name;
    bool crossDevice; // through the copy path
};

class Move : public ::testing::TestWithParam<MoveWay> {
protected:
    void SetUp() override
    {
        from = makeTempDir("from");
        // When a tmpfs cannot be mounted, the destination folder gets a fault instead, so the copy
        // path is still exercised.
        if (GetParam().crossDevice) {
            volume = std::make_unique<tw::test::TmpfsMount>();
            if (volume->isMounted()) {
                to = volume->path();
            } else {
                // No other file system: the seam makes the rename report EXDEV instead.
                to = makeTempDir("to");
                fault = std::make_unique<ScopedFault>(to, Fault::CrossDevice);
            }
        } else {
            to = makeTempDir("to");
        }
    }
    // Owns the mount for the whole test; it lives in the fixture so it outlasts the test body.
    std::unique_ptr<tw::test::TmpfsMount> volume;
    QString from, to;
    std::unique_ptr<ScopedFault> fault;
};

TEST_P(Move, MovesAFileKeepingContentModeAndDate)
{
    const QString src = from + "/Screen Shot 1.png";
    ASSERT_TRUE(writeFile(src, "pixels"));
    ::chmod(QFile::encodeName(src).constData(), 0640);
    struct utimbuf times {1000000000, 1000000000};
    ::utime(QFile::encodeName(src).constData(), &times);

    Error error;
    ASSERT_TRUE(FileManager().moveItemAtURL(url(src), url(to + "/moved.png"), &error)) << qPrintable(error.description());
    EXPECT_FALSE(QFile::exists(src));
    EXPECT_EQ(readFile(to + "/moved.png"), QByteArray("pixels"));
    EXPECT_EQ(QFileInfo(to + "/moved.png").lastModified().toSecsSinceEpoch(), 1000000000);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(to + "/moved.png").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only the moved name is left in the destination.
    EXPECT_EQ(folderEntries(to), QStringList{"moved.png"});
}

TEST_P(Move, NeverReplacesAnExistingFile)
{
    ASSERT_TRUE(writeFile(from + "/a.png", "new"));
    ASSERT_TRUE(writeFile(to + "/a.png", "old"));
    Error error;
    // Moving onto an existing name fails with FileExists and leaves both files' contents
    // untouched.
    EXPECT_FALSE(FileManager().moveItemAtURL(url(from + "/a.png"), url(to + "/a.png"), &error));
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    EXPECT_EQ(error.code(), NSFileWriteFileExistsError);
    EXPECT_EQ(readFile(from + "/a.png"), QByteArray("new"));
    EXPECT_EQ(readFile(to + "/a.png"), QByteArray("old"));
    EXPECT_EQ(folderEntries(to), QStringList{"a.png"});
}

TEST_P(Move, MovesAFolderTree)
{
    ASSERT_TRUE(writeFile(from + "/tree/a.txt", "a"));
    ASSERT_TRUE(writeFile(from + "/tree/sub/b.txt", "b"));
    ASSERT_TRUE(FileManager().moveItemAtURL(url(from + "/tree"), url(to + "/tree")));
    EXPECT_FALSE(QFileInfo::exists(from + "/tree"));
    EXPECT_EQ(readFile(to + "/tree/sub/b.txt"), QByteArray("b"));
    EXPECT_EQ(folderEntries(to), QStringList{"tree"});
}

TEST_P(Move, MissingSourceIsNoSuchFile)
{
    Error error;
    EXPECT_FALSE(FileManager().moveItemAtURL(url(from + "/gone.png"), url(to + "/x.png"), &error));
    EXPECT_EQ(error.code(), NSFileNoSuchFileError);
    // The error's path is the missing source's path.
    EXPECT_EQ(error.userInfoValue(NSFilePathErrorKey).toString(), from + "/gone.png");
}

// The name generator makes the case names read "rename" and "copy".
INSTANTIATE_TEST_SUITE_P(Ways, Move, ::testing::Values(MoveWay{"rename", false}, MoveWay{"copy", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MoveAcrossFileSystems, FullDestinationKeepsTheSource)
{
    const QString from = makeTempDir("from"), to = makeTempDir("to");
    ASSERT_TRUE(writeFile(from + "/a.png", "pixels"));
    // Here the crossing fault sits on the source folder and the full fault on the destination: the
    // move fails with OutOfSpace, keeps the source and leaves the destination empty.
    ScopedFault crossing(from, Fault::CrossDevice);
    ScopedFault full(to, Fault::Full);
    Error error;
    EXPECT_FALSE(FileManager().moveItemAtURL(url(from + "/a.png"), url(to + "/a.png"), &error));
    EXPECT_EQ(error.code(), NSFileWriteOutOfSpaceError);
    EXPECT_EQ(readFile(from + "/a.png"), QByteArray("pixels"));
    EXPECT_EQ(folderEntries(to), QStringList());
}

TEST(MoveAcrossFileSystems, SourceThatCannotBeRemovedLeavesNoCopy)
{
    const QString from = makeTempDir("from"), to = makeTempDir("to");
    ASSERT_TRUE(writeFile(from + "/a.png", "pixels"));
    // The copy succeeds but the source cannot be removed, so the copy is taken back and the error
    // is NoPermission.
    ScopedFault crossing(to, Fault::CrossDevice);
    // The source folder refuses removal but still lets the file be read.
    ScopedFault readOnly(from, Fault::ReadOnly);
    Error error;
    EXPECT_FALSE(FileManager().moveItemAtURL(url(from + "/a.png"), url(to + "/a.png"), &error));
    EXPECT_EQ(error.code(), NSFileWriteNoPermissionError);
    EXPECT_EQ(readFile(from + "/a.png"), QByteArray("pixels"));
    EXPECT_EQ(folderEntries(to), QStringList());
}

TEST(MoveAcrossFileSystems, FolderWhoseRemovalStopsHalfwayKeepsTheCopy)
{
    // The source tree loses its inner file before its removal fails, so the copy is all that
    // is left of that file: taking the copy back would lose it.
    const QString from = makeTempDir("from"), to = makeTempDir("to");
    ASSERT_TRUE(writeFile(from + "/tree/sub/shot.png", "pixels"));
    ScopedFault crossing(to, Fault::CrossDevice);
    ImmutableFolder immutable(from + "/tree");
    // Setting the immutable flag needs privileges the test may not have, so the test is skipped
    // without them.
    if (!immutable.isSet())
        GTEST_SKIP() << ImmutableFolder::SkipReason;
    Error error;
    const bool moved = FileManager().moveItemAtURL(url(from + "/tree"), url(to + "/tree"), &error);
    // The flag is lifted before any check, so the folder can be cleaned up whatever the result.
    immutable.lift();
    EXPECT_FALSE(moved);
    EXPECT_FALSE(error.isNull());
    const bool inSource = QFile::exists(from + "/tree/sub/shot.png");
    const bool inCopy = readFile(to + "/tree/sub/shot.png") == QByteArray("pixels");
    EXPECT_TRUE(inSource || inCopy) << "the file is gone from both places";
}

// The source changes after it was copied (the hook runs just before the copy is linked into
// place): a file still being written keeps its source whole and the copy is taken back; a
// file put in its place is kept, and so is the copy, the only one left of the copied file.
struct ChangeCase {
    const char* what;
    std::function<void(const QString& source)> change;
    // The destination's entry list after the move; empty when the copy was taken back.
    QByteArray sourceAfterwards;   // empty: a folder is expected there
    QStringList destinationAfterwards;
    friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.what; }
};

class MoveOfAChangingFile : public ::testing::TestWithParam<ChangeCase> {
protected:
    // The hook is process-wide, so it is cleared for the tests that follow.
    void TearDown() override { FileFaultInjection::setBeforePlaceHook({}); }
};

TEST_P(MoveOfAChangingFile, KeepsTheSource)
{
    const ChangeCase& c = GetParam();
    const QString from = makeTempDir("from"), to = makeTempDir("to");
    const QString src = from + "/Screen Shot.png";
    ASSERT_TRUE(writeFile(src, "first part"));
    ScopedFault crossing(to, Fault::CrossDevice);
    FileFaultInjection::setBeforePlaceHook([&](const QString&) { c.change(src); });

    Error error;
    EXPECT_FALSE(FileManager().moveItemAtURL(url(src), url(to + "/moved.png"), &error)) << c.what;
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    // All three cases fail with WriteUnknown in the Cocoa domain.
    EXPECT_EQ(error.code(), NSFileWriteUnknownError) << qPrintable(error.description());
    // An empty `sourceAfterwards` means a folder now stands at the source path.
    if (c.sourceAfterwards.isEmpty()) {
        EXPECT_EQ(readFile(src + "/inner.txt"), QByteArray("inner")) << c.what;
    } else {
        EXPECT_EQ(readFile(src), c.sourceAfterwards) << c.what;
    }
    EXPECT_EQ(folderEntries(to), c.destinationAfterwards) << c.what;
    if (!c.destinationAfterwards.isEmpty()) {
        // A kept copy holds the content as it was when copied: "first part".
        EXPECT_EQ(readFile(to + "/moved.png"), QByteArray("first part"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MoveOfAChangingFile,
    ::testing::Values(
        ChangeCase{"StillBeingWritten",
                   [](const QString& src) {
                       QFile f(src);
                       ASSERT_TRUE(f.open(QIODevice::Append));
                       f.write(" and the rest");
                   },
                   "first part and the rest", {}},
        ChangeCase{"ReplacedByAnotherFile",
                   [](const QString& src) {
                       ASSERT_TRUE(writeFile(src + ".new", "saved over"));
                       ASSERT_EQ(::rename(QFile::encodeName(src + ".new").constData(), QFile::encodeName(src).constData()), 0);
                   },
                   "saved over", {"moved.png"}},
        ChangeCase{"ReplacedByAFolder",
                   [](const QString& src) {
                       ASSERT_TRUE(QFile::remove(src));
                       ASSERT_TRUE(writeFile(src + "/inner.txt", "inner"));
                   },
                   {}, {"moved.png"}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(MoveAcrossFileSystems, FolderKeepsWhatChangedOrAppearedDuringTheCopy)
{
    const QString from = makeTempDir("from"), to = makeTempDir("to");
    ASSERT_TRUE(writeFile(from + "/tree/a.png", "a"));
    ASSERT_TRUE(writeFile(from + "/tree/sub/b.png", "b"));
    ASSERT_TRUE(writeFile(from + "/tree/sub/c.png", "c"));
    ScopedFault crossing(to, Fault::CrossDevice);
    // Adds a file and grows `c.png` after the copy was made, just before it is placed.
    FileFaultInjection::setBeforePlaceHook([&](const QString&) {
        writeFile(from + "/tree/sub/new.png", "new");
        QFile f(from + "/tree/sub/c.png");
        if (f.open(QIODevice::Append))
            f.write(" grown");
    });
    Error error;
    const bool moved = FileManager().moveItemAtURL(url(from + "/tree"), url(to + "/tree"), &error);
    // This test has no fixture `TearDown`, so the hook is cleared straight after the call.
    FileFaultInjection::setBeforePlaceHook({});
    EXPECT_FALSE(moved);
    EXPECT_EQ(error.code(), NSFileWriteUnknownError) << qPrintable(error.description());
    // What was copied unchanged went; what appeared or changed stayed, with its folders.
    EXPECT_EQ(folderEntries(from + "/tree"), QStringList({"sub"}));
    EXPECT_EQ(folderEntries(from + "/tree/sub"), QStringList({"c.png", "new.png"}));
    EXPECT_EQ(readFile(from + "/tree/sub/c.png"), QByteArray("c grown"));
    EXPECT_EQ(readFile(from + "/tree/sub/new.png"), QByteArray("new"));
    EXPECT_EQ(readFile(to + "/tree/a.png"), QByteArray("a"));
    EXPECT_EQ(readFile(to + "/tree/sub/b.png"), QByteArray("b"));
}

TEST(FileManagerRemove, RemovesOnlyTheVeryFileThatWasRead)
{
    const QString dir = makeTempDir();
    const QString path = dir + "/shot.png";
    FileManager fm;
    ASSERT_TRUE(writeFile(path, "read"));
    // The identity is taken when the file is read; removal goes ahead only if the item still
    // matches it.
    const FileIdentity read = FileIdentity::ofItemAtPath(path);

    // Changed in place, replaced, a folder: kept.
    ASSERT_TRUE(writeFile(path, "rewritten, longer"));
    Error error;
    EXPECT_FALSE(fm.removeFileAtURL(url(path), read, &error));
    EXPECT_EQ(error.code(), NSFileWriteUnknownError);
    EXPECT_EQ(readFile(path), QByteArray("rewritten, longer"));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(writeFile(path + "/inner.txt", "inner"));
    // Even with an identity taken just now, a folder at the path is refused by both remove and
    // trash.
    EXPECT_FALSE(fm.removeFileAtURL(url(path), FileIdentity::ofItemAtPath(path), &error));
    EXPECT_EQ(readFile(path + "/inner.txt"), QByteArray("inner"));
    EXPECT_FALSE(fm.trashFileAtURL(url(path), FileIdentity::ofItemAtPath(path), nullptr, &error));
    EXPECT_EQ(readFile(path + "/inner.txt"), QByteArray("inner"));

    // Unchanged: removed; a symbolic link goes, not what it points to.
    const QString other = dir + "/other.png";
    ASSERT_TRUE(writeFile(other, "x"));
    const QString link = dir + "/link.png";
    ASSERT_TRUE(QFile::link(other, link));
    // The link's own identity is given, so the link is removed and `other` keeps its content.
    EXPECT_TRUE(fm.removeFileAtURL(url(link), FileIdentity::ofItemAtPath(link), &error));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(other), QByteArray("x"));
    EXPECT_TRUE(fm.removeFileAtURL(url(other), FileIdentity::ofItemAtPath(other), &error));
    EXPECT_FALSE(QFileInfo::exists(other));
}

TEST(FileManagerRemove, AChangedFileWithALongNameIsQuotedWithItsMiddleLeftOut)
{
    // A 244-character name: 120 'a's, 120 'z's and ".png". The description must stay under 150
    // characters, so its middle is replaced by "…" while the start and the extension remain, and
    // the path key still holds the full path.
    const QString name = QString(120, QLatin1Char('a')) + QString(120, QLatin1Char('z')) + ".png";
    const QString path = makeTempDir() + "/" + name;
    FileManager fm;
    ASSERT_TRUE(writeFile(path, "read"));
    const FileIdentity read = FileIdentity::ofItemAtPath(path);
    ASSERT_TRUE(writeFile(path, "rewritten, longer"));
    Error error;
    EXPECT_FALSE(fm.removeFileAtURL(url(path), read, &error));
    const QString description = error.userInfoValue(NSLocalizedDescriptionKey).toString();
    EXPECT_TRUE(description.startsWith("The file “aaaa")) << description.toStdString();
    EXPECT_TRUE(description.contains("a…z")) << description.toStdString();
    EXPECT_TRUE(description.contains("zzzz.png” was kept")) << description.toStdString();
    EXPECT_LT(description.size(), 150) << description.toStdString();
    EXPECT_EQ(error.userInfoValue(NSFilePathErrorKey).toString(), path);
}

TEST(FileManagerFaults, ReadOnlyFolders)
{
    const QString from = makeTempDir("from"), to = makeTempDir("to");
    ASSERT_TRUE(writeFile(from + "/a.png", "pixels"));
    {
        // A read-only destination makes both move and copy fail with NoPermission.
        ScopedFault fault(to, Fault::ReadOnly);
        Error error;
        EXPECT_FALSE(FileManager().moveItemAtURL(url(from + "/a.png"), url(to + "/a.png"), &error));
        EXPECT_EQ(error.code(), NSFileWriteNoPermissionError);
        EXPECT_FALSE(FileManager().copyItemAtURL(url(from + "/a.png"), url(to + "/a.png"), &error));
        EXPECT_EQ(error.code(), NSFileWriteNoPermissionError);
    }
    {
        // A read-only source folder makes removal fail with NoPermission; the file keeps its
        // content.
        ScopedFault fault(from, Fault::ReadOnly);
        Error error;
        EXPECT_FALSE(FileManager().removeItemAtURL(url(from + "/a.png"), &error));
        EXPECT_EQ(error.code(), NSFileWriteNoPermissionError);
    }
    EXPECT_EQ(readFile(from + "/a.png"), QByteArray("pixels"));
    EXPECT_EQ(folderEntries(to), QStringList());
}

TEST(FileManagerCopy, CopiesFilesAndFoldersButNeverReplaces)
{
    const QString dir = makeTempDir();
    ASSERT_TRUE(writeFile(dir + "/a.png", "a"));
    ASSERT_TRUE(writeFile(dir + "/tree/sub/b.txt", "b"));
    ASSERT_TRUE(writeFile(dir + "/taken.png", "taken"));
    FileManager fm;
    EXPECT_TRUE(fm.copyItemAtURL(url(dir + "/a.png"), url(dir + "/copy.png")));
    EXPECT_EQ(readFile(dir + "/copy.png"), QByteArray("a"));
    EXPECT_TRUE(fm.copyItemAtURL(url(dir + "/tree"), url(dir + "/tree2")));
    EXPECT_EQ(readFile(dir + "/tree2/sub/b.txt"), QByteArray("b"));
    Error error;
    // Copying onto an existing file or folder fails with FileExists and leaves the target as it
    // was.
    EXPECT_FALSE(fm.copyItemAtURL(url(dir + "/a.png"), url(dir + "/taken.png"), &error));
    EXPECT_EQ(error.code(), NSFileWriteFileExistsError);
    EXPECT_FALSE(fm.copyItemAtURL(url(dir + "/tree"), url(dir + "/tree2"), &error));
    EXPECT_EQ(error.code(), NSFileWriteFileExistsError);
    EXPECT_EQ(readFile(dir + "/taken.png"), QByteArray("taken"));
    EXPECT_EQ(readFile(dir + "/a.png"), QByteArray("a"));
    EXPECT_EQ(folderEntries(dir), (QStringList{"a.png", "copy.png", "taken.png", "tree", "tree2"}));
}

TEST(FileManagerRemove, RemovesFilesAndTrees)
{
    const QString dir = makeTempDir();
    ASSERT_TRUE(writeFile(dir + "/a.png", "a"));
    ASSERT_TRUE(writeFile(dir + "/tree/sub/b.txt", "b"));
    FileManager fm;
    EXPECT_TRUE(fm.removeItemAtURL(url(dir + "/a.png")));
    EXPECT_TRUE(fm.removeItemAtURL(url(dir + "/tree")));
    EXPECT_EQ(folderEntries(dir), QStringList());
    Error error;
    // Removing something already gone gives NoSuchFile.
    EXPECT_FALSE(fm.removeItemAtURL(url(dir + "/a.png"), &error));
    EXPECT_EQ(error.code(), NSFileNoSuchFileError);
}

TEST(FileManagerTrash, MovesIntoTheFreedesktopTrash)
{
    // The Trash under the XDG data folder, with `files/` for items and `info/` for their
    // `.trashinfo` records.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
    QDir(trash).removeRecursively(); // a fresh account has none yet
    const QString dir = makeTempDir();
    ASSERT_TRUE(writeFile(dir + "/Screen Shot.png", "pixels"));
    QUrl inTrash;
    Error error;
    ASSERT_TRUE(FileManager().trashItemAtURL(url(dir + "/Screen Shot.png"), &inTrash, &error)) << qPrintable(error.description());
    EXPECT_FALSE(QFile::exists(dir + "/Screen Shot.png"));
    EXPECT_TRUE(inTrash.toLocalFile().startsWith(trash + "/files/"));
    EXPECT_EQ(readFile(inTrash.toLocalFile()), QByteArray("pixels"));
    // Each trashed item has an info record named after its name in `files/`.
    EXPECT_TRUE(QFile::exists(trash + "/info/" + QFileInfo(inTrash.toLocalFile()).fileName() + ".trashinfo"));

    // A second file of the same name gets a name of its own in the Trash.
    ASSERT_TRUE(writeFile(dir + "/Screen Shot.png", "second"));
    QUrl second;
    ASSERT_TRUE(FileManager().trashItemAtURL(url(dir + "/Screen Shot.png"), &second));
    // The second file gets a different Trash name, and the first keeps its content.
    EXPECT_NE(second, inTrash);
    EXPECT_EQ(readFile(inTrash.toLocalFile()), QByteArray("pixels"));
}

TEST(FileManagerTrash, FailuresLeaveTheFile)
{
    const QString dir = makeTempDir();
    ASSERT_TRUE(writeFile(dir + "/a.png", "pixels"));
    Error error;
    EXPECT_FALSE(FileManager().trashItemAtURL(url(dir + "/missing.png"), nullptr, &error));
    EXPECT_EQ(error.code(), NSFileNoSuchFileError);
    // The fault on the source folder makes trashing fail in the Cocoa domain while the file stays
    // in place.
    ScopedFault fault(dir, Fault::TrashRefuses);
    EXPECT_FALSE(FileManager().trashItemAtURL(url(dir + "/a.png"), nullptr, &error));
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    EXPECT_EQ(readFile(dir + "/a.png"), QByteArray("pixels"));
}

} // namespace
