/*
 * Checks UserDefaultBookmarks, a list of folder bookmarks kept under one settings key as a list of
 * bookmark data, and FolderBookmark, which makes and resolves that data. Each test gets its own
 * settings domain, a temporary folder root and a recording logger, so skipped or unresolved
 * elements can be checked by their log lines. Most cases change the list through one instance and
 * then read the settings back through a new one, so each change must already be written when the
 * call returns.
 */
#include "app/bookmarks/UserDefaultBookmarks.h"

#include "platform/base/Log.h"
#include "platform/files/FolderBookmark.h"
#include "platform/settings/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

class UserDefaultBookmarksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The static counter gives each test a domain of its own, so values written by one test
        // don't show in the next.
        defaults = std::make_unique<UserDefaults>(QStringLiteral("com.obrenvale.BookmarksTest%1").arg(++domainNumber));
        root = makeTempDir(QStringLiteral("favourites"));
        log = std::make_shared<RecordingLogger>();
        Log::addLogger(log);
    }
    void TearDown() override { Log::removeLogger(log); }

    // Creates the folder on disk before returning its file URL, so each bookmark points at a real
    // folder.
    QUrl folder(const QString& name)
    {
        QDir().mkpath(root + "/" + name);
        return QUrl::fromLocalFile(root + "/" + name);
    }
    QStringList names(const UserDefaultBookmarks& bookmarks)
    {
        QStringList result;
        // Names come from URLs() only; an unresolved element gives no URL there, which is how a
        // count of 2 can go with a single name below.
        for (const QUrl& url : bookmarks.URLs())
            result << QDir(url.toLocalFile()).dirName();
        return result;
    }

    static inline int domainNumber = 0;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<RecordingLogger> log;
    QString root;
};

TEST_F(UserDefaultBookmarksTest, MissingOrMistypedValueLoadsAnEmptyList)
{
    // A missing value, a text and a number all load as an empty list instead of failing.
    for (const QVariant& stored : {QVariant(), QVariant(QStringLiteral("not a list")), QVariant(qlonglong(3))}) {
        defaults->setObject(stored, FavoriteFolderBookmarksKey);
        UserDefaultBookmarks bookmarks(FavoriteFolderBookmarksKey, defaults.get());
        EXPECT_EQ(bookmarks.count(), 0);
        EXPECT_TRUE(bookmarks.URLs().isEmpty());
    }
    // Elements that are not data are skipped with a line; the rest load.
    defaults->setObject(QVariantList{QStringLiteral("text"), FolderBookmark::bookmarkDataForURL(folder("A"))},
                        FavoriteFolderBookmarksKey);
    UserDefaultBookmarks bookmarks(FavoriteFolderBookmarksKey, defaults.get());
    EXPECT_EQ(names(bookmarks), QStringList{"A"});
    Log::flush();
    EXPECT_TRUE(log->contains("Failed to load bookmark item from preferences"));
}

TEST_F(UserDefaultBookmarksTest, InsertsAtBothEndsAndStoresBookmarkData)
{
    UserDefaultBookmarks bookmarks(FavoriteFolderBookmarksKey, defaults.get());
    bookmarks.insertURL(folder("B"), 0);
    bookmarks.insertURL(folder("C"), bookmarks.count());
    bookmarks.insertURL(folder("A"), 0);
    EXPECT_EQ(names(bookmarks), (QStringList{"A", "B", "C"}));
    const QVariant stored = defaults->objectForKey(FavoriteFolderBookmarksKey);
    ASSERT_EQ(stored.typeId(), QMetaType::QVariantList);
    ASSERT_EQ(stored.toList().size(), 3);
    EXPECT_EQ(stored.toList().at(0).typeId(), QMetaType::QByteArray);
    EXPECT_EQ(FolderBookmark::URLByResolvingBookmarkData(stored.toList().at(0).toByteArray()), folder("A"));
}

TEST_F(UserDefaultBookmarksTest, MovesItemsAsABlock)
{
    // The indexes move as a block in their old order, and `to` is a position in the list before
    // the move: {1,3} to 0 puts B and D first; {0,1} to 4 lands A and B just before E, the old
    // item 4; {0,1} to 5 puts them at the end; {0,4} to 2 puts A and E before C, giving B A E C D;
    // an empty set changes nothing.
    struct Case {
        QSet<qsizetype> indexes;
        qsizetype to;
        QStringList expected;
    } cases[] = {
        {{1, 3}, 0, {"B", "D", "A", "C", "E"}}, {{0, 1}, 4, {"C", "D", "A", "B", "E"}},
        {{0, 1}, 5, {"C", "D", "E", "A", "B"}}, {{0, 4}, 2, {"B", "A", "E", "C", "D"}},
        {{3}, 1, {"A", "D", "B", "C", "E"}},    {{}, 2, {"A", "B", "C", "D", "E"}},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty key, and the inner scope ends the first instance before
        // the reload reads the settings.
        defaults->removeObjectForKey(FavoriteFolderBookmarksKey);
        {
            UserDefaultBookmarks bookmarks(FavoriteFolderBookmarksKey, defaults.get());
            for (const char* name : {"A", "B", "C", "D", "E"})
                bookmarks.insertURL(folder(name), bookmarks.count());
            bookmarks.moveBookmarkItemsAtIndexes(c.indexes, c.to);
            EXPECT_EQ(names(bookmarks), c.expected) << c.to;
        }
        // A new instance made from the settings shows the moved order.
        UserDefaultBookmarks reloaded(FavoriteFolderBookmarksKey, defaults.get());
        EXPECT_EQ(names(reloaded), c.expected) << c.to;
    }
}

