#include "app/preferences/OVTWUpdatesPreferencesViewController.h"

#include "platform/gui/SettingsBinding.h"
#include "platform/apps/Bundle.h"
#include "platform/apps/DesktopEntry.h"
#include "platform/frameworks/SoftwareUpdater.h"
#include "platform/gui/ApplicationChooser.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <mutex>

OVTWUpdatesPreferencesViewController::OVTWUpdatesPreferencesViewController(QObject* parent)
    : PreferencesPane(QStringLiteral("OVTWUpdatesPreferencesViewController"), parent)
{
}

QString OVTWUpdatesPreferencesViewController::toolbarItemLabel() const
{
    return OVLocalizedString(QStringLiteral("Updates"));
}

QStringList OVTWUpdatesPreferencesViewController::toolbarImageSources()
{
    // The desktop's own software updaters stand in for the system's update applications.
    return {QStringLiteral("org.gnome.Software"), QStringLiteral("org.kde.discover"),
            QStringLiteral("update-manager")};
}

QIcon OVTWUpdatesPreferencesViewController::bundleIconFromBundleIdentifier(const QString& identifier)
{
    const QString path = DesktopEntry::pathForIdentifier(identifier);
    if (path.isEmpty())
        return {};
    const auto entry = DesktopEntry::load(path);
    if (!entry)
        return {};
    return ovDesktopEntryIcon(entry->icon);
}

QIcon OVTWUpdatesPreferencesViewController::toolbarItemImage() const
{
    static std::once_flag once;
    static QIcon image;
    std::call_once(once, [] {
        for (const QString& identifier : toolbarImageSources()) {
            image = bundleIconFromBundleIdentifier(identifier);
            if (!image.isNull())
                return;
        }
        // The icon theme's own update icon when no updater is installed.
        image = QIcon::fromTheme(QStringLiteral("system-software-update"));
    });
    return image;
}

bool OVTWUpdatesPreferencesViewController::viewDidLoad(Error*)
{
    m_updatesLabel = outlet<QLabel>("updatesLabel");
    m_autoUpdate = outlet<QAbstractButton>("autoUpdateCheckbox");
    m_includeProfile = outlet<QAbstractButton>("includeProfileCheckbox");
    if (!m_updatesLabel || !m_autoUpdate || !m_includeProfile)
        return false;
    m_updatesLabel->setText(OVLocalizedString(QStringLiteral("Updates:")));
    m_autoUpdate->setText(OVLocalizedString(QStringLiteral("Automatically check for updates")));
    m_includeProfile->setText(OVLocalizedString(QStringLiteral("Include anonymous system profile")));
    // The update framework reads these keys of the main bundle's domain.
    SettingsBinding::bindCheckBox(m_autoUpdate, UserDefaults::standardUserDefaults(), SUDefaultsKey::enableAutomaticChecks);
    SettingsBinding::bindCheckBox(m_includeProfile, UserDefaults::standardUserDefaults(), SUDefaultsKey::sendProfileInfo);
    // The user's choice switches this program's automatic checks at once. "checkForUpdates"
    // keeps the same choice: the application delegate observes it and tells the agent, whose
    // own updater then plans its checks again.
    m_updater = SoftwareUpdater::updaterForBundle(Bundle::bundleWithPath(Bundle::mainBundle().bundlePath()));
    connect(m_autoUpdate, &QAbstractButton::clicked, this, [this](bool checked) {
        if (m_updater)
            m_updater->setAutomaticallyChecksForUpdates(checked);
        UserDefaults::standardUserDefaults().setBool(checked, QStringLiteral("checkForUpdates"));
    });
    if (QLayout* layout = view()->layout())
        layout->activate();
    return true;
}
