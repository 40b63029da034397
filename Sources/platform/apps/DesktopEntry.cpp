/*
 * Reads freedesktop desktop entries and turns their Exec lines into argument lists. load keeps
 * only the [Desktop Entry] group, fills the public fields and picks the Name that best matches the
 * current locale. applicationsFolders, installedFiles and pathForIdentifier walk the XDG data
 * folders in priority order, and the first folder that holds an ID wins. commandLinesForURLs runs
 * splitExec, scans the tokens for file field codes to choose between one launch per URL and one
 * launch for all, and then lets expand fill in the codes. execValueForArguments and escapeValue go
 * the other way and build the text that is written into a file.
 */
#include "platform/apps/DesktopEntry.h"
#include "platform/base/XdgBaseDirectories.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStandardPaths>

namespace {

// The escapes of a string value: \s \n \t \r \\.
QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash that is the last character has nothing to escape, so it is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar n = value.at(++i);
        switch (n.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        // An unknown escape keeps both characters, so "\x" stays the two characters "\x".
        default: out += QLatin1Char('\\'); out += n; break;
        }
    }
    return out;
}

QString localFileOrURL(const QUrl& url, bool asURL)
{
    if (!asURL && url.isLocalFile())
        return url.toLocalFile();
    return QString::fromUtf8(url.toEncoded());
}

bool isFileCode(QChar c)
{
    return c == QLatin1Char('f') || c == QLatin1Char('F') || c == QLatin1Char('u') || c == QLatin1Char('U');
}

} // namespace

std::optional<DesktopEntry> DesktopEntry::load(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    DesktopEntry entry;
    entry.path = QFileInfo(path).absoluteFilePath();
    // inGroup tells whether the current line belongs to [Desktop Entry]. sawGroup records that the
    // group appeared at all, so a file without it is rejected at the end.
    bool inGroup = false, sawGroup = false;
    const QString locale = QLocale().name(); // e.g. de_DE
    // The language is the part before '_', for example "de" from "de_DE".
    const QString language = locale.section(QLatin1Char('_'), 0, 0);
    int nameRank = -1; // 2: exact locale, 1: language, 0: plain
    // The text is split on '\n' only; trimmed() then strips any trailing '\r'.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Any other header, such as a [Desktop Action ...] group, closes the group, so its
            // keys are ignored; a repeated [Desktop Entry] header opens it again.
            inGroup = line == QLatin1String("[Desktop Entry]");
            sawGroup = sawGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines that have no '=' and lines that start with '=' (an empty key).
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = unescapeValue(line.mid(eq + 1).trimmed());
        // Within the group, a later duplicate key overwrites an earlier one, except for Name,
        // which is ranked.
        if (key == QLatin1String("Type"))
            entry.type = value;
        else if (key == QLatin1String("Exec"))
            entry.exec = value;
        else if (key == QLatin1String("TryExec"))
            entry.tryExec = value;
        else if (key == QLatin1String("Icon"))
            entry.icon = value;
        else if (key == QLatin1String("Path"))
            entry.workingDirectory = value;
        else if (key == QLatin1String("Hidden"))
            entry.hidden = value == QLatin1String("true");
        else if (key == QLatin1String("NoDisplay"))
            entry.noDisplay = value == QLatin1String("true");
        else if (key == QLatin1String("MimeType"))
            entry.mimeTypes = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        else if (key.startsWith(QLatin1String("Name"))) {
            // Keys such as "Name[fr]" under a de_DE locale keep rank -1 and never replace the
            // name.
            int rank = -1;
            if (key == QLatin1String("Name"))
                rank = 0;
            else if (key == QStringLiteral("Name[%1]").arg(locale))
                rank = 2;
            else if (key == QStringLiteral("Name[%1]").arg(language))
                rank = 1;
            // Because the test is strict, the first key of a rank wins. Under de_DE, "Name[de]"
            // (1) replaces "Name" (0), and "Name[de_DE]" (2) replaces both, in any order.
            if (rank > nameRank) {
                nameRank = rank;
                entry.name = value;
            }
        }
    }
    if (!sawGroup)
        return std::nullopt;
    return entry;
}

