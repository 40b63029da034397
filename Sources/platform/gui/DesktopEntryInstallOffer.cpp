#include "platform/gui/DesktopEntryInstallOffer.h"

#include "platform/apps/Bundle.h"
#include "platform/apps/DesktopEntry.h"
#include "platform/apps/ProcessLaunch.h"
#include "platform/base/Log.h"
#include "platform/base/XdgBaseDirectories.h"
#include "platform/gui/AlertWidth.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>

#include <atomic>
#include <cerrno>
#include <optional>

struct DesktopEntryInstallOffer::EntryForm {
    const char* categories;
    bool icon;
    bool comment;
};

namespace {

using EntryForm = DesktopEntryInstallOffer::EntryForm;

// Every form of the entry that this program wrote, in any version: the installer's before and
// after the one main category and the icon, and the bundle's own entry with its comment, which
// a user may have copied in place. Only an entry in one of these forms is rewritten unasked.
constexpr EntryForm KnownForms[] = {
    {"Graphics;Utility;", false, false}, {"Graphics;", false, false}, {"Graphics;", true, false},
    {"Graphics;Utility;", false, true},  {"Graphics;", false, true},  {"Graphics;", true, true},
};
constexpr std::size_t CurrentForm = 2;

// The group and its keys with their values as the file holds them (escapes kept), or nothing
// when the file holds anything else: a comment, another group, a key given twice.
std::optional<QMap<QString, QString>> plainEntryValues(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QMap<QString, QString> values;
    bool inGroup = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            continue;
        if (!inGroup) {
            if (line != QLatin1String("[Desktop Entry]"))
                return std::nullopt;
            inGroup = true;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('[')) || eq <= 0)
            return std::nullopt;
        const QString key = line.left(eq).trimmed();
        if (values.contains(key))
            return std::nullopt;
        values.insert(key, line.mid(eq + 1).trimmed());
    }
    if (!inGroup)
        return std::nullopt;
    return values;
}

} // namespace

DesktopEntryInstallOffer::DesktopEntryInstallOffer(Program program, UserDefaults& defaults, QString dontAskKey)
    : m_program(std::move(program)), m_defaults(defaults), m_dontAskKey(std::move(dontAskKey))
{
}

QString DesktopEntryInstallOffer::entryPath() const
{
    return DesktopEntry::applicationsFolders().value(0) + QLatin1Char('/') + m_program.identifier + QStringLiteral(".desktop");
}

QString DesktopEntryInstallOffer::iconPath() const
{
    if (m_program.iconFile.isEmpty())
        return {};
    return XdgBaseDirectories::dataHome() + QStringLiteral("/icons/hicolor/scalable/apps/") + m_program.identifier
        + QLatin1Char('.') + QFileInfo(m_program.iconFile).suffix();
}

bool DesktopEntryInstallOffer::startsThisProgram() const
{
    const std::optional<DesktopEntry> entry = DesktopEntry::load(entryPath());
    if (!entry)
        return false;
    const QString program = entry->commandLine().value(0);
    return !program.isEmpty() && QFileInfo(program).canonicalFilePath() == QFileInfo(m_program.executable).canonicalFilePath();
}

bool DesktopEntryInstallOffer::isInstalled() const
{
    if (!startsThisProgram())
        return false;
    if (m_program.iconFile.isEmpty())
        return true;
    const std::optional<DesktopEntry> entry = DesktopEntry::load(entryPath());
    QFile installed(iconPath());
    QFile shipped(m_program.iconFile);
    // The icon of another version of the program is replaced too.
    return entry && entry->icon == m_program.identifier && installed.open(QIODevice::ReadOnly)
        && shipped.open(QIODevice::ReadOnly) && installed.readAll() == shipped.readAll();
}

QList<std::pair<QString, QString>> DesktopEntryInstallOffer::entryValues(const EntryForm& form) const
{
    const QString exec = DesktopEntry::execValueForArguments({m_program.executable}) + QStringLiteral(" %u");
    QList<std::pair<QString, QString>> values{{QStringLiteral("Type"), QStringLiteral("Application")},
                                              {QStringLiteral("Name"), DesktopEntry::escapeValue(m_program.name)}};
    if (form.comment)
        values.append({QStringLiteral("Comment"), QStringLiteral("Rename, convert and file your screenshots")});
    values.append({{QStringLiteral("Exec"), DesktopEntry::escapeValue(exec)},
                   {QStringLiteral("Terminal"), QStringLiteral("false")},
                   {QStringLiteral("Categories"), QString::fromLatin1(form.categories)}});
    if (form.icon && !m_program.iconFile.isEmpty())
        values.append({QStringLiteral("Icon"), DesktopEntry::escapeValue(m_program.identifier)});
    QStringList mimeTypes;
    for (const QString& scheme : m_program.schemes)
        mimeTypes << QStringLiteral("x-scheme-handler/") + scheme;
    if (!mimeTypes.isEmpty())
        values.append({QStringLiteral("MimeType"), mimeTypes.join(QLatin1Char(';')) + QLatin1Char(';')});
    return values;
}

