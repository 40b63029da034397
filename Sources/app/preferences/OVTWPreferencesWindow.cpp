#include "app/preferences/OVTWPreferencesWindow.h"

#include "app/preferences/OVTWAdvancedPreferencesViewController.h"
#include "app/preferences/OVTWGeneralPreferencesViewController.h"
#include "app/preferences/OVTWUpdatesPreferencesViewController.h"
#include "app/preferences/PreferencesWidgets.h"
#include "platform/gui/PreferencesWindowController.h"
#include "platform/settings/PreferencesFileMonitor.h"
#include "platform/settings/UserDefaults.h"

std::unique_ptr<PreferencesWindowController> OVTWMakePreferencesWindowController()
{
    registerPreferencesWidgetClasses();
    std::vector<std::unique_ptr<PreferencesPane>> panes;
    panes.push_back(std::make_unique<OVTWGeneralPreferencesViewController>());
    panes.push_back(std::make_unique<OVTWAdvancedPreferencesViewController>());
    panes.push_back(std::make_unique<OVTWUpdatesPreferencesViewController>());
    auto controller = std::make_unique<PreferencesWindowController>(std::move(panes));
    // The panes show every change of their settings, also one that another program made (the
    // agent storing its counter, a hand-edited file): synchronizing tells their observers.
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    new PreferencesFileMonitor(defaults.domain(), [&defaults] { defaults.synchronize(); }, controller.get());
    return controller;
}
