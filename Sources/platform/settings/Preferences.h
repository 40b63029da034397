#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <optional>

// The preferences store (Core Foundation preferences' role): one XML property list per
// domain at ${XDG_CONFIG_HOME:-~/.config}/Tallywick/Preferences/<domain>.plist.
//
// Reads see the file as it is now: each read stats the file and parses it again only when
// its inode, size or modification time changed, keeping this process's unsaved changes
// over what it finds. A file caught half saved (damaged, empty, or gone for a moment) is
// read again after a short wait; while it stays unreadable the last good values are used.
//
// Synchronize takes an advisory lock on "<domain>.plist.lock", merges this process's changed
// keys over the newest file, writes it atomically (temporary file + rename, beside the file a
// symbolic link points at, so the link stays) and reloads the rest, so two processes writing
// different keys never lose each other's. The application's main thread never waits for the
// lock to synchronize: where another process holds it, the changes wait and are written
// shortly after (an exchange then tells its caller to try again, see there).
// A file that stays damaged is replaced only then, after a copy of it was kept as
// "<file>.corrupt-<timestamp>-<random>"; a file that cannot be read is never replaced. The
// temporary file and the copy are made under names no one can guess, exclusively: whatever
// already has such a name (another user's file, a FIFO) is never opened, renamed or removed.
// Changes nobody synchronizes are written within a second, and at exit.
//
// Through a symbolic link, only a file that is (or may still become) a property list with a
// dictionary at its top, and that this user could write in place, is replaced; the write
// happens in the target's folder as it was opened for the read. A file is settings only when
// the file opened, at every read, belongs to this user or to root; in a folder others may
// write, another user's link anywhere on the way is not followed, nor is anything beneath
// another user's folder there read or written: the values stay as last read, and changes in
// memory. A domain is at most 4 MiB:
// a larger file is never read whole (our own is renamed aside and the domain starts again),
// and changes that would make it larger are kept in memory only.
class Preferences {
public:
    static QVariant copyAppValue(const QString& key, const QString& applicationID);
    // A null QVariant removes the key. Values must be property lists; others are refused.
    static bool setAppValue(const QString& key, const QVariant& value, const QString& applicationID);
    static bool appSynchronize(const QString& applicationID);
    // Synchronizes the domain with a read-and-write of one key that no other process comes
    // between (two programs claiming one task): under the lock, `change` sees the key's newest
    // value and gives the new one (null removes it), or nullopt to leave it; it must not use
    // the store. Returns whether it gave one; that value stays in memory if it cannot be written.
    // On the main thread it never waits for another process's lock: while that is held,
    // `change` is not called, false is returned and `lockBusy` is set, so the caller tries again.
    static bool exchangeAppValue(const QString& key,
                                 const std::function<std::optional<QVariant>(const QVariant& current)>& change,
                                 const QString& applicationID, bool* lockBusy = nullptr);
    static QVariantMap copyAllValues(const QString& applicationID);

    static QString preferencesFolder();
    static QString domainPath(const QString& applicationID);
    // Runs after the file to replace was checked, just before its replacement is written.
    static void setBeforeReplaceHookForTesting(std::function<void()> hook);
    // Runs before each look again at a file that seemed caught in the middle of a save.
    static void setBeforeRereadHookForTesting(std::function<void()> hook);
    // Forgets every cached domain and its unsaved changes (tests that change XDG_CONFIG_HOME).
    static void resetCache();

    // For a program that is quitting: a thread waiting for another process's lock stops
    // waiting (within a moment), and later waits end at once; their synchronize does nothing
    // and returns false. The last write at exit still waits its short while. Safe from any thread.
    static void announceQuit();
    static bool isQuitting();
    // Tests run on after a quit.
    static void resumeAfterQuitForTesting();
    // While held, changes nobody synchronizes stay unwritten, also by an autosave already due
    // (a test that watches them unsaved); released, they are written soon, as usual. The
    // write at exit is not held.
    static void holdAutosaveForTesting(bool held);
};
