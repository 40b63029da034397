#pragma once

// Registers the widget classes that the preferences' interface files name (the token field)
// with the interface loader; safe to call more than once.
void registerPreferencesWidgetClasses();
