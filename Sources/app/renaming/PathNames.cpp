/*
 * Splits and joins "/"-separated paths and file names as plain strings, without touching the file
 * system. pathExtension and deletingPathExtension both use extensionDot, so they always split a
 * name at the same period. The component functions drop trailing slashes first.
 */
#include "app/renaming/PathNames.h"

namespace PathNames {

namespace {

// Gives -1 when there is no period, when the period starts the last component, or when it ends the
// name. "dir/a.b.png" gives 7, while "dir/.x" and "a." give -1.
qsizetype extensionDot(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1 || dot == name.size() - 1)
        return -1;
    return dot;
}

} // namespace

// "/a/b/" gives "b", and "/" stays "/".
QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// "/a/b/" gives "/a", "/a" gives "/", and "a" gives an empty string.
QString deletingLastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    return trimmed.left(slash);
}

QString appendingPathComponent(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString pathExtension(const QString& name)
{
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString deletingPathExtension(const QString& name)
{
    const qsizetype dot = extensionDot(name);
    return dot < 0 ? name : name.left(dot);
}

QString appendingPathExtension(const QString& name, const QString& extension)
{
    if (extension.isEmpty())
        return name;
    return name + QLatin1Char('.') + extension;
}

bool isTooLongForFileName(const QString& name)
{
    // The count is of UTF-8 bytes, so "é" counts as two.
    return name.toUtf8().size() > MaxFileNameBytes;
}

} // namespace PathNames
