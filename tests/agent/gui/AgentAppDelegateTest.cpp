// The agent delegate's life: the status item at launch, termination and the order of its
// shut-down, with a stand-in watcher and status bar.
#include "agent/AgentAppDelegate.h"
#include "agent/gui/MenuStatusItem.h"
#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "core/OVTWWatcher.h"
#include "platform/base/Log.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/images/PdfPageRenderer.h"
#include "platform/settings/Preferences.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Keeps only the name of each image set, in order, so a test can compare the whole sequence joined
// by commas; menu, highlight and alternate-image calls are dropped.
class RecordingStatusItem : public StatusItem {
public:
    void setMenu(QMenu*) override {}
    void setHighlightMode(bool) override {}
    void setImage(const StatusItemImage& image) override { images << image.name; }
    void setAlternateImage(const StatusItemImage&) override {}
    QStringList images;
};

// Each request appends a new recording item, so items.size() counts how many status items were
// asked for; removal is ignored, so removed items stay in the list.
class RecordingStatusBar : public StatusBar {
public:
    std::shared_ptr<StatusItem> statusItemWithLength(double) override
    {
        items << std::make_shared<RecordingStatusItem>();
        return items.last();
    }
    void removeStatusItem(const std::shared_ptr<StatusItem>&) override {}
    QList<std::shared_ptr<RecordingStatusItem>> items;
};

// A watcher with a queue of its own that, like the folder watcher, drains it when destroyed.
class QueueWatcher : public OVTWWatcher {
public:
    explicit QueueWatcher(bool startSucceeds) : m_startSucceeds(startSucceeds) {}
    // Blocks until every block already queued on `queue` has run, so a block still sleeping there
    // holds up this destructor, and whatever owns the watcher, until it finishes.
    ~QueueWatcher() override { queue.sync([] {}); }
    // Fails with ENOENT when built with false; the stop-logging test looks for that error's text,
    // "No such file or directory", in the start failure line.
    bool startWatching(Error* error) override
    {
        if (!m_startSucceeds) {
            setError(error, Error(NSPOSIXErrorDomain, ENOENT));
            return false;
        }
        return watching = true;
    }
    // Returns whether a watch was running, so a stop after a failed start returns false; the
    // stop-logging test expects that to give one "Could not stop monitoring" line.
    bool stopWatching(Error*) override
    {
        const bool was = watching;
        watching = false;
        return was;
    }
    DispatchQueue queue{QStringLiteral("test.QueueWatcher")};
    bool watching = false;

private:
    bool m_startSucceeds;
};

class AgentAppDelegateTest : public ::testing::Test {
protected:
    // The logger is registered before any launch so that lines written during launch and shut-down
    // can be counted.
    void SetUp() override
    {
        defaults().setBool(true, DefaultsKey::allowAgentToRunInBackground);
        defaults().setBool(true, DefaultsKey::showMenuIcon);
        logger = std::make_shared<RecordingLogger>();
        Log::addLogger(logger);
    }
    void TearDown() override
    {
        // applicationWillTerminate sets the renderer's cancel flag and the preferences' quitting
        // flag; both are reset here because the termination test expects them false at the start
        // of a test.
        Log::removeLogger(logger);
        PdfPageRenderer::resumeAfterCancelForTesting();
        Preferences::resumeAfterQuitForTesting();
    }
    // One shared defaults object, so values written here persist for every later launch in the
    // process.
    static AppUserDefaults& defaults() { return AppUserDefaults::sharedTallywickDefaults(); }

    // A delegate through will- and did-finish-launching, its watcher kept in `watcher`.
    std::unique_ptr<AgentAppDelegate> launch(bool startSucceeds)
    {
        auto delegate = std::make_unique<AgentAppDelegate>();
        delegate->setArguments({"TallywickAgent"});
        delegate->setAgentBundlePath(tw::test::makeTempDir("bundle") + "/T.app/Contents/Helpers/A.app");
        // Every status menu the delegate builds draws into the fixture's `bar`, so the tests read
        // its images from `bar.items`.
        delegate->setStatusMenuFactory([this](MenuStatusItemDelegate* menuDelegate) -> std::unique_ptr<AgentStatusMenu> {
            return std::make_unique<MenuStatusItem>(menuDelegate, bar);
        });
        // Only a raw pointer is kept; the delegate owns the watcher, so `watcher` must not be used
        // once the delegate is gone.
        delegate->setWatcherFactory([this, startSucceeds] {
            auto w = std::make_unique<QueueWatcher>(startSucceeds);
            watcher = w.get();
            return w;
        });
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
        return delegate;
    }
    int linesStartingWith(const QString& prefix)
    {
        // Flushed first so lines still waiting to be written are counted; each matching line adds
        // the bool's 1.
        Log::flush();
        int n = 0;
        for (const QString& line : logger->texts())
            n += line.startsWith(prefix);
        return n;
    }

