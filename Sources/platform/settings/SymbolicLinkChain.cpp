#include "platform/settings/SymbolicLinkChain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A name opened without following it, and what it is.
struct Opened {
    int fd = -1;
    struct stat st {};
};

bool openEntry(int folder, const char* name, Opened* entry)
{
    entry->fd = ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry->fd < 0)
        return false;
    if (::fstat(entry->fd, &entry->st) == 0)
        return true;
    const int error = errno;
    ::close(entry->fd);
    entry->fd = -1;
    errno = error;
    return false;
}

// The text of the link that was opened and judged (not of whatever has its name now); null
// with errno when it cannot be read.
QByteArray linkText(const Opened& link)
{
    QByteArray text(qsizetype(link.st.st_size > 0 ? link.st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlinkat(link.fd, "", text.data(), size_t(text.size()));
    if (n <= 0 || n >= text.size()) {
        if (n >= 0)
            errno = n == 0 ? ENOENT : ENAMETOOLONG; // empty, or grown since it was looked at
        return {};
    }
    text.truncate(n);
    return text;
}

QList<QByteArray> componentsOf(const QByteArray& path)
{
    QList<QByteArray> parts = path.split('/');
    parts.removeAll(QByteArray());
    return parts;
}

// The folders from the root to where the walk is, each open as it was entered and judged,
// so that ".." goes back to the folder the walk came through.
class FolderStack {
public:
    FolderStack() = default;
    ~FolderStack()
    {
        while (!m_levels.empty())
            pop();
    }
    FolderStack(const FolderStack&) = delete;
    FolderStack& operator=(const FolderStack&) = delete;

    bool enterRoot()
    {
        Opened root;
        if (!openEntry(AT_FDCWD, "/", &root))
            return false;
        m_levels.push_back(root);
        return true;
    }
    const Opened& top() const { return m_levels.back(); }
    void enter(const Opened& folder) { m_levels.push_back(folder); }
    // The root's ".." is the root, as it is for the kernel.
    void up()
    {
        if (m_levels.size() > 1)
            pop();
    }
    void toRoot()
    {
        while (m_levels.size() > 1)
            pop();
    }
    // The folder where the walk is; the caller closes it.
    int release()
    {
        const int fd = m_levels.back().fd;
        m_levels.pop_back();
        return fd;
    }

private:
    void pop()
    {
        ::close(m_levels.back().fd);
        m_levels.pop_back();
    }

    std::vector<Opened> m_levels;
};

} // namespace

SymbolicLinkChain::SymbolicLinkChain(const QString& path)
{
    FolderStack folders;
    if (!folders.enterRoot()) {
        m_error = errno;
        return;
    }
    QString current = path; // the name the walk looks for now, as a path (for hops())
    QList<QByteArray> pending = componentsOf(QFile::encodeName(QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path));
    int links = 0;
    for (;;) {
        // Every name before the last is a folder to enter, or a link leading to one.
        while (pending.size() > 1) {
            const QByteArray part = pending.takeFirst();
            if (part == ".")
                continue;
            if (part == "..") {
                folders.up();
                continue;
            }
            Opened entry;
            if (!openEntry(folders.top().fd, part.constData(), &entry)) {
                m_error = errno;
                return;
            }
            if (isForeign(folders.top().st, entry.st) || !(S_ISDIR(entry.st.st_mode) || S_ISLNK(entry.st.st_mode))) {
                m_foreign = isForeign(folders.top().st, entry.st);
                m_error = m_foreign ? EACCES : ENOTDIR;
                ::close(entry.fd);
                return;
            }
            if (S_ISDIR(entry.st.st_mode)) {
                folders.enter(entry);
                continue;
            }
            const QByteArray text = linkText(entry);
            const int error = errno;
            ::close(entry.fd);
            if (++links > MaximumHops) {
                m_loops = true;
                return;
            }
            if (text.isNull()) {
                m_error = error;
                return;
            }
            if (text.startsWith('/'))
                folders.toRoot();
            pending = componentsOf(text) + pending;
        }
        m_name = pending.isEmpty() ? QByteArray(".") : pending.first();
        Opened entry;
        // Nothing there (or nothing to be looked at): the walk ends in this folder.
        if (!openEntry(folders.top().fd, m_name.constData(), &entry))
            break;
        m_foreign = isForeign(folders.top().st, entry.st);
        const QByteArray text = !m_foreign && S_ISLNK(entry.st.st_mode) ? linkText(entry) : QByteArray();
        ::close(entry.fd);
        if (text.isNull())
            break; // no link, a foreign one, or one that cannot be read: the walk ends on it
        if (++links > MaximumHops) {
            m_loops = true;
            return;
        }
        const QString next = QFile::decodeName(text);
        current = QDir::isAbsolutePath(next) ? next : QFileInfo(current).absolutePath() + QLatin1Char('/') + next;
        m_hops << current;
        if (text.startsWith('/'))
            folders.toRoot();
        pending = componentsOf(text);
    }
    m_folder = folders.release();
}

SymbolicLinkChain::~SymbolicLinkChain()
{
    if (m_folder >= 0)
        ::close(m_folder);
}

int SymbolicLinkChain::takeFolder()
{
    return std::exchange(m_folder, -1);
}

QStringList SymbolicLinkChain::of(const QString& path)
{
    // A name that is no link leads nowhere further, whatever is on the way to it.
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return {};
    return SymbolicLinkChain(path).hops();
}

bool SymbolicLinkChain::isForeign(const struct stat& folder, const struct stat& entry)
{
    // Group-writable counts too (as protected_regular=2 has it): its members are other users.
    // Without the sticky bit anyone who may write the folder may replace what is in it, so
    // only what its owner or this user put there counts, as with it.
    const bool shared = folder.st_mode & (S_IWGRP | S_IWOTH);
    return shared && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

QString SymbolicLinkChain::folderOf(const QString& path, QByteArray* name)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    *name = QFile::encodeName(path.mid(slash + 1));
    return slash > 0 ? path.left(slash) : slash == 0 ? QStringLiteral("/") : QStringLiteral(".");
}
