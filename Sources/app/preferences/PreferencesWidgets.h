#pragma once

// Registers the widget classes that the preferences' interface files name (the token field,
// the wrapping label) with the interface loader; safe to call more than once.
void registerPreferencesWidgetClasses();
