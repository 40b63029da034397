#pragma once

#include <QStringList>

// The names a symbolic link leads to, hop by hop, each as an absolute path (a relative
// target is taken from its link's folder): a settings file kept in a dotfiles folder stays a
// link, and what is read and watched is where it leads.
class SymbolicLinkChain {
public:
    // What the walk found at the name it ended on (`path` itself when that is no link): its
    // device and inode, or that nothing was there, so that a later look can tell it is the same.
    struct End {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const End&) const = default;
    };

    // Empty when `path` is no link. Stops at a link that cannot be read; `loops` tells a chain
    // that reaches no name but a link within MaximumHops.
    static QStringList of(const QString& path, bool* loops = nullptr, End* end = nullptr);
    static constexpr int MaximumHops = 40;
};
