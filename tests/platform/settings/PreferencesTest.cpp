#include "platform/base/Log.h"
#include "platform/base/PropertyList.h"
#include "platform/settings/Preferences.h"
#include "platform/settings/PreferencesFileMonitor.h"
#include "platform/settings/SettingsLock.h"
#include "platform/settings/SiblingFile.h"
#include "platform/settings/UserDefaults.h"
#include "support/EventLoopGaps.h"
#include "support/ForeignLockHolder.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QPoint>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Preferences::resetCache();
        logger = std::make_shared<RecordingLogger>();
        Log::addLogger(logger);
    }
    void TearDown() override
    {
        Preferences::holdAutosaveForTesting(false);
        Log::removeLogger(logger);
    }
    std::shared_ptr<RecordingLogger> logger;
};

TEST_F(PreferencesTest, ValuesSurviveAReloadWithTheirTypes)
{
    const QString domain = QStringLiteral("com.example.roundtrip");
    Preferences::setAppValue("i", QVariant(qlonglong(5)), domain);
    Preferences::setAppValue("s", QStringLiteral("x"), domain);
    Preferences::setAppValue("b", true, domain);
    ASSERT_TRUE(Preferences::appSynchronize(domain));
    Preferences::resetCache();
    EXPECT_EQ(Preferences::copyAppValue("i", domain), QVariant(qlonglong(5)));
    EXPECT_EQ(Preferences::copyAppValue("s", domain), QVariant(QStringLiteral("x")));
    EXPECT_EQ(Preferences::copyAppValue("b", domain), QVariant(true));
    EXPECT_TRUE(QFile::exists(QDir::homePath() + "/.config/Tallywick/Preferences/com.example.roundtrip.plist"));

    Preferences::setAppValue("s", QVariant(), domain);
    ASSERT_TRUE(Preferences::appSynchronize(domain));
    Preferences::resetCache();
    EXPECT_FALSE(Preferences::copyAppValue("s", domain).isValid());
}

TEST_F(PreferencesTest, TwoProcessesWritingDifferentKeysLoseNothing)
{
    const QString domain = QStringLiteral("com.example.merge");
    const int count = 1000;
    QProcess a, b;
    a.start(tw::test::programPath("PrefsWriter"), {domain, "a", QString::number(count)});
    b.start(tw::test::programPath("PrefsWriter"), {domain, "b", QString::number(count)});
    ASSERT_TRUE(a.waitForFinished(120000));
    ASSERT_TRUE(b.waitForFinished(120000));
    ASSERT_EQ(a.exitCode(), 0) << a.readAllStandardError().constData();
    ASSERT_EQ(b.exitCode(), 0) << b.readAllStandardError().constData();

    Preferences::resetCache();
    const QVariantMap all = Preferences::copyAllValues(domain);
    int missing = 0;
    for (int i = 0; i < count; ++i) {
        missing += all.value("a" + QString::number(i)) != QVariant(qlonglong(i));
        missing += all.value("b" + QString::number(i)) != QVariant(qlonglong(i));
    }
    EXPECT_EQ(missing, 0);
}

// A damaged file with no good values before it reads as empty; it is kept aside, as a
// copy, only when this process writes the domain.
TEST_F(PreferencesTest, ADamagedFileIsLoggedReadAsEmptyAndCopiedAsideWhenWritten)
{
    const QString domain = QStringLiteral("com.example.damaged");
    const QString path = Preferences::domainPath(domain);
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray damaged[] = {QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key><str"), QByteArray("\x00\x01junk", 6)};
    for (const QByteArray& bytes : damaged) {
        Preferences::resetCache();
        for (const QString& f : QDir(folder).entryList({"*.corrupt-*"}))
            QFile::remove(folder + "/" + f);
        ASSERT_TRUE(tw::test::writeFile(path, bytes));
        EXPECT_FALSE(Preferences::copyAppValue("a", domain).isValid());
        Log::flush();
        EXPECT_TRUE(logger->contains("is damaged"));
        EXPECT_TRUE(QDir(folder).entryList({"*.corrupt-*"}).isEmpty()) << "a read sets nothing aside";
        EXPECT_EQ(tw::test::readFile(path), bytes);

        // The store carries on: a new write keeps a copy of the damaged file and makes a sound one.
        Preferences::setAppValue("a", QStringLiteral("fresh"), domain);
        ASSERT_TRUE(Preferences::appSynchronize(domain));
        const QStringList aside = QDir(folder).entryList({"com.example.damaged.plist.corrupt-*"});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(tw::test::readFile(folder + "/" + aside.first()), bytes);
        Preferences::resetCache();
        EXPECT_EQ(Preferences::copyAppValue("a", domain), QVariant(QStringLiteral("fresh")));
        QFile::remove(path);
    }
}

QByteArray plistBytes(const QVariantMap& values)
{
    return PropertyList::toXml(values);
}

// Replaces a domain file the way a well-behaved program does: a new file renamed into place.
void replaceFile(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(tw::test::writeFile(path + ".new", bytes));
    ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
}

ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// An editor saving in place: the file is cut to a part of the new text (or to nothing) and
// completed a moment later, or never (the editor died).
TEST_F(PreferencesTest, AFileReadWhileHalfSavedIsReadAgainAndMeanwhileKeepsTheLastGoodValues)
{
    struct Case {
        const char* name;
        int keptBytes; // of the new text, written before the pause
        bool completes;
    };
    const Case cases[] = {
        {"truncated, then completed", 60, true},
        {"empty, then completed", 0, true},
        {"truncated for good", 60, false},
        {"empty for good", 0, false},
    };
    const QString domain = QStringLiteral("com.example.halfsaved");
    const QString path = Preferences::domainPath(domain);
    const QString folder = QFileInfo(path).absolutePath();
    const QVariantMap before{{"a", QStringLiteral("old")}, {"b", QStringLiteral("kept")}};
    const QByteArray after = plistBytes({{"a", QStringLiteral("new")}, {"b", QStringLiteral("kept")}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preferences::resetCache();
        logger->clear();
        QFile::remove(path);
        for (const QString& f : QDir(folder).entryList({"*.corrupt-*"}))
            QFile::remove(folder + "/" + f);
        replaceFile(path, plistBytes(before));
        ASSERT_EQ(Preferences::copyAppValue("a", domain), QVariant(QStringLiteral("old")));

        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        const QByteArray part = after.left(c.keptBytes);
        ASSERT_EQ(::write(fd, part.constData(), size_t(part.size())), part.size());
        std::thread editor;
        if (c.completes) {
            editor = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                const QByteArray rest = after.mid(c.keptBytes);
                (void)!::write(fd, rest.constData(), size_t(rest.size()));
            });
        }
        const QVariant a = Preferences::copyAppValue("a", domain);
        const QVariant b = Preferences::copyAppValue("b", domain);
        if (editor.joinable())
            editor.join();
        EXPECT_EQ(a, QVariant(QString::fromLatin1(c.completes ? "new" : "old")));
        EXPECT_EQ(b, QVariant(QStringLiteral("kept")));
        EXPECT_TRUE(QDir(folder).entryList({"*.corrupt-*"}).isEmpty()) << "reading sets nothing aside";
        EXPECT_EQ(tw::test::readFile(path), c.completes ? after : part) << "the editor's file stays where it is";

        if (!c.completes) {
            Log::flush();
            EXPECT_TRUE(logger->contains(c.keptBytes ? "is damaged" : "is empty"));
            // Writing over a file that stayed damaged keeps a copy of it first; the file is
            // copied, not renamed away from the editor that still holds it.
            Preferences::setAppValue("c", QVariant(qlonglong(3)), domain);
            ASSERT_TRUE(Preferences::appSynchronize(domain));
            EXPECT_EQ(PropertyList::fromData(tw::test::readFile(path)),
                      QVariant(QVariantMap{{"a", QStringLiteral("old")}, {"b", QStringLiteral("kept")}, {"c", qlonglong(3)}}));
            const QStringList aside = QDir(folder).entryList({"com.example.halfsaved.plist.corrupt-*"});
            if (c.keptBytes) {
                ASSERT_EQ(aside.size(), 1);
                EXPECT_EQ(tw::test::readFile(folder + "/" + aside.first()), part);
                struct stat held {};
                ASSERT_EQ(::fstat(fd, &held), 0);
                EXPECT_NE(inodeOf(folder + "/" + aside.first()), held.st_ino);
            } else {
                EXPECT_TRUE(aside.isEmpty()) << "an empty file has nothing to keep";
            }
        }
        ::close(fd);
    }
}

