#pragma once

#include <memory>

class PreferencesWindowController;

// The preferences window with its panes General, Advanced and Updates, in that order. The
// application delegate makes it once and keeps it to the end of the process; showWindow()
// brings it back as it was left.
std::unique_ptr<PreferencesWindowController> OVTWMakePreferencesWindowController();
