#pragma once

#include <QStringList>

struct stat;

// The names a symbolic link leads to, hop by hop, each as an absolute path (a relative
// target is taken from its link's folder): a settings file kept in a dotfiles folder stays a
// link, and what is read and watched is where it leads.
class SymbolicLinkChain {
public:
    // What the walk found at the name it ended on (`path` itself when that is no link): its
    // device and inode, or that nothing was there, and the folder it looked in, so that a
    // later look can tell it is the same.
    struct End {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        quint64 folderDevice = 0;
        quint64 folderInode = 0;
        bool operator==(const End&) const = default;
    };

    // Empty when `path` is no link. Stops at a link that cannot be read; `loops` tells a chain
    // that reaches no name but a link within MaximumHops. A link that is foreign (see
    // isForeign) is not followed: the walk ends on it, and `foreign` tells that the name it
    // ended on, link or file, is foreign. So is every name, there or not, beneath a folder
    // that is itself foreign in its parent, however far up: another user's folder made at a
    // free name in a shared folder is theirs, and so is all it holds.
    static QStringList of(const QString& path, bool* loops = nullptr, End* end = nullptr, bool* foreign = nullptr);
    static constexpr int MaximumHops = 40;

    // Whether `entry`, met in `folder`, is another user's in a shared folder: the folder is
    // sticky and others may write it, and the entry belongs neither to this user nor to the
    // folder's owner. Anyone could have put it there, so it is not ours to follow, read or
    // write (the kernel's protected_symlinks and protected_regular rules, which a walk that
    // reads links itself would otherwise bypass).
    static bool isForeign(const struct stat& folder, const struct stat& entry);

    // The folder `path` names its last component in ("/" or "." where it has none above it),
    // and that component, encoded for the file system.
    static QString folderOf(const QString& path, QByteArray* name);
    // The End of a look at `folder` and at the entry in it (null when nothing was there).
    static End endOf(const struct stat& folder, const struct stat* entry);
};