// The store keeps no stale copy: what another process wrote is seen at the next read, and
// this process's unsaved changes stay over it.
TEST_F(PreferencesTest, ReadsSeeOtherWritersAndKeepUnsavedChangesOverThem)
{
    const QString domain = QStringLiteral("com.example.fresh");
    const QString path = Preferences::domainPath(domain);
    // This test's changes must stay unwritten until it synchronizes: neither its own autosave
    // nor one a test before left due may write them early.
    Preferences::holdAutosaveForTesting(true);
    replaceFile(path, plistBytes({{"theirs", QStringLiteral("one")}, {"both", QStringLiteral("theirs")}}));
    ASSERT_EQ(Preferences::copyAppValue("theirs", domain), QVariant(QStringLiteral("one")));
    Preferences::setAppValue("both", QStringLiteral("mine"), domain);
    Preferences::setAppValue("gone", QVariant(), domain);

    // Replaced by another program, then edited in place.
    replaceFile(path, plistBytes({{"theirs", QStringLiteral("two")}, {"both", QStringLiteral("theirs again")}, {"gone", 1}}));
    EXPECT_EQ(Preferences::copyAppValue("theirs", domain), QVariant(QStringLiteral("two")));
    EXPECT_EQ(Preferences::copyAppValue("both", domain), QVariant(QStringLiteral("mine")));
    EXPECT_FALSE(Preferences::copyAppValue("gone", domain).isValid());
    ASSERT_TRUE(tw::test::writeFile(path, plistBytes({{"theirs", QStringLiteral("three, written in place")}})));
    EXPECT_EQ(Preferences::copyAllValues(domain),
              (QVariantMap{{"theirs", QStringLiteral("three, written in place")}, {"both", QStringLiteral("mine")}}));

    ASSERT_TRUE(Preferences::appSynchronize(domain));
    EXPECT_EQ(PropertyList::fromData(tw::test::readFile(path)),
              QVariant(QVariantMap{{"theirs", QStringLiteral("three, written in place")}, {"both", QStringLiteral("mine")}}));
    QFile::remove(path);
    EXPECT_FALSE(Preferences::copyAppValue("theirs", domain).isValid()) << "a removed file is an empty domain";
}

