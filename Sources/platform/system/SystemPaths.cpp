/*
 * Names platform folders: the core-services folder comes from an override, then an environment
 * variable, then the main bundle. The logs folder sits under the XDG data home. The private
 * temporary folder is accepted only when lstat shows a folder of this user with no group or other
 * permissions. The override is stored already tilde-expanded, and the fallback temporary folder is
 * made at most once per process.
 */
#include "platform/system/SystemPaths.h"

#include "platform/apps/Bundle.h"
#include "platform/base/XdgBaseDirectories.h"

#include <QDir>
#include <QFile>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {
std::mutex g_mutex;
QString g_coreServices;

bool isPrivateFolder(const QString& path)
{
    struct stat st {};
    // lstat does not follow a link, so a link to a suitable folder fails the check.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}
} // namespace

QString SystemPaths::coreServicesFolder()
{
    {
        std::lock_guard lock(g_mutex);
        if (!g_coreServices.isEmpty())
            return g_coreServices;
    }
    const QString fromEnvironment = qEnvironmentVariable("TALLYWICK_CORESERVICES_DIR");
    // The environment value is expanded on each call and never cached.
    if (!fromEnvironment.isEmpty())
        return expandingTildeInPath(fromEnvironment);
    return Bundle::mainBundle().resourcePath() + QStringLiteral("/CoreServices");
}

void SystemPaths::setCoreServicesFolder(const QString& path)
{
    std::lock_guard lock(g_mutex);
    g_coreServices = expandingTildeInPath(path);
}

QString SystemPaths::logsFolder()
{
    QString base = XdgBaseDirectories::dataHome();
    if (base.isEmpty())
        base = privateTemporaryFolder();
    return QDir(base).filePath(QStringLiteral("Tallywick/Logs"));
}

QString SystemPaths::privateTemporaryFolder()
{
    const QString runtime = XdgBaseDirectories::runtimeDirectory();
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return runtime;
    const QString base = QDir::tempPath() + QStringLiteral("/tallywick-") + QString::number(::getuid());
    ::mkdir(QFile::encodeName(base).constData(), 0700);
    if (isPrivateFolder(base))
        return base;
    static std::once_flag once;
    static QString fresh;
    // call_once runs only once, so if mkdtemp fails, fresh stays empty and every later call
    // returns empty without retrying.
    std::call_once(once, [&] {
        QByteArray pattern = QFile::encodeName(base + QStringLiteral("-XXXXXX"));
        if (::mkdtemp(pattern.data()))
            fresh = QFile::decodeName(pattern);
    });
    return fresh;
}

QString SystemPaths::expandingTildeInPath(const QString& path)
{
    // Only the current user's home is meant; "~name" is returned unchanged.
    if (path == QLatin1String("~"))
        return XdgBaseDirectories::homeFolder();
    if (path.startsWith(QLatin1String("~/")))
        return XdgBaseDirectories::homeFolder() + path.mid(1);
    return path;
}
