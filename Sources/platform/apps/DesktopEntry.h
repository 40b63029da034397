#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// One application's desktop entry (freedesktop Desktop Entry spec): the [Desktop Entry] group
// and how its Exec line becomes argument lists. Nothing here passes through a shell.
class DesktopEntry {
public:
    // nullptr-like empty optional when the file cannot be read or has no [Desktop Entry] group.
    static std::optional<DesktopEntry> load(const QString& path);
    // The file behind a desktop-file ID in the XDG applications folders (XDG_DATA_HOME first,
    // then each of XDG_DATA_DIRS); "a-b.desktop" may be "a/b.desktop"; the ".desktop" suffix
    // may be left out. Entries that are hidden, not applications, or whose TryExec is missing
    // count as absent. Empty when none.
    static QString pathForIdentifier(const QString& identifier);
    static QStringList applicationsFolders();

    // Every desktop-file ID of the applications folders once, with the file that stands for it:
    // the first folder that has the ID decides, files in subfolders count ("a/b.desktop" is
    // "a-b.desktop"), each folder's files in name order. Linked folders are not followed, so a
    // loop of links cannot hold the scan. Nothing is loaded: callers filter the entries.
    struct InstalledFile {
        QString identifier; // with its ".desktop" suffix
        QString path;
    };
    static QList<InstalledFile> installedFiles();

    // The argument lists to start for opening `urls`: one per file where Exec takes a single
    // file (%f, %u), one for all where it takes a list (%F, %U) or no field code at all
    // (the files are then appended). Empty when Exec is empty or badly quoted.
    QList<QStringList> commandLinesForURLs(const QList<QUrl>& urls) const;
    // Exec split by the quoting rules, before field codes are expanded.
    static std::optional<QStringList> splitExec(const QString& exec);
    // The Exec value that starts exactly `arguments` (program first): each argument quoted
    // where the rules reserve a character, "%" written "%%". Before the string escapes.
    static QString execValueForArguments(const QStringList& arguments);
    // A value as it is written in the file (the escapes \s \n \t \r \\ of string values).
    static QString escapeValue(const QString& value);
    // The argument list an entry without files starts (field codes expanded), or empty.
    QStringList commandLine() const;

    QString path;
    QString type;
    QString name;
    QString exec;
    QString tryExec;
    QString icon;
    QString workingDirectory;
    QStringList mimeTypes;
    bool hidden = false;
    bool noDisplay = false;

private:
    QStringList expand(const QStringList& tokens, const QList<QUrl>& urls) const;
};