// Nobody has to call synchronize for a change to reach the file.
TEST_F(PreferencesTest, UnsynchronizedChangesAreWrittenSoonAndAtExit)
{
    const QString domain = QStringLiteral("com.example.autosave");
    const QString path = Preferences::domainPath(domain);
    Preferences::setAppValue("soon", QStringLiteral("written"), domain);
    EXPECT_TRUE(tw::test::waitUntil([&] {
        return PropertyList::fromData(tw::test::readFile(path)).toMap().value("soon") == QVariant(QStringLiteral("written"));
    }, 2000));

    // A process that exits at once, without synchronizing.
    const QString other = QStringLiteral("com.example.atexit");
    QProcess writer;
    writer.start(tw::test::programPath("PrefsWriter"), {other, "k", "50", "nosync"});
    ASSERT_TRUE(writer.waitForFinished(60000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().constData();
    const QVariantMap written = PropertyList::fromData(tw::test::readFile(Preferences::domainPath(other))).toMap();
    EXPECT_EQ(written.size(), 50);
    EXPECT_EQ(written.value("k49"), QVariant(qlonglong(49)));
}

// {"there": true} as a binary property list.
QByteArray binaryPlistBytes()
{
    QByteArray b("bplist00");
    b += QByteArray("\xD1\x01\x02" "\x55there" "\x09", 10); // the dictionary, its key, its value
    b += QByteArray("\x08\x0B\x11", 3);                       // where each object starts
    b += QByteArray(6, '\0') + QByteArray("\x01\x01", 2);
    for (const quint64 v : {3u, 0u, 18u}) // objects, the top one, where the offsets start
        for (int shift = 56; shift >= 0; shift -= 8)
            b += char((v >> shift) & 0xFF);
    return b;
}

// A domain file kept in a dotfiles folder, reached through a symbolic link, stays a link:
// the write replaces the file it points at, atomically in that folder, under the same lock.
// A link to something that holds no property list (a system file) is never written to, nor
// beside; a damaged property list behind a link is kept aside as a copy and written again.
TEST_F(PreferencesTest, ASymbolicLinkToTheDomainFileStaysALink)
{
    // Unread: left alone, and none of its keys are taken as ours.
    enum class Outcome { Written, CopiedAsideAndWritten, LeftAlone, Unread };
    // What another user put at the link's target name, free until then: nothing, or a link
    // of theirs to our screenshot tool's settings file or to a free name in a folder of ours.
    enum class TheirLink { None, ToOurScreenshotSettings, ToAFreeNameOfOurs };
    // Where the target's folder is: the shared folder itself, another user's own folder (mode
    // 0755) made at a free name in it before ours, or another user's link at that name to a
    // folder of theirs. What the last two hold is theirs, whoever the entry belongs to.
    enum class Folder { Shared, TheirsInShared, TheirLinkInShared };
    struct Case {
        const char* name;
        std::optional<QByteArray> target; // none: the link dangles
        Outcome outcome;
        bool relative = false;
        mode_t mode = 0644;
        uid_t owner = 0; // 0: this user
        const char* logged = "holds no settings"; // once, for a file left alone
        mode_t folderMode = 01777; // the target's folder (the one holding theirs below), by default a shared one
        uid_t folderOwner = 0;
        TheirLink theirLink = TheirLink::None;
        Folder folder = Folder::Shared;
        // Their file is taken away once it was read, and put back between the next read and
        // its re-read (the one that looks again at a file gone for a moment, as in a save).
        bool takenAwayAndPutBack = false;
    };
    const QByteArray plist = plistBytes({{"there", true}});
    const QByteArray theirs = plistBytes({{"autoMove", true}, {"autoMoveFolder", QStringLiteral("/home/someone-else/inbox")}});
    const QByteArray screenshotSettings = plistBytes({{"location", QStringLiteral("/tmp")}, {"type", QStringLiteral("png")}});
    const uid_t other = 65534;
    const Case cases[] = {
        {"absolute link to a property list", plist, Outcome::Written},
        {"relative link to a property list", plist, Outcome::Written, true},
        {"link to a binary property list", binaryPlistBytes(), Outcome::Written},
        {"link to an empty file", QByteArray(), Outcome::Written},
        {"dangling link", std::nullopt, Outcome::Written},
        {"link to a half-written property list", plist.left(plist.size() / 2), Outcome::CopiedAsideAndWritten},
        {"link to plain text", QByteArray("root:x:0:0:root:/root:/bin/bash\n"), Outcome::LeftAlone},
        {"link to another program's XML", QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fonts\">\n<fontconfig/>\n"),
         Outcome::LeftAlone},
        {"link to a script whose processing instruction never ends", QByteArray("<?php\necho 'hello';\n"), Outcome::LeftAlone},
        {"link to a text opening with a comment that never ends", QByteArray("<!-- notes\nroot:x:0:0\n"), Outcome::LeftAlone},
        {"link to another program's property list of an array", PropertyList::toXml(QVariantList{1LL, QStringLiteral("two")}),
         Outcome::LeftAlone},
        {"link to a read-only property list", plist, Outcome::LeftAlone, false, 0444, 0, "may not write"},
        {"link to another user's property list in a folder only we write", plist, Outcome::Unread, false, 0644, other,
         "belongs to another user", 0755},
        {"link to a property list of the shared folder's owner", plist, Outcome::Unread, false, 0644, other,
         "belongs to another user", 01777, other},
        {"another user's property list at the free target name in a shared folder", theirs, Outcome::Unread, false, 0644, other,
         "belongs to another user"},
        {"another user's link at the free target name in a shared folder, to our screenshot tool's settings", screenshotSettings,
         Outcome::Unread, false, 0644, other, "belongs to another user", 01777, 0, TheirLink::ToOurScreenshotSettings},
        {"another user's link at the free target name in a shared folder, to a free name of ours", std::nullopt, Outcome::Unread,
         false, 0644, other, "belongs to another user", 01777, 0, TheirLink::ToAFreeNameOfOurs},
        {"another user's property list at the free target name in a shared folder, taken away and put back before a re-read",
         theirs, Outcome::Unread, false, 0644, other, "belongs to another user", 01777, 0, TheirLink::None, Folder::Shared, true},
        {"another user's folder at the free name in a shared folder, holding their property list", theirs, Outcome::Unread,
         false, 0644, other, "belongs to another user", 01777, 0, TheirLink::None, Folder::TheirsInShared},
        {"another user's folder at the free name in a shared folder, holding their link to our screenshot tool's settings",
         screenshotSettings, Outcome::Unread, false, 0644, other, "belongs to another user", 01777, 0,
         TheirLink::ToOurScreenshotSettings, Folder::TheirsInShared},
        {"another user's link on the way, at the free folder name in a shared folder, to a folder of theirs holding their "
         "property list",
         theirs, Outcome::Unread, false, 0644, other, "belongs to another user", 01777, 0, TheirLink::None,
         Folder::TheirLinkInShared},
        {"another user's link on the way, at the free folder name in a shared folder, to a folder of theirs holding their "
         "link to our screenshot tool's settings",
         screenshotSettings, Outcome::Unread, false, 0644, other, "belongs to another user", 01777, 0,
         TheirLink::ToOurScreenshotSettings, Folder::TheirLinkInShared},
        {"another user's property list at the free target name in a folder anyone may write, without the sticky bit", theirs,
         Outcome::Unread, false, 0644, other, "belongs to another user", 0777},
        {"another user's link at the free target name in a folder anyone may write, without the sticky bit, to our screenshot "
         "tool's settings",
         screenshotSettings, Outcome::Unread, false, 0644, other, "belongs to another user", 0777, 0,
         TheirLink::ToOurScreenshotSettings},
    };
    const QString screenshotSettingsFile = Preferences::domainPath(QStringLiteral("com.apple.screencapture"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Preferences::resetCache();
        logger->clear();
        const QString domain = QStringLiteral("com.example.linked%1").arg(++n);
        const QString link = Preferences::domainPath(domain);
        const QString shared = tw::test::makeTempDir("shared");
        const QString dotfiles = c.folder == Folder::Shared ? shared : shared + "/dotfiles"; // the target's folder
        const QString target = dotfiles + "/" + domain + ".plist";
        const QString oursElsewhere = tw::test::makeTempDir("ours");
        const QByteArray nativeTarget = QFile::encodeName(target);
        if (c.folder != Folder::Shared) {
            const QString theirFolder = c.folder == Folder::TheirsInShared ? dotfiles : tw::test::makeTempDir("theirs");
            ASSERT_TRUE(QDir().mkpath(theirFolder));
            ASSERT_EQ(::chmod(QFile::encodeName(theirFolder).constData(), 0755), 0);
            if (c.folder == Folder::TheirLinkInShared) {
                ASSERT_EQ(::symlink(QFile::encodeName(theirFolder).constData(), QFile::encodeName(dotfiles).constData()), 0);
            }
            if (::chown(QFile::encodeName(theirFolder).constData(), other, other) != 0
                || ::lchown(QFile::encodeName(dotfiles).constData(), other, other) != 0) {
                std::printf("row \"%s\" left out: giving a folder to another user needs root\n", c.name);
                continue;
            }
        }
        if (c.theirLink != TheirLink::None) {
            QString to = oursElsewhere + "/settings.plist";
            if (c.theirLink == TheirLink::ToOurScreenshotSettings) {
                to = screenshotSettingsFile;
                QDir().mkpath(QFileInfo(to).absolutePath());
                ASSERT_TRUE(tw::test::writeFile(to, *c.target));
            }
            ASSERT_EQ(::symlink(QFile::encodeName(to).constData(), nativeTarget.constData()), 0);
        } else if (c.target) {
            ASSERT_TRUE(tw::test::writeFile(target, *c.target));
            ASSERT_EQ(::chmod(nativeTarget.constData(), c.mode), 0);
        }
        if (c.target || c.theirLink != TheirLink::None) {
            if ((c.owner && ::lchown(nativeTarget.constData(), c.owner, c.owner) != 0)
                || (c.folderOwner && ::chown(QFile::encodeName(shared).constData(), c.folderOwner, c.folderOwner) != 0)) {
                std::printf("row \"%s\" left out: giving a file to another user needs root\n", c.name);
                continue;
            }
            // By default in a folder others may write to, as a shared one is.
            ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), c.folderMode), 0);
        }
        QDir().mkpath(QFileInfo(link).absolutePath());
        QFile::remove(link);
        const QString linkText = c.relative ? QDir(QFileInfo(link).absolutePath()).relativeFilePath(target) : target;
        ASSERT_EQ(::symlink(QFile::encodeName(linkText).constData(), QFile::encodeName(link).constData()), 0);

        const QByteArray away = QFile::encodeName(shared + "/.away");
        bool putBack = false;
        if (c.takenAwayAndPutBack) {
            Preferences::copyAllValues(domain);
            ASSERT_EQ(::rename(nativeTarget.constData(), away.constData()), 0);
            Preferences::setBeforeRereadHookForTesting([&] {
                if (!putBack)
                    putBack = ::rename(away.constData(), nativeTarget.constData()) == 0;
            });
        }
        auto noHook = qScopeGuard([] { Preferences::setBeforeRereadHookForTesting(nullptr); });
        Preferences::setAppValue("written", QStringLiteral("through the link"), domain);
        const bool leftAlone = c.outcome == Outcome::LeftAlone || c.outcome == Outcome::Unread;
        EXPECT_EQ(Preferences::appSynchronize(domain), !leftAlone);
        EXPECT_EQ(putBack, c.takenAwayAndPutBack) << "put back between a read and its re-read";
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), QFileInfo(target).absoluteFilePath());
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        QStringList expectedFiles{domain + ".plist"};
        if (leftAlone) {
            // Kept in memory for the run, logged once however often it is written.
            EXPECT_EQ(Preferences::copyAppValue("written", domain), QVariant(QStringLiteral("through the link")));
            Preferences::setAppValue("again", true, domain);
            EXPECT_FALSE(Preferences::appSynchronize(domain));
            EXPECT_EQ(Preferences::copyAppValue("again", domain), QVariant(true));
            const QVariantMap inTarget = PropertyList::fromData(c.target.value_or(QByteArray())).toMap();
            const QVariantMap seen = Preferences::copyAllValues(domain);
            for (auto it = inTarget.cbegin(); it != inTarget.cend(); ++it)
                EXPECT_EQ(seen.value(it.key()) == *it, c.outcome != Outcome::Unread) << "read as ours: " << it.key().toStdString();
            if (c.target) {
                EXPECT_EQ(tw::test::readFile(target), *c.target);
            }
            Log::flush();
            EXPECT_EQ(logger->texts().filter(c.logged).size(), 1) << logger->texts().join('\n').toStdString();
            struct stat st {};
            ASSERT_EQ(::lstat(nativeTarget.constData(), &st), 0);
            EXPECT_EQ(st.st_uid, c.owner ? c.owner : ::geteuid()) << "the file keeps its owner";
            EXPECT_EQ(S_ISLNK(st.st_mode), c.theirLink != TheirLink::None);
        } else {
            const QVariantMap inTarget = PropertyList::fromData(tw::test::readFile(target)).toMap();
            EXPECT_EQ(inTarget.value("written"), QVariant(QStringLiteral("through the link")));
            EXPECT_EQ(inTarget.contains("there"), c.target && !c.target->isEmpty() && c.outcome == Outcome::Written);
            struct stat st {};
            ASSERT_EQ(::stat(nativeTarget.constData(), &st), 0);
            if (c.target) {
                EXPECT_EQ(st.st_mode & 0777, 0644u) << "the file keeps its permissions";
            }
        }
        if (c.outcome == Outcome::CopiedAsideAndWritten) {
            const QStringList aside = QDir(dotfiles).entryList({domain + ".plist.corrupt-*"});
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(tw::test::readFile(dotfiles + "/" + aside.first()), *c.target);
            expectedFiles << aside.first();
            expectedFiles.sort();
        }
        EXPECT_EQ(QDir(dotfiles).entryList(QDir::Files | QDir::Hidden | QDir::System), expectedFiles) << "no temporary file left";
        EXPECT_EQ(QDir(oursElsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList())
            << "nothing made in our folder";
        if (c.theirLink == TheirLink::ToOurScreenshotSettings) {
            EXPECT_EQ(QDir(QFileInfo(screenshotSettingsFile).absolutePath()).entryList({"com.apple.screencapture.plist*"}),
                      QStringList{"com.apple.screencapture.plist"});
        }
    }

    // Two writers through the link lose nothing of each other's.
    const QString domain = QStringLiteral("com.example.linked1");
    QProcess a, b;
    a.start(tw::test::programPath("PrefsWriter"), {domain, "a", "200"});
    b.start(tw::test::programPath("PrefsWriter"), {domain, "b", "200"});
    ASSERT_TRUE(a.waitForFinished(120000));
    ASSERT_TRUE(b.waitForFinished(120000));
    ASSERT_EQ(a.exitCode(), 0);
    ASSERT_EQ(b.exitCode(), 0);
    Preferences::resetCache();
    const QVariantMap all = Preferences::copyAllValues(domain);
    int missing = 0;
    for (int i = 0; i < 200; ++i)
        missing += (all.value("a" + QString::number(i)) != QVariant(qlonglong(i))) + (all.value("b" + QString::number(i)) != QVariant(qlonglong(i)));
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(QFileInfo(Preferences::domainPath(domain)).isSymLink());
}

