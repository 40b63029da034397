#pragma once

#include "platform/gui/KeyboardShortcut.h"

#include <QVariant>
#include <optional>

class OVTWUserDefaultsReading;

// Stored keyboard shortcuts: a dictionary {"keyCode": integer, "modFlags": text} under a
// settings key, the modifier names "command", "control", "option", "shift" joined by ",".

// The "modFlags" text of the flags, in that order; other bits are ignored.
QString ModifierFlagsString(quint64 modifierFlags);
// The flags a "modFlags" text names (blanks, tabs and "," separate; case does not matter;
// unknown names are ignored); nothing when the value is not text.
std::optional<quint64> ModifierFlagsFromString(const QVariant& value);
// The shortcut stored under `key`, or nothing when the value is not such a dictionary.
std::optional<KeyboardShortcut> ShortcutForKey(const OVTWUserDefaultsReading& defaults, const QString& key);
