/*
 * Makes a temporary file beside others in one open folder, under a name no one can guess, and then
 * either renames it over a target, keeps it, or removes it. It opens only names that did not exist
 * and records their device and inode, so every later rename or removal first checks that the name
 * still is that file. The destructor removes whatever is neither renamed nor kept.
 */
#include "platform/settings/SiblingFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::function<void(const QString&)>& beforeCreateHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

} // namespace

SiblingFile::SiblingFile(int folderFd, QByteArray name, QString infix)
    : m_folderFd(folderFd), m_base(std::move(name)), m_infix(std::move(infix))
{
}

SiblingFile::~SiblingFile()
{
    remove();
}

QByteArray SiblingFile::unguessableName(const QByteArray& name, const QString& infix)
{
    // 64 bits from the system's generator: another user cannot tell the name beforehand.
    const quint64 random = QRandomGenerator::system()->generate64();
    const QByteArray tail = QFile::encodeName(infix) + QByteArray::number(random, 16).rightJustified(16, '0');
    // Within the file name limit for any name it is made beside: the name's own part gives
    // way, cut before a UTF-8 character (one has at most three continuation bytes), never the
    // part no one can guess.
    const qsizetype fits = std::max<qsizetype>(0, std::min(name.size(), NameLimit - tail.size()));
    qsizetype kept = fits;
    // For example, where the name ends in the two bytes C3 A9 and the cut falls between them, kept
    // starts at 1, finds the continuation byte A9 there and steps back to 0, dropping the whole
    // character.
    while (kept > 0 && kept < name.size() && fits - kept < 3 && (uchar(name[kept]) & 0xC0) == 0x80)
        --kept;
    return name.left(kept) + tail;
}

bool SiblingFile::create(mode_t mode, int* error)
{
    remove();
    // A name already taken is skipped and a new one drawn; after MaximumTries such clashes the
    // error is EEXIST.
    for (int attempt = 0; attempt < MaximumTries; ++attempt) {
        const QByteArray candidate = unguessableName(m_base, m_infix);
        if (beforeCreateHook())
            beforeCreateHook()(QFile::decodeName(candidate));
        // O_EXCL and O_NOFOLLOW together never open an existing entry, a symbolic link included.
        const int fd = ::openat(m_folderFd, candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            *error = errno;
            return false;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            *error = errno;
            ::close(fd);
            return false;
        }
        m_fd = fd;
        m_name = candidate;
        m_made = true;
        m_device = st.st_dev;
        m_inode = st.st_ino;
        return true;
    }
    *error = EEXIST;
    return false;
}

bool SiblingFile::close(int* error)
{
    if (m_fd < 0)
        return true;
    const int rc = ::close(m_fd);
    m_fd = -1;
    // The descriptor is forgotten even on failure, so it is never closed twice; EINTR counts as
    // closed.
    if (rc != 0 && errno != EINTR) {
        *error = errno;
        return false;
    }
    return true;
}

bool SiblingFile::stillOurs() const
{
    struct stat st {};
    // The entry itself is compared, not what a link there points at, against the device and inode
    // recorded at create.
    return m_made && ::fstatat(m_folderFd, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == m_device
        && st.st_ino == m_inode;
}

bool SiblingFile::renameOver(const QByteArray& target, int* error)
{
    if (!stillOurs()) {
        *error = m_made ? ESTALE : EBADF;
        return false;
    }
    if (::renameat(m_folderFd, m_name.constData(), m_folderFd, target.constData()) != 0) {
        *error = errno;
        return false;
    }
    // The name now is the target's, so neither remove nor the destructor may unlink it.
    m_made = false;
    return true;
}

void SiblingFile::keep()
{
    int ignored = 0;
    close(&ignored);
    m_made = false;
}

void SiblingFile::remove()
{
    int ignored = 0;
    close(&ignored);
    // Only the file made here is unlinked, never one put under its name since.
    if (stillOurs())
        ::unlinkat(m_folderFd, m_name.constData(), 0);
    m_made = false;
}

void SiblingFile::setBeforeCreateHookForTesting(std::function<void(const QString& name)> hook)
{
    beforeCreateHook() = std::move(hook);
}