// A settings file kept under a long name (the limit is 255 bytes), reached through a link: the
// names made beside it, the temporary file's and a damaged file's copy's, give up part of its
// name to fit, cut between two characters, and keep the part no one can guess.
TEST_F(PreferencesTest, ALinkedFileWithALongNameIsSavedAndItsDamagedCopyKept)
{
    struct Case {
        const char* name;
        int bytes;           // in all
        const char* first;   // then `filler` repeated, then ".plist"
        QString filler;
    };
    // In the rows of wider characters, each cut (the two names leave 234 and 210 bytes of it)
    // falls inside a character.
    const Case cases[] = {
        {"235 bytes", 235, "", QStringLiteral("a")},
        {"244 bytes", 244, "", QStringLiteral("a")},
        {"250 bytes", 250, "", QStringLiteral("a")},
        {"255 bytes", 255, "", QStringLiteral("a")},
        {"255 bytes of two-byte characters", 255, "x", QStringLiteral("\u00e9")},
        {"255 bytes of four-byte characters", 255, "x", QStringLiteral("\U0001F600")},
    };
    const QByteArray plist = plistBytes({{"there", true}});
    const QByteArray damaged = plist.left(plist.size() / 2);
    // Every name tried beside the target: the temporary file's and the copy's.
    QStringList tried;
    SiblingFile::setBeforeCreateHookForTesting([&](const QString& name) { tried << name; });
    const auto forgetHook = qScopeGuard([] { SiblingFile::setBeforeCreateHookForTesting(nullptr); });
    // What follows the name's own part, whole.
    const QRegularExpression copyTail(QStringLiteral("\\.corrupt-[0-9]{8}-[0-9]{6}-[0-9]{3}-[0-9a-f]{16}$"));
    const QRegularExpression temporaryTail(QStringLiteral("\\.tmp-[0-9a-f]{16}$"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tried.clear();
        QByteArray name = c.first;
        while (name.size() + c.filler.toUtf8().size() + 6 <= c.bytes)
            name += c.filler.toUtf8();
        name += ".plist";
        ASSERT_EQ(name.size(), c.bytes);
        const QString targetName = QString::fromUtf8(name);
        Preferences::resetCache();
        logger->clear();
        const QString domain = QStringLiteral("com.example.longname%1").arg(++n);
        const QString link = Preferences::domainPath(domain);
        const QString dotfiles = tw::test::makeTempDir("longname");
        const QString target = dotfiles + "/" + targetName;
        ASSERT_TRUE(tw::test::writeFile(target, damaged));
        QDir().mkpath(QFileInfo(link).absolutePath());
        QFile::remove(link);
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);

        Preferences::setAppValue("written", QStringLiteral("through the link"), domain);
        EXPECT_TRUE(Preferences::appSynchronize(domain));
        Log::flush();
        EXPECT_TRUE(logger->texts().filter("Could not").isEmpty()) << logger->texts().join('\n').toStdString();
        EXPECT_EQ(PropertyList::fromData(tw::test::readFile(target)), QVariant(QVariantMap{{"written", QStringLiteral("through the link")}}));
        EXPECT_TRUE(QFileInfo(link).isSymLink());

        QStringList beside = QDir(dotfiles).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        ASSERT_TRUE(beside.removeOne(targetName)) << beside.join(' ').toStdString();
        ASSERT_EQ(beside.size(), 1) << "only the copy is left beside it: " << beside.join(' ').toStdString();
        const QString copy = beside.first();
        EXPECT_EQ(tw::test::readFile(dotfiles + "/" + copy), damaged);
        const qsizetype cut = copy.indexOf(QStringLiteral(".corrupt-"));
        ASSERT_GT(cut, 0) << copy.toStdString();
        EXPECT_TRUE(targetName.startsWith(copy.left(cut))) << copy.toStdString();
        EXPECT_FALSE(copy.contains(QChar::ReplacementCharacter)) << "cut inside a character";
        EXPECT_LE(copy.toUtf8().size(), 255);
        EXPECT_TRUE(copyTail.match(copy).hasMatch()) << copy.toStdString();

        ASSERT_EQ(tried.size(), 2) << tried.join(' ').toStdString(); // the copy's, then the temporary file's
        EXPECT_EQ(tried.first(), copy);
        const QString temporary = tried.last();
        EXPECT_LE(temporary.toUtf8().size(), 255);
        EXPECT_TRUE(temporaryTail.match(temporary).hasMatch()) << temporary.toStdString();
        EXPECT_TRUE(targetName.startsWith(temporary.left(temporary.indexOf(QStringLiteral(".tmp-"))))) << temporary.toStdString();
        EXPECT_FALSE(temporary.contains(QChar::ReplacementCharacter)) << "cut inside a character";
    }
}

