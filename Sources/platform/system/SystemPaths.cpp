#include "platform/system/SystemPaths.h"

#include "platform/apps/Bundle.h"

#include <QDir>
#include <mutex>

namespace {
std::mutex g_mutex;
QString g_coreServices;

// A leading "~" stands for the home folder, as the platform's folder lookups expand it.
QString expandTilde(const QString& path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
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
    if (!fromEnvironment.isEmpty())
        return expandTilde(fromEnvironment);
    return Bundle::mainBundle().resourcePath() + QStringLiteral("/CoreServices");
}

void SystemPaths::setCoreServicesFolder(const QString& path)
{
    std::lock_guard lock(g_mutex);
    g_coreServices = expandTilde(path);
}
