#pragma once

#include "platform/gui/PreferencesPane.h"

#include <QPointer>
#include <memory>

class QAbstractButton;
class QLabel;
class SoftwareUpdater;

// The Updates pane: automatic update checks and the anonymous system profile.
class OVTWUpdatesPreferencesViewController : public PreferencesPane {
    Q_OBJECT
public:
    explicit OVTWUpdatesPreferencesViewController(QObject* parent = nullptr);

    QString paneIdentifier() const override { return QStringLiteral("Updates"); }
    QString toolbarItemLabel() const override;
    // Worked out once per process, the first time it is asked for; may be null.
    QIcon toolbarItemImage() const override;

    // The icon of an installed application by its identifier (its desktop entry's Icon);
    // null when there is no such application or it names no icon the system has.
    static QIcon bundleIconFromBundleIdentifier(const QString& identifier);
    // The sources tried in order for the toolbar image.
    static QStringList toolbarImageSources();

protected:
    bool viewDidLoad(Error* error) override;

private:
    QPointer<QLabel> m_updatesLabel;
    QPointer<QAbstractButton> m_autoUpdate;
    QPointer<QAbstractButton> m_includeProfile;
    // The main bundle's updater, whose automatic checks the first box switches.
    std::shared_ptr<SoftwareUpdater> m_updater;
};