// A domain file another user's process cannot read (mode 0600, someone else's) must not be
// replaced by that process's own keys: the owner's keys would all be lost.
TEST_F(PreferencesTest, AFileThatCannotBeReadIsNeverReplaced)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run the writer as another user";
    const QString domain = QStringLiteral("com.example.unreadable");
    Preferences::setAppValue("kept", QStringLiteral("by the owner"), domain);
    ASSERT_TRUE(Preferences::appSynchronize(domain));
    const QString path = Preferences::domainPath(domain);
    const QByteArray before = tw::test::readFile(path);

    // The other user may enter the folders, write in the preferences folder and take the
    // lock, but not read the domain file.
    for (QString dir = QFileInfo(path).absolutePath(); dir != QDir::tempPath() && dir != "/"; dir = QFileInfo(dir).absolutePath())
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0777), 0) << dir.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(path + ".lock").constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);

    QProcess writer;
    writer.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", tw::test::programPath("PrefsWriter"),
                             domain, "other", "1"});
    ASSERT_TRUE(writer.waitForFinished(60000));
    EXPECT_NE(writer.exitCode(), 0) << "the writer cannot have synchronized";
    EXPECT_EQ(tw::test::readFile(path), before);
    Preferences::resetCache();
    EXPECT_EQ(Preferences::copyAppValue("kept", domain), QVariant(QStringLiteral("by the owner")));
}

// A folder on the link's way flipped between the check of the file and its replacement (a
// racing process): the write still lands where the file was read, never beside a stand-in.
TEST_F(PreferencesTest, AFolderLinkSwappedDuringAWriteRedirectsNothing)
{
    const QString domain = QStringLiteral("com.example.swapped");
    const QString dotfiles = tw::test::makeTempDir("swap");
    const QString ours = dotfiles + "/ours", standIn = dotfiles + "/standin", folderLink = dotfiles + "/current";
    const QByteArray passwd("root:x:0:0:root:/root:/bin/bash\n");
    ASSERT_TRUE(tw::test::writeFile(ours + "/settings.plist", plistBytes({{"there", true}})));
    ASSERT_TRUE(tw::test::writeFile(standIn + "/settings.plist", passwd));
    ASSERT_EQ(::symlink("ours", QFile::encodeName(folderLink).constData()), 0);
    const QString link = Preferences::domainPath(domain);
    QDir().mkpath(QFileInfo(link).absolutePath());
    QFile::remove(link);
    ASSERT_EQ(::symlink(QFile::encodeName(folderLink + "/settings.plist").constData(), QFile::encodeName(link).constData()), 0);

    Preferences::setBeforeReplaceHookForTesting([&] {
        ASSERT_EQ(::symlink("standin", QFile::encodeName(folderLink + ".new").constData()), 0);
        ASSERT_EQ(::rename(QFile::encodeName(folderLink + ".new").constData(), QFile::encodeName(folderLink).constData()), 0);
    });
    Preferences::setAppValue("written", QStringLiteral("in the folder read"), domain);
    const bool synchronized = Preferences::appSynchronize(domain);
    Preferences::setBeforeReplaceHookForTesting(nullptr);

    EXPECT_TRUE(synchronized);
    EXPECT_EQ(tw::test::readFile(standIn + "/settings.plist"), passwd);
    EXPECT_EQ(QDir(standIn).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.plist"}) << "nothing beside the stand-in";
    EXPECT_EQ(PropertyList::fromData(tw::test::readFile(ours + "/settings.plist")).toMap().value("written"),
              QVariant(QStringLiteral("in the folder read")));
    EXPECT_EQ(QDir(ours).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.plist"});
}

// Another user may make names in a shared folder before a save: a FIFO, a file anyone may
// write, or a file of their own, under the name a temporary file used to get (the process id
// is no secret) or under the first name the save tries, for its temporary file or for the copy
// of a damaged file it keeps. The save goes ahead under other names; what they made is never
// opened, written, renamed or removed.
TEST_F(PreferencesTest, ASaveNeverUsesAFileAnotherUserMadeBesideIt)
{
    // Without root, what is planted stays this user's, and the rows of another user's file are left out.
    const bool root = ::geteuid() == 0;
    enum class Kind { Fifo, WritableByAnyone, AnotherUsers };
    enum class At { ProcessIdName, FirstNameTried };
    struct Case {
        const char* name;
        Kind kind;
        At at;
        bool damaged = false; // the first name tried is then the copy's
    };
    const Case cases[] = {
        {"a FIFO under the process id name", Kind::Fifo, At::ProcessIdName},
        {"an empty file anyone may write, under the process id name", Kind::WritableByAnyone, At::ProcessIdName},
        {"another user's file under the process id name", Kind::AnotherUsers, At::ProcessIdName},
        {"a FIFO under the first name tried", Kind::Fifo, At::FirstNameTried},
        {"an empty file anyone may write, under the first name tried", Kind::WritableByAnyone, At::FirstNameTried},
        {"another user's file under the first name tried", Kind::AnotherUsers, At::FirstNameTried},
        {"a FIFO under the first name tried for a damaged file's copy", Kind::Fifo, At::FirstNameTried, true},
        {"another user's file under the first name tried for a damaged file's copy", Kind::AnotherUsers, At::FirstNameTried, true},
    };
    const uid_t other = 65534;
    const QByteArray ours = plistBytes({{"there", true}});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        if (c.kind == Kind::AnotherUsers && !root) {
            std::printf("row \"%s\" left out: giving a file to another user needs root\n", c.name);
            continue;
        }
        Preferences::resetCache();
        const QString domain = QStringLiteral("com.example.squatted%1").arg(n);
        const QString shared = tw::test::makeTempDir("shared");
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QString target = shared + "/" + domain + ".plist";
        const QByteArray targetBytes = c.damaged ? ours.left(ours.size() / 2) : ours;
        ASSERT_TRUE(tw::test::writeFile(target, targetBytes));
        const QString link = Preferences::domainPath(domain);
        QDir().mkpath(QFileInfo(link).absolutePath());
        QFile::remove(link);
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);

        // The FIFO's reading end stays open here, so a writer that opens it is not held up: the
        // test fails, it does not hang.
        QString planted;
        int fifoReader = -1;
        struct stat before {};
        QByteArray plantedBytes;
        auto plant = [&](const QString& path) {
            const QByteArray native = QFile::encodeName(path);
            if (c.kind == Kind::Fifo) {
                ASSERT_EQ(::mkfifo(native.constData(), 0666), 0);
                fifoReader = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(fifoReader, 0);
            } else {
                plantedBytes = c.kind == Kind::AnotherUsers ? QByteArray("theirs\n") : QByteArray();
                ASSERT_TRUE(tw::test::writeFile(path, plantedBytes));
            }
            ASSERT_EQ(::chmod(native.constData(), c.kind == Kind::AnotherUsers ? 0644 : 0666), 0);
            if (root) {
                ASSERT_EQ(::chown(native.constData(), other, other), 0);
            }
            ASSERT_EQ(::lstat(native.constData(), &before), 0);
            planted = path;
        };
        if (c.at == At::ProcessIdName)
            plant(target + ".tmp-" + QString::number(::getpid()));
        else
            SiblingFile::setBeforeCreateHookForTesting([&](const QString& name) {
                if (planted.isEmpty())
                    plant(shared + "/" + name);
            });
        Preferences::setAppValue("written", QStringLiteral("beside their file"), domain);
        const bool synchronized = Preferences::appSynchronize(domain);
        SiblingFile::setBeforeCreateHookForTesting(nullptr);
        ASSERT_FALSE(planted.isEmpty()) << "no name was tried";
        EXPECT_TRUE(synchronized);

        const QVariantMap inTarget = PropertyList::fromData(tw::test::readFile(target)).toMap();
        EXPECT_EQ(inTarget.value("written"), QVariant(QStringLiteral("beside their file")));
        EXPECT_EQ(inTarget.contains("there"), !c.damaged);
        struct stat written {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &written), 0);
        EXPECT_EQ(written.st_uid, ::geteuid()) << "the settings file stays this user's";
        struct stat after {};
        if (::lstat(QFile::encodeName(planted).constData(), &after) == 0) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_size, before.st_size);
        } else {
            ADD_FAILURE() << "their file was removed or renamed";
        }
        if (c.kind == Kind::Fifo) {
            char bytes[64];
            EXPECT_LE(::read(fifoReader, bytes, sizeof bytes), 0) << "settings were written into their FIFO";
            ::close(fifoReader);
        } else {
            EXPECT_EQ(tw::test::readFile(planted), plantedBytes);
        }
        QStringList expected{QFileInfo(target).fileName(), QFileInfo(planted).fileName()};
        QStringList copies = QDir(shared).entryList({domain + ".plist.corrupt-*"}, QDir::Files | QDir::Hidden);
        copies.removeAll(QFileInfo(planted).fileName());
        EXPECT_EQ(copies.size(), c.damaged ? 1 : 0) << copies.join(' ').toStdString();
        for (const QString& copy : std::as_const(copies)) {
            EXPECT_EQ(tw::test::readFile(shared + "/" + copy), targetBytes);
            expected << copy;
        }
        expected.sort();
        EXPECT_EQ(QDir(shared).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString(),
                  expected.join(' ').toStdString())
            << "no temporary file left";
    }
}

