#include "platform/settings/SymbolicLinkChain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the folder open at `fd`, whose stat is `folder`, or any folder above it up to the
// root, is foreign in its own parent: another user's folder made at a free name in a shared
// one is theirs to fill, however what it holds is owned.
bool liesInForeignFolder(int fd, struct stat folder)
{
    int held = -1; // the folder judged now, once above the first
    bool foreign = false;
    for (;;) {
        const int parent = ::openat(held >= 0 ? held : fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (held >= 0)
            ::close(held);
        held = parent;
        struct stat above {};
        if (parent < 0 || ::fstat(parent, &above) != 0)
            break;
        if (above.st_dev == folder.st_dev && above.st_ino == folder.st_ino)
            break; // the root is its own parent
        if (SymbolicLinkChain::isForeign(above, folder)) {
            foreign = true;
            break;
        }
        folder = above;
    }
    if (held >= 0)
        ::close(held);
    return foreign;
}

// The folder and the entry a path names, looked at through the folder opened once, so that
// the entry, its folder and the link text read all belong together.
class Hop {
public:
    explicit Hop(const QString& path)
    {
        const QString folder = SymbolicLinkChain::folderOf(path, &m_name);
        m_fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0 || ::fstat(m_fd, &m_folder) != 0)
            return;
        m_folderKnown = true;
        m_there = ::fstatat(m_fd, m_name.constData(), &m_entry, AT_SYMLINK_NOFOLLOW) == 0;
        m_inForeignFolder = liesInForeignFolder(m_fd, m_folder);
    }
    ~Hop()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Hop(const Hop&) = delete;
    Hop& operator=(const Hop&) = delete;

    SymbolicLinkChain::End end() const
    {
        return m_folderKnown ? SymbolicLinkChain::endOf(m_folder, m_there ? &m_entry : nullptr) : SymbolicLinkChain::End{};
    }
    bool isLink() const { return m_there && S_ISLNK(m_entry.st_mode); }
    // The entry is foreign in its folder, or the name is beneath a foreign folder (there or not).
    bool isForeign() const { return m_inForeignFolder || (m_there && SymbolicLinkChain::isForeign(m_folder, m_entry)); }
    // The link's text; null when it cannot be read.
    QByteArray target() const
    {
        QByteArray text(size_t(m_entry.st_size > 0 ? m_entry.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlinkat(m_fd, m_name.constData(), text.data(), size_t(text.size()));
        if (n <= 0 || n >= text.size())
            return {};
        text.truncate(n);
        return text;
    }

private:
    int m_fd = -1;
    QByteArray m_name;
    bool m_folderKnown = false;
    bool m_there = false;
    bool m_inForeignFolder = false;
    struct stat m_folder {};
    struct stat m_entry {};
};

} // namespace

bool SymbolicLinkChain::isForeign(const struct stat& folder, const struct stat& entry)
{
    // Group-writable counts too (as protected_regular=2 has it): its members are other users.
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWGRP | S_IWOTH));
    return shared && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

QString SymbolicLinkChain::folderOf(const QString& path, QByteArray* name)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    *name = QFile::encodeName(path.mid(slash + 1));
    return slash > 0 ? path.left(slash) : slash == 0 ? QStringLiteral("/") : QStringLiteral(".");
}

SymbolicLinkChain::End SymbolicLinkChain::endOf(const struct stat& folder, const struct stat* entry)
{
    End e;
    e.folderDevice = quint64(folder.st_dev);
    e.folderInode = quint64(folder.st_ino);
    if (entry) {
        e.exists = true;
        e.device = quint64(entry->st_dev);
        e.inode = quint64(entry->st_ino);
    }
    return e;
}

QStringList SymbolicLinkChain::of(const QString& path, bool* loops, End* end, bool* foreign)
{
    if (loops)
        *loops = false;
    if (end)
        *end = {};
    if (foreign)
        *foreign = false;
    QStringList hops;
    QString current = path;
    for (int hop = 0; hop < MaximumHops; ++hop) {
        const Hop here(current);
        if (end)
            *end = here.end();
        if (foreign)
            *foreign = here.isForeign();
        if (!here.isLink() || here.isForeign())
            return hops;
        const QByteArray target = here.target();
        if (target.isNull())
            return hops;
        const QString next = QFile::decodeName(target);
        current = QDir::isAbsolutePath(next) ? next : QFileInfo(current).absolutePath() + QLatin1Char('/') + next;
        hops << current;
    }
    if (loops)
        *loops = true;
    return hops;
}