QStringList DesktopEntry::applicationsFolders()
{
    QStringList folders;
    const QString dataHome = XdgBaseDirectories::dataHome();
    // An empty data home is skipped; removeDuplicates keeps the first occurrence, so the priority
    // order is kept.
    if (!dataHome.isEmpty())
        folders << dataHome + QStringLiteral("/applications");
    for (const QString& dir : XdgBaseDirectories::dataDirectories())
        folders << dir + QStringLiteral("/applications");
    folders.removeDuplicates();
    return folders;
}

QList<DesktopEntry::InstalledFile> DesktopEntry::installedFiles()
{
    QList<InstalledFile> files;
    QSet<QString> seen;
    for (const QString& folder : applicationsFolders()) {
        const QDir root(folder);
        QStringList relativePaths;
        // FollowSymlinks is not passed, so linked subfolders are not descended.
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            relativePaths << root.relativeFilePath(it.next());
        // Sorting gives name order within each folder, so the same files always yield the same
        // list.
        relativePaths.sort();
        for (const QString& relative : std::as_const(relativePaths)) {
            // For example, "kde/foo.desktop" gives the ID "kde-foo.desktop".
            const QString id = QString(relative).replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id))
                continue; // an earlier folder's entry of the same ID hides this one
            seen.insert(id);
            files.append({id, root.filePath(relative)});
        }
    }
    return files;
}

QString DesktopEntry::pathForIdentifier(const QString& identifier)
{
    // A '/' can never be part of an ID, because subfolders are written with '-'.
    if (identifier.isEmpty() || identifier.contains(QLatin1Char('/')))
        return {};
    QString id = identifier;
    if (!id.endsWith(QLatin1String(".desktop")))
        id += QLatin1String(".desktop");
    for (const QString& folder : applicationsFolders()) {
        // The ID of applications/a/b.desktop is "a-b.desktop"; try the plain file first, then
        // every file below the folder (few enough to list).
        QString found;
        const QString direct = folder + QLatin1Char('/') + id;
        if (QFileInfo(direct).isFile()) {
            found = direct;
        } else if (id.contains(QLatin1Char('-'))) {
            QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString file = it.next();
                QString relative = QDir(folder).relativeFilePath(file);
                if (relative.replace(QLatin1Char('/'), QLatin1Char('-')) == id) {
                    found = file;
                    break;
                }
            }
        }
        if (found.isEmpty())
            continue;
        // The first folder that has the ID decides, even when it hides the entry.
        const std::optional<DesktopEntry> entry = load(found);
        // An unreadable entry, a hidden one or one that is not an Application ends the search
        // here; later folders are not tried.
        if (!entry || entry->hidden || entry->type != QLatin1String("Application"))
            return {};
        if (!entry->tryExec.isEmpty()) {
            // An absolute TryExec must be an executable file; a bare name is searched for in PATH.
            const bool present = QFileInfo(entry->tryExec).isAbsolute()
                ? QFileInfo(entry->tryExec).isExecutable()
                : !QStandardPaths::findExecutable(entry->tryExec).isEmpty();
            if (!present)
                return {};
        }
        return found;
    }
    return {};
}

std::optional<QStringList> DesktopEntry::splitExec(const QString& exec)
{
    QStringList tokens;
    QString current;
    bool inToken = false, quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\') && i + 1 < exec.size()
                       && QStringLiteral("\"`$\\").contains(exec.at(i + 1))) {
                current += exec.at(++i);
            } else {
                current += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inToken)
                tokens << current;
            current.clear();
            inToken = false;
            continue;
        }
        // inToken is set before the quote is handled, so a quote that starts a token still belongs
        // to it.
        inToken = true;
        if (c == QLatin1Char('"'))
            quoted = true;
        else if (c == QLatin1Char('\\') && i + 1 < exec.size())
            current += exec.at(++i);
        else
            current += c;
    }
    // An opening quote without a closing one makes the whole Exec value unusable.
    if (quoted)
        return std::nullopt;
    if (inToken)
        tokens << current;
    return tokens;
}