// Another program keeps switching the settings path, by renames, between a settings file and
// a link to a file that holds no settings, while saves go on, each reading the domain afresh
// as a program just started does. Whatever the path was at each look, the linked file is
// never written to, nor beside.
TEST_F(PreferencesTest, APathSwitchedBetweenAFileAndALinkNeverGetsTheLinkedFileWritten)
{
    const QString domain = QStringLiteral("com.example.switched");
    const QString path = Preferences::domainPath(domain);
    const QString etc = tw::test::makeTempDir("etc");
    const QString standIn = etc + "/passwd";
    const QByteArray passwd("root:x:0:0:root:/root:/bin/bash\n");
    ASSERT_TRUE(tw::test::writeFile(standIn, passwd));
    const QByteArray ours = plistBytes({{"there", true}});
    replaceFile(path, ours);

    std::atomic<bool> stop{false};
    std::atomic<int> switches{0};
    // The other state waits under a second name; each exchange of the two names flips the path.
    const QByteArray native = QFile::encodeName(path), other = native + ".other", fresh = native + ".new";
    const QByteArray linked = QFile::encodeName(standIn);
    auto isLink = [](const QByteArray& name) {
        struct stat st {};
        return ::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    ::unlink(other.constData());
    ::unlink(fresh.constData());
    ASSERT_EQ(::symlink(linked.constData(), other.constData()), 0);
    std::thread switcher([&] {
        while (!stop.load()) {
            // A save that took the path for a file wrote over whichever of the two it was then.
            if (!isLink(native) && !isLink(other)
                && (::symlink(linked.constData(), fresh.constData()) != 0 || ::rename(fresh.constData(), other.constData()) != 0))
                return;
            if (::renameat2(AT_FDCWD, native.constData(), AT_FDCWD, other.constData(), RENAME_EXCHANGE) != 0)
                return;
            ++switches;
        }
    });
    auto untouched = [&] {
        return tw::test::readFile(standIn) == passwd
            && QDir(etc).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) == QStringList{"passwd"};
    };
    // Bounds against a hang only: the fault showed within a hundred saves.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int saves = 0;
    bool intact = true;
    while (intact && saves < 2000 && std::chrono::steady_clock::now() < giveUp) {
        Preferences::resetCache();
        Preferences::setAppValue("save", QVariant(qlonglong(++saves)), domain);
        Preferences::appSynchronize(domain);
        intact = untouched();
    }
    stop = true;
    switcher.join();
    EXPECT_GT(switches.load(), 0) << "the path was never switched";
    EXPECT_EQ(tw::test::readFile(standIn), passwd) << "after " << saves << " saves";
    EXPECT_EQ(QDir(etc).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString(), "passwd")
        << "after " << saves << " saves";
    Preferences::resetCache();
}

qint64 peakMemoryKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

bool makeSparseFile(const QString& path, off_t size, const QByteArray& head = {})
{
    if (!tw::test::writeFile(path, head))
        return false;
    return ::truncate(QFile::encodeName(path).constData(), size) == 0;
}

