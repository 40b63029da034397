#pragma once

#include "platform/base/Error.h"
#include "platform/settings/UserDefaults.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

// The stand-in for moving a program into the Applications folder: once per launch, a
// program without its desktop entry in ${XDG_DATA_HOME}/applications offers to install one
// (its menu entry and its URL-scheme handlers), with the program's icon in the icon theme's
// folder ${XDG_DATA_HOME}/icons/hicolor/scalable/apps. Declining with "Do not ask again" is
// kept in a setting. An entry that is there but starts another copy is offered to be
// replaced; one that starts this program but lacks its current icon is brought up to date
// without asking while it is exactly as a version of this program wrote it. One its user made
// or edited is theirs and stays as it is.
class DesktopEntryInstallOffer {
public:
    struct Program {
        QString identifier;   // desktop-file ID without ".desktop"
        QString name;         // the menu entry's name
        QString executable;   // the program the entry starts
        QStringList schemes;  // URL schemes it handles ("ovtw")
        QString iconFile = {}; // the program's SVG icon, installed as the icon named `identifier`
    };
    enum class Answer { Install, NotNow, Never };
    struct EntryForm;  // one form of the entry that a version of this program wrote
    using Asker = std::function<Answer()>;

    DesktopEntryInstallOffer(Program program, UserDefaults& defaults, QString dontAskKey);

    // Asks (at most once per process) unless the entry is in place or the user said never.
    // Returns true when the entry is in place afterwards.
    bool offerOnce();
    // The same without the once-per-process rule.
    bool offer();

    QString entryPath() const;
    QString iconPath() const;
    // True when the entry exists and starts this program.
    bool startsThisProgram() const;
    // True when the entry starts this program and shows its icon as the program has it now.
    bool isInstalled() const;
    // True when the entry starts this program and holds exactly the keys and values that a
    // version of this program wrote (the Exec line may name the program by another path).
    bool isAsThisProgramWroteIt() const;
    // Writes the icon and the entry, then refreshes the folder's MIME cache
    // (update-desktop-database) so that GLib-based desktops find its scheme handlers; a
    // failed refresh is only logged.
    bool install(Error* error = nullptr) const;

    // The question, an application-modal message box by default.
    void setAsker(Asker asker) { m_asker = std::move(asker); }
    static Answer askWithMessageBox(const QString& programName);

private:
    // The keys of the entry in that form, with their values as written in the file.
    QList<std::pair<QString, QString>> entryValues(const EntryForm& form) const;
    static void refreshMimeCache(const QString& folder);
    bool installIcon(Error* error) const;
    bool installLogged(bool update) const;

    Program m_program;
    UserDefaults& m_defaults;
    QString m_dontAskKey;
    Asker m_asker;
    bool m_toldIconDiffers = false;
};