    RecordingStatusBar bar;
    QueueWatcher* watcher = nullptr;
    std::shared_ptr<RecordingLogger> logger;
};

TEST_F(AgentAppDelegateTest, TheStatusItemShowsOnFromLaunchUntilMonitoringHasStarted)
{
    // `bar.items` is cleared on each pass so `first()` is this launch's item; the delegate is
    // destroyed at the end of each pass.
    for (const bool startSucceeds : {true, false}) {
        bar.items.clear();
        auto delegate = launch(startSucceeds);
        ASSERT_EQ(bar.items.size(), 1);
        // The start is queued on the main queue and has not run yet.
        EXPECT_FALSE(delegate->isMonitoring());
        EXPECT_EQ(bar.items.first()->images.join(','), "MenuBarOnTemplate");
        // Waits for a second image: the last one is On after a successful start and Off after a
        // failed one.
        tw::test::waitUntil([&] { return bar.items.first()->images.size() > 1; });
        EXPECT_EQ(bar.items.first()->images.last(), QString(startSucceeds ? "MenuBarOnTemplate" : "MenuBarOffTemplate"));
        EXPECT_EQ(delegate->isMonitoring(), startSucceeds);
    }
}

TEST_F(AgentAppDelegateTest, AStopThatFindsNothingRunningIsLoggedOnce)
{
    {
        auto delegate = launch(false);
        // The start runs later, so this waits for its failure line before terminating.
        ASSERT_TRUE(tw::test::waitUntil([&] { return linesStartingWith("Could not start monitoring: ") == 1; }))
            << logger->texts().join('\n').toStdString();
        delegate->applicationWillTerminate();
    }
    EXPECT_EQ(linesStartingWith("Could not stop monitoring: "), 1) << logger->texts().join('\n').toStdString();
    // The failed start says why.
    EXPECT_TRUE(logger->texts().filter("Could not start monitoring: ").join("").contains("No such file or directory"))
        << logger->texts().join('\n').toStdString();
}

// The watcher's queue is still busy sleeping when the delegate is destroyed; the block must still
// find the shared delegate and read the same URL from it.
TEST_F(AgentAppDelegateTest, TheWatcherDrainsWhileTheDelegateIsWhole)
{
    auto delegate = launch(true);
    ASSERT_TRUE(tw::test::waitUntil([&] { return delegate->isMonitoring(); }));
    const QUrl expected = delegate->tallywickApplicationURL();
    std::atomic<bool> running{false};
    QUrl seen;
    bool reached = false;
    // Work under way on the watcher's queue that, like the pipeline's hand-off, reaches the
    // delegate after the shut-down has begun.
    watcher->queue.async([&] {
        running = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (AgentAppDelegate* shared = AgentAppDelegate::sharedDelegate()) {
            reached = true;
            seen = shared->tallywickApplicationURL();
        }
    });
    // Spins until the block has begun, so the reset below starts while the block is mid-sleep
    // rather than before it runs.
    while (!running)
        std::this_thread::yield();
    // The checks below depend on this returning only after the watcher's destructor has drained
    // its queue, which settles `reached` and `seen` with no other synchronisation.
    delegate.reset();
    EXPECT_TRUE(reached);
    EXPECT_EQ(seen, expected);
}

// Before the watcher drains its queue: neither a page being drawn nor a wait for another
// program's settings lock holds the shut-down.
TEST_F(AgentAppDelegateTest, TerminationStopsAnyPageBeingDrawnAndAnyWaitForTheSettingsLock)
{
    auto delegate = launch(true);
    EXPECT_FALSE(PdfPageRenderer::isCancelled());
    EXPECT_FALSE(Preferences::isQuitting());
    delegate->applicationWillTerminate();
    EXPECT_TRUE(PdfPageRenderer::isCancelled());
    EXPECT_TRUE(Preferences::isQuitting());
}

} // namespace
