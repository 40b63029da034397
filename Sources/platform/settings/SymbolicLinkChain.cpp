#include "platform/settings/SymbolicLinkChain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

QStringList SymbolicLinkChain::of(const QString& path, bool* loops, End* end)
{
    if (loops)
        *loops = false;
    if (end)
        *end = {};
    QStringList hops;
    QString current = path;
    for (int hop = 0; hop < MaximumHops; ++hop) {
        const QByteArray encoded = QFile::encodeName(current);
        struct stat st {};
        const bool there = ::lstat(encoded.constData(), &st) == 0;
        if (end)
            *end = there ? End{true, quint64(st.st_dev), quint64(st.st_ino)} : End{};
        if (!there || !S_ISLNK(st.st_mode))
            return hops;
        QByteArray target(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(encoded.constData(), target.data(), size_t(target.size()));
        if (n <= 0 || n >= target.size())
            return hops;
        target.truncate(n);
        const QString next = QFile::decodeName(target);
        current = QDir::isAbsolutePath(next) ? next : QFileInfo(current).absolutePath() + QLatin1Char('/') + next;
        hops << current;
    }
    if (loops)
        *loops = true;
    return hops;
}