bool DesktopEntryInstallOffer::isAsThisProgramWroteIt() const
{
    if (!startsThisProgram())
        return false;
    const std::optional<QMap<QString, QString>> values = plainEntryValues(entryPath());
    const std::optional<DesktopEntry> entry = DesktopEntry::load(entryPath());
    if (!values || !entry)
        return false;
    // The program may stand at another spelling of its path (a linked folder): the Exec line
    // only has to start it with one URL.
    const std::optional<QStringList> exec = DesktopEntry::splitExec(entry->exec);
    if (!exec || exec->size() != 2 || exec->at(1) != QLatin1String("%u"))
        return false;
    QMap<QString, QString> found = *values;
    found.remove(QStringLiteral("Exec"));
    for (const EntryForm& form : KnownForms) {
        QMap<QString, QString> expected;
        for (const auto& [key, value] : entryValues(form))
            expected.insert(key, value);
        expected.remove(QStringLiteral("Exec"));
        if (found == expected)
            return true;
    }
    return false;
}

bool DesktopEntryInstallOffer::installIcon(Error* error) const
{
    if (m_program.iconFile.isEmpty())
        return true;
    const QString path = iconPath();
    QFile shipped(m_program.iconFile);
    if (!shipped.open(QIODevice::ReadOnly)) {
        setError(error, Error(NSPOSIXErrorDomain, ENOENT, {{NSLocalizedDescriptionKey, ovFormat("%@ could not be read: %@", m_program.iconFile, shipped.errorString())}}));
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(shipped.readAll()) < 0 || !file.commit()) {
        setError(error, Error(NSPOSIXErrorDomain, EIO, {{NSLocalizedDescriptionKey, ovFormat("%@ could not be written: %@", path, file.errorString())}}));
        return false;
    }
    return true;
}

bool DesktopEntryInstallOffer::install(Error* error) const
{
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        setError(error, Error(NSPOSIXErrorDomain, EACCES, {{NSLocalizedDescriptionKey, ovFormat("%@ could not be made.", QFileInfo(path).absolutePath())}}));
        return false;
    }
    // The icon first: an entry that names it finds it in place.
    if (!installIcon(error))
        return false;
    QString text = QStringLiteral("[Desktop Entry]\n");
    for (const auto& [key, value] : entryValues(KnownForms[CurrentForm]))
        text += key + QLatin1Char('=') + value + QLatin1Char('\n');
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        setError(error, Error(NSPOSIXErrorDomain, EIO, {{NSLocalizedDescriptionKey, ovFormat("%@ could not be written: %@", path, file.errorString())}}));
        return false;
    }
    refreshMimeCache(QFileInfo(path).absolutePath());
    return true;
}

void DesktopEntryInstallOffer::refreshMimeCache(const QString& folder)
{
    // GLib finds a scheme's handler only through the folder's mimeinfo.cache, as installers
    // leave it; no default is set in mimeapps.list, so another program the user chose stays.
    // Without the tool the entry still serves desktops that read the entries themselves.
    Error error;
    if (!ovRunAndWait({QStringLiteral("update-desktop-database"), folder}, 10000, &error))
        OVLogWarn("The MIME cache of %@ could not be refreshed: %@", folder, error);
}

bool DesktopEntryInstallOffer::offerOnce()
{
    static std::atomic<bool> offered{false};
    // Nothing to ask: the entry is in place, or is only brought up to date.
    if (startsThisProgram())
        return offer();
    if (offered.exchange(true))
        return false;
    return offer();
}

bool DesktopEntryInstallOffer::installLogged(bool update) const
{
    Error error;
    if (!install(&error)) {
        OVLogError("The desktop entry could not be installed: %@", error);
        return false;
    }
    if (update)
        OVLogInfo("Updated the desktop entry %@", entryPath());
    else
        OVLogInfo("Installed the desktop entry %@", entryPath());
    return true;
}

bool DesktopEntryInstallOffer::offer()
{
    if (isInstalled())
        return true;
    if (startsThisProgram()) {
        // An entry as this program wrote it only lacks the current icon.
        if (isAsThisProgramWroteIt())
            return installLogged(true);
        // One the user made or edited is theirs, kept as it is.
        if (!m_toldIconDiffers) {
            m_toldIconDiffers = true;
            OVLogInfo("The desktop entry %@ was edited by its user and is kept; its icon is not the program's.", entryPath());
        }
        return true;
    }
    if (m_defaults.boolForKey(m_dontAskKey))
        return false;
    const Answer answer = m_asker ? m_asker() : askWithMessageBox(m_program.name);
    if (answer == Answer::Never)
        m_defaults.setBool(true, m_dontAskKey);
    if (answer != Answer::Install)
        return false;
    return installLogged(false);
}

DesktopEntryInstallOffer::Answer DesktopEntryInstallOffer::askWithMessageBox(const QString& programName)
{
    QMessageBox box;
    AlertWidth::keep(&box);
    box.setIcon(QMessageBox::Question);
    box.setText(ovFormat(OVLocalizedString(QStringLiteral("Add %@ to the applications menu?")), programName));
    box.setInformativeText(OVLocalizedString(QStringLiteral(
        "The applications menu then lists it, and links of its own kind open in it.")));
    QPushButton* install = box.addButton(OVLocalizedString(QStringLiteral("Add to Applications Menu")), QMessageBox::AcceptRole);
    box.addButton(OVLocalizedString(QStringLiteral("Do Not Add")), QMessageBox::RejectRole);
    auto* never = new QCheckBox(OVLocalizedString(QStringLiteral("Do not ask again")));
    box.setCheckBox(never);
    box.setDefaultButton(install);
    box.exec();
    if (box.clickedButton() == install)
        return Answer::Install;
    return never->isChecked() ? Answer::Never : Answer::NotNow;
}
