#include "platform/settings/SettingsLock.h"
#include "support/ForeignLockHolder.h"
#include "support/TestEnvironment.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

namespace {

// Waits for `done` on a thread that runs no event loop; false when `seconds` passed first.
bool spinUntil(const std::atomic<bool>& done, int seconds)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done.load();
}

// A thread here holding one lock file holds up no take of another: where another process holds
// that one, the main thread gives up at once and the last write at exit once its deadline
// passed, both while the first is still held here.
TEST(SettingsLockTest, AHoldHereOfOneLockFileNeverStretchesTheWaitForAnother)
{
    struct Case {
        const char* name;
        SettingsLock::Wait wait;
    };
    for (const Case& c : {Case{"the main thread", SettingsLock::Wait::Never}, Case{"the last write at exit", SettingsLock::Wait::Awhile}}) {
        SCOPED_TRACE(c.name);
        const QString folder = tw::test::makeTempDir("locks");
        const QString ours = folder + "/a.plist.lock", theirs = folder + "/b.plist.lock";
        tw::test::ForeignLockHolder holder(theirs, 300);
        ASSERT_TRUE(holder.started()) << "the child never took the lock";

        // A bound against a hang only: a take that waits for this hold makes it run out.
        std::atomic<bool> holding{false}, taken{false}, ranOut{false};
        std::thread worker([&] {
            const SettingsLock hold(ours, SettingsLock::Wait::Queued);
            holding = hold.held();
            ranOut = !spinUntil(taken, 20);
        });
        const bool held = spinUntil(holding, 10);
        bool busy = false, got = false;
        {
            const SettingsLock take(theirs, c.wait);
            busy = take.busy();
            got = take.held();
        }
        taken = true;
        worker.join();
        ASSERT_TRUE(held) << "the worker never held its lock";
        EXPECT_FALSE(ranOut) << "the take waited for this process's hold of another lock file";
        EXPECT_FALSE(got);
        EXPECT_TRUE(busy);
    }
}

} // namespace
