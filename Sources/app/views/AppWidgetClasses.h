#pragma once

// Makes the main application's own widget classes known to the interface loader, so its
// interface files can place them. Safe to call more than once.
void registerAppWidgetClasses();