QStringList DesktopEntry::expand(const QStringList& tokens, const QList<QUrl>& urls) const
{
    QStringList args;
    for (const QString& token : tokens) {
        // A standalone %F or %U gives one argument per URL, and none when there are no URLs.
        if (token == QLatin1String("%F") || token == QLatin1String("%U")) {
            for (const QUrl& url : urls)
                args << localFileOrURL(url, token == QLatin1String("%U"));
            continue;
        }
        // A standalone %i gives two arguments, --icon and the icon, or nothing when there is no
        // icon.
        if (token == QLatin1String("%i")) {
            if (!icon.isEmpty())
                args << QStringLiteral("--icon") << icon;
            continue;
        }
        QString out;
        // onlyCodes stays true while the token holds nothing but codes that produced no text. Such
        // a token is dropped, so "%f" with no URLs leaves no empty argument.
        bool onlyCodes = true;
        for (qsizetype i = 0; i < token.size(); ++i) {
            const QChar c = token.at(i);
            // A '%' at the end of a token is kept literally.
            if (c != QLatin1Char('%') || i + 1 >= token.size()) {
                out += c;
                onlyCodes = false;
                continue;
            }
            const QChar code = token.at(++i);
            switch (code.unicode()) {
            case '%': out += QLatin1Char('%'); onlyCodes = false; break;
            case 'f':
            case 'F':
            case 'u':
            case 'U':
                // Inside a token, a file code uses only the first URL, so "--file=%F" gets a
                // single file.
                if (!urls.isEmpty()) {
                    out += localFileOrURL(urls.first(), code == QLatin1Char('u') || code == QLatin1Char('U'));
                    onlyCodes = false;
                }
                break;
            // %c gives the entry's name and %k gives the entry's own file path.
            case 'c': out += name; onlyCodes = false; break;
            case 'k': out += path; onlyCodes = false; break;
            case 'i': out += icon; break;
            default: break; // deprecated and unknown codes are dropped
            }
        }
        if (!onlyCodes || !out.isEmpty())
            args << out;
    }
    return args;
}

QList<QStringList> DesktopEntry::commandLinesForURLs(const QList<QUrl>& urls) const
{
    const std::optional<QStringList> tokens = splitExec(exec);
    if (!tokens || tokens->isEmpty())
        return {};
    bool single = false, list = false;
    // A token counts as a list only when it is exactly %F or %U; an uppercase code inside a longer
    // token counts as single, matching expand.
    for (const QString& token : *tokens)
        for (qsizetype i = 0; i + 1 < token.size(); ++i)
            if (token.at(i) == QLatin1Char('%')) {
                const QChar code = token.at(i + 1);
                if (isFileCode(code))
                    (code.isUpper() && token.size() == 2 ? list : single) = true;
                ++i; // skip the code (also "%%")
            }
    QList<QStringList> lines;
    // Single-file codes with several URLs start one command per URL. For example, Exec "viewer %f"
    // with a.png and b.png gives [viewer, /a.png] and [viewer, /b.png].
    if (single && !list && urls.size() > 1) {
        for (const QUrl& url : urls)
            lines << expand(*tokens, {url});
    } else {
        QStringList args = expand(*tokens, urls);
        // An Exec with no file code gets the URLs appended, as paths for local files and encoded
        // URLs otherwise.
        if (!single && !list)
            for (const QUrl& url : urls)
                args << localFileOrURL(url, false);
        lines << args;
    }
    // If any command line is empty or has an empty program, the whole result is empty.
    for (const QStringList& line : lines)
        if (line.isEmpty() || line.first().isEmpty())
            return {};
    return lines;
}

QString DesktopEntry::execValueForArguments(const QStringList& arguments)
{
    // Reserved characters of the Exec key; an argument holding any of them is quoted.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QStringList out;
    for (const QString& argument : arguments) {
        QString a = argument;
        // '%' is doubled first, so the quoting below works on the final text.
        a.replace(QLatin1Char('%'), QStringLiteral("%%"));
        // An empty argument is quoted so that it is written as "".
        bool needsQuotes = a.isEmpty();
        for (QChar c : a)
            needsQuotes = needsQuotes || reserved.contains(c);
        if (!needsQuotes) {
            out << a;
            continue;
        }
        QString quoted = QStringLiteral("\"");
        for (QChar c : a) {
            // Quoting escapes the same four characters that splitExec unescapes inside quotes. For
            // example, a b$ becomes "a b\$".
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
        out << quoted;
    }
    return out.join(QLatin1Char(' '));
}

QString DesktopEntry::escapeValue(const QString& value)
{
    // The inverse of unescapeValue for the characters it writes; spaces are left as they are
    // rather than written as \s.
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c; break;
        }
    }
    return out;
}

QStringList DesktopEntry::commandLine() const
{
    // With no URLs there is at most one line, and file field codes expand to nothing.
    const QList<QStringList> lines = commandLinesForURLs({});
    return lines.isEmpty() ? QStringList() : lines.first();
}
