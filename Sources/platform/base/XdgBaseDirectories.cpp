/*
 * Resolves the XDG base directories from the environment on every call and discards any value that
 * is not an absolute path. Single folders go through underHome, which uses the variable if
 * absolute, else a fixed suffix under homeFolder. Folder lists go through absoluteFolders, which
 * splits on colons and keeps only the absolute entries, cleaned.
 */
#include "platform/base/XdgBaseDirectories.h"

#include <QDir>
#include <QFile>

#include <pwd.h>
#include <unistd.h>

namespace {

QString absoluteOrEmpty(const QString& path)
{
    return QDir::isAbsolutePath(path) ? path : QString();
}

QString underHome(const char* variable, const char* fallback)
{
    const QString value = absoluteOrEmpty(qEnvironmentVariable(variable));
    if (!value.isEmpty())
        return value;
    const QString home = XdgBaseDirectories::homeFolder();
    // Without a home folder the result is empty rather than a root-relative path such as
    // "/.config".
    return home.isEmpty() ? QString() : home + QLatin1String(fallback);
}

} // namespace

QString XdgBaseDirectories::homeFolder()
{
    const QString home = absoluteOrEmpty(qEnvironmentVariable("HOME"));
    if (!home.isEmpty())
        return home;
    // When $HOME is unset or relative, the reentrant password-database lookup is used with a fixed
    // buffer. An error, no entry, a null or a relative pw_dir all give empty.
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return absoluteOrEmpty(QFile::decodeName(found->pw_dir));
    return {};
}

QString XdgBaseDirectories::dataHome()
{
    return underHome("XDG_DATA_HOME", "/.local/share");
}

QString XdgBaseDirectories::configHome()
{
    return underHome("XDG_CONFIG_HOME", "/.config");
}

namespace {
QStringList absoluteFolders(const QString& variable, const QString& fallback)
{
    QString value = qEnvironmentVariable(variable.toUtf8().constData());
    // Only an unset or empty variable uses the fallback. Example: "a:/x//y" gives ["/x/y"], and
    // "a:b" gives an empty list, not the defaults.
    if (value.isEmpty())
        value = fallback;
    QStringList folders;
    for (const QString& folder : value.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        if (QDir::isAbsolutePath(folder))
            folders << QDir::cleanPath(folder);
    return folders;
}
} // namespace

QStringList XdgBaseDirectories::dataDirectories()
{
    return absoluteFolders(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
}

QStringList XdgBaseDirectories::configDirectories()
{
    return absoluteFolders(QStringLiteral("XDG_CONFIG_DIRS"), QStringLiteral("/etc/xdg"));
}

QString XdgBaseDirectories::runtimeDirectory()
{
    return absoluteOrEmpty(qEnvironmentVariable("XDG_RUNTIME_DIR"));
}
