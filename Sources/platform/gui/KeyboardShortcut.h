#pragma once

#include <QKeySequence>
#include <QString>
#include <optional>

// Modifier-flag bits of stored shortcuts (the values the stored settings use).
enum ShortcutModifierFlag : quint64 {
    ShortcutModifierShift = 0x20000,
    ShortcutModifierControl = 0x40000,
    ShortcutModifierOption = 0x80000,
    ShortcutModifierCommand = 0x100000,
};

// A keyboard shortcut as stored: a virtual key code of the standard (ANSI) keyboard and
// modifier flags. Command maps to Ctrl, Control to Meta, Option to Alt.
class KeyboardShortcut {
public:
    KeyboardShortcut(quint64 keyCode, quint64 modifierFlags) : m_keyCode(keyCode), m_modifierFlags(modifierFlags) {}

    quint64 keyCode() const { return m_keyCode; }
    quint64 modifierFlags() const { return m_modifierFlags; }

    // The Qt key of a stored key code; nothing for codes the table does not know.
    static std::optional<Qt::Key> qtKeyForKeyCode(quint64 keyCode);
    static Qt::KeyboardModifiers qtModifiers(quint64 modifierFlags);
    // The key sequence a menu item takes; empty for an unknown key code.
    QKeySequence keySequence() const;

private:
    quint64 m_keyCode;
    quint64 m_modifierFlags;
};
