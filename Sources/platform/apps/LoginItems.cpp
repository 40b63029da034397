/*
 * Manages XDG autostart entries in one folder. snapshot lists the entries and loads each one;
 * resolve maps an entry's Exec program to the program file or the bundle that contains it; remove
 * deletes the entry file; insertLast writes a new entry using DesktopEntry's quoting and escaping
 * helpers. Failures come back as errno values or as an Error.
 */
#include "platform/apps/LoginItems.h"

#include "platform/apps/DesktopEntry.h"
#include "platform/base/PlaceholderFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>

LoginItems::LoginItems(QString folder)
    : m_folder(std::move(folder))
{
}

QString LoginItems::defaultFolder()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME falls back to ~/.config.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart");
}

QList<LoginItem> LoginItems::snapshot() const
{
    QList<LoginItem> items;
    const QDir dir(m_folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name)) {
        LoginItem item;
        item.entryPath = dir.filePath(name);
        const std::optional<DesktopEntry> entry = DesktopEntry::load(item.entryPath);
        // An unreadable or nameless entry is still listed, named after its file; "foo.bar.desktop"
        // gives "foo.bar".
        item.displayName = entry && !entry->name.isEmpty() ? entry->name : QFileInfo(name).completeBaseName();
        item.hidden = entry && entry->hidden;
        items << item;
    }
    return items;
}

int LoginItems::resolve(const LoginItem& item, QUrl* url) const
{
    const std::optional<DesktopEntry> entry = DesktopEntry::load(item.entryPath);
    if (!entry)
        return EIO;
    const QStringList command = entry->commandLine();
    if (command.isEmpty())
        return EINVAL;
    QString program = command.first();
    // A bare program name is searched for in PATH; an empty result fails the check below.
    if (!QDir::isAbsolutePath(program))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty() || !QFileInfo(program).isFile())
        return ENOENT;
    program = QDir::cleanPath(program);
    QString target = program;
    const QString macOS = QFileInfo(program).absolutePath();
    // A program inside a bundle stands for the bundle, so /Apps/X.app/Contents/MacOS/x resolves to
    // /Apps/X.app.
    if (macOS.endsWith(QStringLiteral(".app/Contents/MacOS")))
        target = QDir::cleanPath(macOS + QStringLiteral("/../.."));
    if (url)
        *url = QUrl::fromLocalFile(target);
    return 0;
}

int LoginItems::remove(const LoginItem& item) const
{
    QFile file(item.entryPath);
    if (file.remove())
        return 0;
    // A file that still exists after a failed removal is reported as a permission failure.
    return file.exists() ? EACCES : ENOENT;
}

std::optional<LoginItem> LoginItems::insertLast(const QString& stem, const QString& displayName,
                                                const QStringList& arguments, Error* error) const
{
    const auto fail = [&](int code, const QString& reason) -> std::optional<LoginItem> {
        setError(error, Error(NSPOSIXErrorDomain, code, {{NSLocalizedDescriptionKey, reason}}));
        return std::nullopt;
    };
    if (arguments.isEmpty() || stem.isEmpty() || stem.contains(QLatin1Char('/')))
        return fail(EINVAL, QStringLiteral("A login item needs a program and a plain file name."));
    if (!QDir().mkpath(m_folder))
        return fail(EACCES, ovFormat("The folder %@ could not be made.", m_folder));
    QString path = m_folder + QLatin1Char('/') + stem + QStringLiteral(".desktop");
    // Takes the first free name: stem.desktop, then stem-2.desktop, stem-3.desktop and so on.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = m_folder + QLatin1Char('/') + stem + QLatin1Char('-') + QString::number(n) + QStringLiteral(".desktop");

    // Exec is quoted first and then escaped as a string value. Reading it back reverses this: load
    // unescapes and splitExec unquotes.
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + DesktopEntry::escapeValue(displayName)
        + QStringLiteral("\nExec=") + DesktopEntry::escapeValue(DesktopEntry::execValueForArguments(arguments))
        + QStringLiteral("\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
    // Written beside its final name and renamed into place: a session never reads half an entry.
    QSaveFile file(path);
    // The file is replaced only when the open, the write and the commit all succeed.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        return fail(EIO, ovFormat("The login item %@ could not be written: %@", path, file.errorString()));
    LoginItem item;
    item.entryPath = path;
    item.displayName = displayName;
    return item;
}
