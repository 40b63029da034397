#include "app/preferences/OVTWPreferencesWindow.h"

#include "app/preferences/OVTWAdvancedPreferencesViewController.h"
#include "app/preferences/OVTWGeneralPreferencesViewController.h"
#include "app/preferences/OVTWUpdatesPreferencesViewController.h"
#include "app/preferences/PreferencesWidgets.h"
#include "platform/gui/PreferencesWindowController.h"

std::unique_ptr<PreferencesWindowController> OVTWMakePreferencesWindowController()
{
    registerPreferencesWidgetClasses();
    std::vector<std::unique_ptr<PreferencesPane>> panes;
    panes.push_back(std::make_unique<OVTWGeneralPreferencesViewController>());
    panes.push_back(std::make_unique<OVTWAdvancedPreferencesViewController>());
    panes.push_back(std::make_unique<OVTWUpdatesPreferencesViewController>());
    return std::make_unique<PreferencesWindowController>(std::move(panes));
}