// A domain is at most 4 MiB. A link to a huge file (a log someone appends to) is not read
// whole and never written; the changes are kept in memory, logged once.
TEST_F(PreferencesTest, ALinkToAHugeFileIsNeitherReadNorWritten)
{
    const QString domain = QStringLiteral("com.example.hugelink");
    const QString target = tw::test::makeTempDir("huge") + "/huge.log";
    ASSERT_TRUE(makeSparseFile(target, off_t(1) << 30));
    const QString link = Preferences::domainPath(domain);
    QDir().mkpath(QFileInfo(link).absolutePath());
    QFile::remove(link);
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &before), 0);

    // Forget the test's peak so far, so the peak below is this read's.
    QFile clear("/proc/self/clear_refs");
    ASSERT_TRUE(clear.open(QIODevice::WriteOnly) && clear.write("5") == 1);
    clear.close();
    const qint64 startKiB = peakMemoryKiB();
    EXPECT_FALSE(Preferences::copyAppValue("any", domain).isValid());
    Preferences::setAppValue("kept", QStringLiteral("in memory"), domain);
    EXPECT_FALSE(Preferences::appSynchronize(domain));
    EXPECT_FALSE(Preferences::appSynchronize(domain));
    EXPECT_LT(peakMemoryKiB() - startKiB, 64 * 1024) << "the file was read whole";

    EXPECT_EQ(Preferences::copyAppValue("kept", domain), QVariant(QStringLiteral("in memory")));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files | QDir::Hidden), QStringList{"huge.log"});
    Log::flush();
    EXPECT_EQ(logger->texts().filter("larger than 4 MiB").size(), 1) << logger->texts().join('\n').toStdString();
}

// Our own file past the limit is renamed aside (a copy would be as large), and the domain
// starts again from its defaults; a change that would pass the limit is not written at all.
TEST_F(PreferencesTest, TheDomainSizeLimitHoldsForOurFileAndForChanges)
{
    const QString domain = QStringLiteral("com.example.oversized");
    const QString path = Preferences::domainPath(domain);
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    ASSERT_TRUE(makeSparseFile(path, 4 * 1024 * 1024, plistBytes({{"old", true}}).left(60)));
    const ino_t oversized = inodeOf(path);
    EXPECT_FALSE(Preferences::copyAppValue("old", domain).isValid());
    Preferences::setAppValue("fresh", QStringLiteral("start"), domain);
    ASSERT_TRUE(Preferences::appSynchronize(domain));
    const QStringList aside = QDir(folder).entryList({"com.example.oversized.plist.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(inodeOf(folder + "/" + aside.first()), oversized) << "renamed, not copied";
    EXPECT_EQ(QFileInfo(folder + "/" + aside.first()).size(), 4 * 1024 * 1024);
    EXPECT_EQ(PropertyList::fromData(tw::test::readFile(path)), QVariant(QVariantMap{{"fresh", QStringLiteral("start")}}));

    // 3 MiB of data takes 4 MiB as base64 text.
    const QByteArray written = tw::test::readFile(path);
    Log::flush();
    logger->clear();
    Preferences::setAppValue("big", QByteArray(3 * 1024 * 1024 + 1, 'x'), domain);
    EXPECT_FALSE(Preferences::appSynchronize(domain));
    EXPECT_FALSE(Preferences::appSynchronize(domain));
    EXPECT_EQ(tw::test::readFile(path), written);
    EXPECT_EQ(Preferences::copyAppValue("big", domain).toByteArray().size(), 3 * 1024 * 1024 + 1) << "kept in memory";
    Log::flush();
    EXPECT_EQ(logger->texts().filter("larger than 4 MiB").size(), 1) << logger->texts().join('\n').toStdString();
    Preferences::setAppValue("big", QVariant(), domain);
    // On a loaded machine, this process's autosave may have just been given the lock and not yet
    // have counted it, so the main thread can take it for another process's for a moment.
    ASSERT_TRUE(tw::test::waitUntil([&] { return Preferences::appSynchronize(domain); }, 10000));
    EXPECT_EQ(PropertyList::fromData(tw::test::readFile(path)), QVariant(QVariantMap{{"fresh", QStringLiteral("start")}}));
}

// Characters XML 1.0 forbids (a pasted control character) become blanks in the file, so a
// strict reader loads it; tabs and line ends stay.
TEST_F(PreferencesTest, TheFileHoldsOnlyCharactersXmlAllows)
{
    const QString domain = QStringLiteral("com.example.xmlchars");
    const QString text = QStringLiteral("a\u0001b\u001Fc\uFFFEd\tline\nend") + QChar(0xD800) + QStringLiteral("x");
    Preferences::setAppValue("name", text, domain);
    Preferences::setAppValue(QStringLiteral("key\u0002"), QVariantList{QStringLiteral("\u0007")}, domain);
    ASSERT_TRUE(Preferences::appSynchronize(domain));

    QXmlStreamReader xml(tw::test::readFile(Preferences::domainPath(domain)));
    QStringList strings;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::Characters && !xml.isWhitespace())
            strings << xml.text().toString();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(strings.contains(QStringLiteral("a b c d\tline\nend x"))) << strings.join('|').toStdString();
    EXPECT_TRUE(strings.contains(QStringLiteral("key "))) << strings.join('|').toStdString();
    Preferences::resetCache();
    EXPECT_EQ(Preferences::copyAppValue("name", domain), QVariant(QStringLiteral("a b c d\tline\nend x")));
    EXPECT_EQ(Preferences::copyAppValue("key ", domain), QVariant(QVariantList{QStringLiteral(" ")}));
}

// Another process holding the settings lock (a stopped agent) never stops the main thread:
// an outside change that the open window follows is taken without the lock, and this
// process's own change is written once the lock is free.
TEST_F(PreferencesTest, ABusyLockNeverMakesTheMainThreadWait)
{
    const QString domain = QStringLiteral("com.example.busylock");
    const QString path = Preferences::domainPath(domain);
    replaceFile(path, plistBytes({{"theirs", QStringLiteral("old")}}));
    UserDefaults defaults(domain);
    QVariant heard;
    defaults.addObserver("theirs", [&](const QString&, const QVariant&, const QVariant& now) { heard = now; });
    PreferencesFileMonitor monitor(domain, [&defaults] { defaults.synchronize(); });
    ASSERT_TRUE(monitor.isMonitoring());

    tw::test::ForeignLockHolder holder(path + ".lock", 4);
    ASSERT_TRUE(holder.started()) << "the child never took the lock";

    defaults.setObject(QStringLiteral("while locked"), "mine");
    replaceFile(path, plistBytes({{"theirs", QStringLiteral("new")}}));
    tw::test::EventLoopGaps gaps;
    const bool written = tw::test::waitUntil([&] {
        return !holder.holds()
            && PropertyList::fromData(tw::test::readFile(path)).toMap()
                   == QVariantMap{{"theirs", QStringLiteral("new")}, {"mine", QStringLiteral("while locked")}};
    }, 30000);
    gaps.stop();
    EXPECT_TRUE(written) << tw::test::readFile(path).constData();
    EXPECT_LT(gaps.longestMs(), 1500) << "the main thread waited";
    EXPECT_EQ(heard, QVariant(QStringLiteral("new")));
}

// A thread other than the main one waits its turn for another process's lock (a stopped
// program): it gets the lock once the other lets go, and a quit ends the wait instead, with
// nothing changed or written.
TEST_F(PreferencesTest, AWorkerWaitsForABusyLockUntilItIsFreeOrTheProgramQuits)
{
    struct Case {
        const char* name;
        int heldSeconds;
        bool quit;
    };
    const auto resume = qScopeGuard([] { Preferences::resumeAfterQuitForTesting(); });
    for (const Case& c : {Case{"the other lets go", 2, false}, Case{"the program quits", 300, true}}) {
        SCOPED_TRACE(c.name);
        const QString domain = QStringLiteral("com.example.queued");
        const QString path = Preferences::domainPath(domain);
        replaceFile(path, plistBytes({{"theirs", QStringLiteral("old")}}));
        const QByteArray before = tw::test::readFile(path);
        Preferences::resetCache();
        auto holder = std::make_unique<tw::test::ForeignLockHolder>(path + ".lock", c.heldSeconds);
        ASSERT_TRUE(holder->started()) << "the child never took the lock";

        std::atomic<bool> changeCalled{false};
        std::future<bool> exchanged = std::async(std::launch::async, [&] {
            return Preferences::exchangeAppValue("mine", [&](const QVariant&) -> std::optional<QVariant> {
                changeCalled = true;
                return QVariant(QStringLiteral("claimed"));
            }, domain);
        });
        const bool queued = tw::test::waitUntil([&] { return holder->isAwaitedBy(QCoreApplication::applicationPid()); }, 10000);
        if (c.quit)
            Preferences::announceQuit();
        // A bound against a hang only; a wait that never ends is freed by ending the holder.
        const bool ended = exchanged.wait_for(std::chrono::seconds(c.quit ? 15 : 30)) == std::future_status::ready;
        const bool stillHeld = holder->holds();
        holder.reset();
        ASSERT_TRUE(queued) << "the worker never waited for the lock";
        ASSERT_TRUE(ended) << "the wait did not end";
        const bool claimed = exchanged.get();
        if (c.quit) {
            EXPECT_TRUE(stillHeld);
            EXPECT_FALSE(claimed);
            EXPECT_FALSE(changeCalled);
            EXPECT_EQ(tw::test::readFile(path), before);
            EXPECT_FALSE(Preferences::copyAppValue("mine", domain).isValid());
            EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({"*.tmp-*"}, QDir::Files | QDir::Hidden), QStringList());
        } else {
            EXPECT_TRUE(claimed);
            EXPECT_EQ(PropertyList::fromData(tw::test::readFile(path)).toMap(),
                      (QVariantMap{{"theirs", QStringLiteral("old")}, {"mine", QStringLiteral("claimed")}}));
        }
        Preferences::resumeAfterQuitForTesting();
    }
}

