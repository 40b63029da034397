#pragma once

#include <QByteArray>
#include <QStringList>

struct stat;

// The names a symbolic link leads to, hop by hop, each as an absolute path (a relative
// target is taken from its link's folder): a settings file kept in a dotfiles folder stays a
// link, and what is read and watched is where it leads.
//
// The walk goes name by name from the root, each name opened without following it and judged
// on what was opened, and reads each link's text from the very link it judged, as the kernel's
// own path walk does; so a link or folder anywhere on the way, not only at the end, is
// followed only when it is not foreign (see isForeign), and what the walk ends in is the
// folder it judged, open, whatever is switched on the way meanwhile.
class SymbolicLinkChain {
public:
    explicit SymbolicLinkChain(const QString& path);
    ~SymbolicLinkChain();
    SymbolicLinkChain(const SymbolicLinkChain&) = delete;
    SymbolicLinkChain& operator=(const SymbolicLinkChain&) = delete;

    // The names the links at the end of the path led to; empty when `path` is no link. Stops
    // at a link that cannot be read.
    const QStringList& hops() const { return m_hops; }
    // The walk met more than MaximumHops links, on the way or at the end (a loop).
    bool loops() const { return m_loops; }
    // The walk ended on a foreign link or name, or beneath a foreign folder (there or not):
    // another user's folder made at a free name in a shared folder is theirs, and so is all
    // it holds.
    bool foreign() const { return m_foreign; }
    // The folder holding the name the walk ended on, open with O_PATH (-1 where the walk could
    // not reach it: error() tells why), and that name.
    int folder() const { return m_folder; }
    int error() const { return m_error; }
    const QByteArray& name() const { return m_name; }
    // The folder's descriptor passes to the caller, who closes it.
    int takeFolder();

    // Only the hops (for a watch of the folders they lie in).
    static QStringList of(const QString& path);
    static constexpr int MaximumHops = 40;

    // Whether `entry`, met in `folder`, is another user's in a folder others may write (by
    // its group or by anyone; sticky or not): the entry belongs neither to this user nor to
    // the folder's owner. Anyone could have put it there, so it is not ours to follow, read or
    // write (the kernel's protected_symlinks and protected_regular rules, which a walk that
    // reads links itself would otherwise bypass, and which some systems turn off).
    static bool isForeign(const struct stat& folder, const struct stat& entry);

    // The folder `path` names its last component in ("/" or "." where it has none above it),
    // and that component, encoded for the file system.
    static QString folderOf(const QString& path, QByteArray* name);

private:
    class Walk;

    QStringList m_hops;
    bool m_loops = false;
    bool m_foreign = false;
    int m_folder = -1;
    int m_error = 0;
    QByteArray m_name;
};
