#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>
#include <functional>

class QListWidget;

// One installed application as the chooser lists it.
struct InstalledApplication {
    QString identifier;  // desktop-file ID without ".desktop"
    QString name;        // localized Name
    QIcon icon;
};

// The list of installed applications (the XDG applications folders' desktop entries that
// are shown in menus), sorted by name; the first folder that has an ID decides.
QList<InstalledApplication> ovInstalledApplications();
// The icon of a desktop entry's Icon value (theme name or absolute path); null when none.
QIcon ovDesktopEntryIcon(const QString& iconValue);

// A window-modal chooser of one installed application; entries the filter refuses are shown
// disabled. Its interface file is "ApplicationChooser".
class ApplicationChooser : public QDialog {
    Q_OBJECT
public:
    using EnableFilter = std::function<bool(const QString& identifier)>;

    // Null when the interface file cannot be loaded.
    static ApplicationChooser* create(QWidget* parent, EnableFilter filter);

    QString selectedIdentifier() const;
    // Selects an entry by ID (tests and keyboard users); false when absent or disabled.
    bool selectIdentifier(const QString& identifier);
    QListWidget* list() const { return m_list; }

private:
    ApplicationChooser(QWidget* parent) : QDialog(parent) {}
    QListWidget* m_list = nullptr;
};