// The lock held by another thread of this process (the autosave) is no other process's: the
// main thread's synchronize waits out that short hold and writes, instead of taking it for a
// busy lock and leaving its changes for later.
TEST_F(PreferencesTest, TheMainThreadWaitsOutThisProcesssOwnHoldOfTheLock)
{
    const QString domain = QStringLiteral("com.example.ownhold");
    const QString path = Preferences::domainPath(domain);
    replaceFile(path, plistBytes({{"theirs", QStringLiteral("old")}}));
    Preferences::resetCache();
    const quint32 savedLevel = Log::level();
    const auto restoreLevel = qScopeGuard([savedLevel] { Log::setLevel(savedLevel); });
    Log::setLevel(LogLevelVerbose); // the line that tells of a busy lock is a debug line
    std::atomic<bool> workerDone{false};
    std::future<void> worker = std::async(std::launch::async, [&] {
        for (int i = 0; i < 300; ++i) {
            Preferences::setAppValue("worker", i, domain);
            Preferences::appSynchronize(domain);
        }
        workerDone = true;
    });
    int syncs = 0;
    int unwritten = 0;
    while (!workerDone.load()) {
        Preferences::setAppValue("main", syncs, domain);
        unwritten += !Preferences::appSynchronize(domain);
        ++syncs;
    }
    worker.get();
    EXPECT_GT(syncs, 0);
    Log::flush();
    // No other process takes this lock: however the threads here were run, none of them found it busy.
    EXPECT_EQ(logger->texts().filter("locked by another process").size(), 0) << "of " << syncs;
    EXPECT_EQ(unwritten, 0) << "of " << syncs;
    EXPECT_EQ(PropertyList::fromData(tw::test::readFile(path)).toMap().value("main"), QVariant(syncs - 1));
}

// A hold of one domain's lock here (a worker saving it) says nothing about another domain's: a
// main-thread synchronize of a domain whose lock another process holds gives up at once, while
// the worker still holds its own, and its change is written once the other process lets go.
TEST_F(PreferencesTest, TheMainThreadNeverWaitsForAnotherProcesssLockWhileThisOneHoldsAnotherDomains)
{
    const QString workerDomain = QStringLiteral("com.example.workerdomain");
    const QString lockedDomain = QStringLiteral("com.example.lockeddomain");
    const QString locked = Preferences::domainPath(lockedDomain);
    replaceFile(locked, plistBytes({{"theirs", QStringLiteral("old")}}));
    const QByteArray before = tw::test::readFile(locked);
    auto holder = std::make_unique<tw::test::ForeignLockHolder>(locked + ".lock", 300);
    ASSERT_TRUE(holder->started()) << "the child never took the lock";

    // The worker saves its domain in a loop; one of its holds (the store's lock, without the
    // store's own mutex, which a save also takes) lasts until the main thread's synchronize
    // returned. A bound against a hang only: a main thread that waits for it makes it run out.
    std::atomic<bool> holding{false}, mainReturned{false}, ranOut{false};
    std::future<void> worker = std::async(std::launch::async, [&] {
        for (int i = 0; i < 20 || !mainReturned.load(); ++i) {
            Preferences::setAppValue("worker", i, workerDomain);
            Preferences::appSynchronize(workerDomain);
            if (i != 10)
                continue;
            const SettingsLock hold(Preferences::domainPath(workerDomain) + ".lock", SettingsLock::Wait::Queued);
            holding = hold.held();
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!mainReturned.load() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ranOut = !mainReturned.load();
        }
    });
    const bool workerHolding = tw::test::waitUntil([&] { return holding.load(); }, 10000);
    Preferences::setAppValue("mine", QStringLiteral("while locked"), lockedDomain);
    const bool synchronized = Preferences::appSynchronize(lockedDomain);
    mainReturned = true;
    worker.get();
    ASSERT_TRUE(workerHolding) << "the worker never held its lock";
    EXPECT_FALSE(ranOut) << "the main thread waited for the worker's hold of its own domain";
    EXPECT_FALSE(synchronized);
    EXPECT_EQ(Preferences::copyAppValue("mine", lockedDomain), QVariant(QStringLiteral("while locked")));
    EXPECT_EQ(tw::test::readFile(locked), before);

    holder.reset();
    EXPECT_TRUE(tw::test::waitUntil([&] {
        return PropertyList::fromData(tw::test::readFile(locked)).toMap()
            == QVariantMap{{"theirs", QStringLiteral("old")}, {"mine", QStringLiteral("while locked")}};
    }, 30000)) << "the change was not kept for later";
}

TEST_F(PreferencesTest, RefusesBadDomainsAndNonPropertyListValues)
{
    EXPECT_FALSE(Preferences::setAppValue("k", 1, QStringLiteral("../escape")));
    EXPECT_FALSE(Preferences::setAppValue("k", 1, QString()));
    EXPECT_FALSE(Preferences::setAppValue("k", QVariant::fromValue(QPoint()), QStringLiteral("com.example.ok")));
}

} // namespace