TEST_F(UserDefaultBookmarksTest, RemovesAndComparesPathsNotTexts)
{
    UserDefaultBookmarks bookmarks(FavoriteFolderBookmarksKey, defaults.get());
    for (const char* name : {"A", "Bb", "C"})
        bookmarks.insertURL(folder(name), bookmarks.count());
    // A trailing slash makes no difference, but a name in other letter case or a URL that is no
    // local file does: Bb and BB are different folders.
    EXPECT_TRUE(bookmarks.containsURL(QUrl::fromLocalFile(root + "/Bb/")));
    EXPECT_TRUE(bookmarks.containsURL(QUrl::fromLocalFile(root + "/Bb")));
    EXPECT_FALSE(bookmarks.containsURL(QUrl::fromLocalFile(root + "/BB")));
    EXPECT_FALSE(bookmarks.containsURL(QUrl(QStringLiteral("https://example.invalid") + root + "/Bb")));
    // Removing indexes 0 and 2 of A, Bb, C leaves Bb, read back through a new instance.
    bookmarks.removeBookmarkItemsAtIndexes({0, 2});
    EXPECT_EQ(names(UserDefaultBookmarks(FavoriteFolderBookmarksKey, defaults.get())), QStringList{"Bb"});
}

TEST_F(UserDefaultBookmarksTest, AFolderThatIsGoneOrNowAFileStaysInTheListUnresolved)
{
    struct Case {
        const char* what;
        std::function<void(const QString&)> replace;
    } cases[] = {
        {"gone", [](const QString&) {}},
        {"a file", [](const QString& path) { writeFile(path, "not a folder"); }},
    };
    for (const Case& c : cases) {
        defaults->removeObjectForKey(FavoriteFolderBookmarksKey);
        // Clears the folders of the previous case, so Kept and Gone are made afresh each time.
        QDir(root).removeRecursively();
        {
            UserDefaultBookmarks bookmarks(FavoriteFolderBookmarksKey, defaults.get());
            for (const char* name : {"Kept", "Gone"})
                bookmarks.insertURL(folder(name), bookmarks.count());
        }
        const QVariant before = defaults->objectForKey(FavoriteFolderBookmarksKey);
        // Gone is removed after its bookmark is stored, so the next load cannot resolve it; the
        // file case then puts a plain file at the same path.
        ASSERT_TRUE(QDir(root + "/Gone").removeRecursively());
        c.replace(root + "/Gone");
        log->clear();
        UserDefaultBookmarks bookmarks(FavoriteFolderBookmarksKey, defaults.get());
        EXPECT_EQ(bookmarks.count(), 2) << c.what;
        EXPECT_EQ(names(bookmarks), QStringList{"Kept"}) << c.what;
        EXPECT_FALSE(bookmarks.containsURL(QUrl::fromLocalFile(root + "/Gone"))) << c.what;
        Log::flush();
        EXPECT_TRUE(log->contains("Failed to get URL for bookmark")) << c.what;
        // Writing keeps the unresolved element byte for byte.
        bookmarks.insertURL(folder("New"), 0);
        const QVariantList after = defaults->objectForKey(FavoriteFolderBookmarksKey).toList();
        ASSERT_EQ(after.size(), 3) << c.what;
        // The new item takes index 0, so the two older elements, Kept and the unresolved Gone,
        // must equal the list stored before.
        EXPECT_EQ(after.mid(1), before.toList()) << c.what;
    }
}

TEST_F(UserDefaultBookmarksTest, BookmarkDataRefusesForeignBytesAndTellsAReplacedFolder)
{
    const QUrl url = folder("Stale");
    const QByteArray data = FolderBookmark::bookmarkDataForURL(url);
    ASSERT_FALSE(data.isEmpty());
    // stale starts true, so the check below proves the call sets it to false.
    bool stale = true;
    EXPECT_EQ(FolderBookmark::URLByResolvingBookmarkData(data, &stale), url);
    EXPECT_FALSE(stale);
    // The old folder lives on elsewhere, so the new one at its path has another inode.
    ASSERT_TRUE(QDir().rename(url.toLocalFile(), root + "/Moved"));
    ASSERT_TRUE(QDir().mkpath(url.toLocalFile()));
    // The path still resolves to the same URL, but stale is set because the folder found there is
    // not the one that was bookmarked.
    EXPECT_EQ(FolderBookmark::URLByResolvingBookmarkData(data, &stale), url);
    EXPECT_TRUE(stale);
    // Empty, short binary, oversized and hand-written data all fail to resolve, each with the
    // error set, even with no stale flag passed.
    for (const QByteArray& foreign : {QByteArray(), QByteArray("book\0mark", 9), QByteArray(100000, 'x'),
                                      QByteArray("<plist><dict><key>path</key><string>relative</string></dict></plist>")}) {
        Error error;
        EXPECT_FALSE(FolderBookmark::URLByResolvingBookmarkData(foreign, nullptr, &error).isValid());
        EXPECT_FALSE(error.isNull());
    }
}

} // namespace
