#pragma once

class UserDefaults;

// The main application's part in the shared settings: it registers the table of default
// values (never stored, giving way to any stored value or launch argument), and resets the
// settings to it on the user's request.
void RegisterDefaultPreferenceValues(UserDefaults& defaults);
// Writes every value of the table, removes the keys that have no default (update state,
// favourite folders, last folder and format, template, move folder, the desktop-entry
// offer's answer), then synchronizes. Observers of the written keys react as to any change,
// also where the value stays the same.
void ResetPreferencesToDefaults(UserDefaults& defaults);

// The setting by which the user declined the desktop-entry install for good.
inline constexpr const char* DesktopEntryInstallDontAskKey = "desktopEntryInstallDontAsk";
