#include "app/preferences/OVTWGeneralPreferencesViewController.h"

#include "app/preferences/DefaultsButtonBinding.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Bundle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLayout>
#include <QStyle>

OVTWGeneralPreferencesViewController::OVTWGeneralPreferencesViewController(QObject* parent)
    : PreferencesPane(QStringLiteral("OVTWGeneralPreferencesViewController"), parent)
{
}

OVTWGeneralPreferencesViewController::~OVTWGeneralPreferencesViewController() = default;

QString OVTWGeneralPreferencesViewController::toolbarItemLabel() const
{
    return OVLocalizedString(QStringLiteral("General"));
}

QIcon OVTWGeneralPreferencesViewController::toolbarItemImage() const
{
    QIcon icon = QIcon::fromTheme(QStringLiteral("preferences-system"));
    return icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_ComputerIcon) : icon;
}

bool OVTWGeneralPreferencesViewController::viewDidLoad(Error*)
{
    static const std::pair<const char*, const char*> labels[] = {
        {"appLabel", "Tallywick:"},
        {"agentLabel", "Tallywick Agent:"},
        {"favoritesLabel", "Favorite Folders:"},
        {"infoLabel",
         "It is recommended that you allow the agent to start at login so screenshots can be renamed anytime you "
         "take them.  It is also recommended that you let the agent continue running even after Tallywick quits.  "
         "You can quit the agent from its menu bar icon."},
    };
    for (const auto& [name, english] : labels)
        if (QLabel* label = outlet<QLabel>(name))
            label->setText(OVLocalizedString(QString::fromUtf8(english)));

    static const struct {
        const char* outlet;
        const char* title;
        const QString& key;
    } boxes[] = {
        {"lastCheckbox", "Use the last settings for screenshots", DefaultsKey::useLastDirectoryAndExtensionValues},
        {"quitCheckbox", "Quit app after last window closes", DefaultsKey::quitAppAfterLastWindowClosed},
        {"hideCheckbox", "Hide file extension of screenshots", DefaultsKey::hideExtension},
        {"showCheckbox", "Show Tallywick icon in the menu bar", DefaultsKey::showMenuIcon},
        {"startCheckbox", "Start monitoring for screenshots at login", DefaultsKey::startAtLogIn},
        {"allowCheckbox", "Allow agent to run after Tallywick has been quit", DefaultsKey::allowAgentToRunInBackground},
    };
    for (const auto& box : boxes) {
        QAbstractButton* button = outlet<QAbstractButton>(box.outlet);
        if (!button)
            return false;
        button->setText(OVLocalizedString(QString::fromUtf8(box.title)));
        DefaultsButtonBinding::bind(button, box.key);
    }
    if (QLayout* layout = view()->layout())
        layout->activate();
    return true;
}
