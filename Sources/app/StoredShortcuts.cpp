/*
 * Converts stored shortcut dictionaries to and from KeyboardShortcut values. The modifier bits
 * travel as a comma-joined text of names, written and read through one shared name table, and the
 * key code as a number.
 */
#include "app/StoredShortcuts.h"

#include "core/OVTWUserDefaults.h"

#include <QRegularExpression>
#include <QStringList>

namespace {
// One row of the name table: the name written in the text and the modifier bit it stands for.
struct ModifierName {
    const char* name;
    quint64 flag;
};
// In the order they are written.
constexpr ModifierName ModifierNames[] = {
    {"command", ShortcutModifierCommand},
    {"control", ShortcutModifierControl},
    {"option", ShortcutModifierOption},
    {"shift", ShortcutModifierShift},
};
} // namespace

// Walks the table in order, so the output order is fixed: command|shift gives "command,shift", and
// flags of 0 give an empty text.
QString ModifierFlagsString(quint64 flags)
{
    QStringList names;
    for (const ModifierName& m : ModifierNames)
        if (flags & m.flag)
            names << QString::fromLatin1(m.name);
    return names.join(QLatin1Char(','));
}

std::optional<quint64> ModifierFlagsFromString(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    // Blanks and tabs separate like ","; a line break does not.
    static const QRegularExpression separators(QStringLiteral("[ \\t,]"));
    quint64 flags = 0;
    // Empty pieces from doubled separators match no name. "Shift, Command" splits into "shift", ""
    // and "command" and gives shift|command. "command\nshift" is one piece and gives 0, which is
    // still a value, not nothing.
    for (const QString& piece : value.toString().toLower().split(separators))
        for (const ModifierName& m : ModifierNames)
            if (piece == QLatin1String(m.name))
                flags |= m.flag;
    return flags;
}

std::optional<KeyboardShortcut> ShortcutForKey(const OVTWUserDefaultsReading& defaults, const QString& key)
{
    const std::optional<QVariantMap> stored = defaults.dictionaryForKey(key);
    if (!stored)
        return std::nullopt;
    const QVariant keyCode = stored->value(QStringLiteral("keyCode"));
    const std::optional<quint64> flags = ModifierFlagsFromString(stored->value(QStringLiteral("modFlags")));
    // Only numeric variant types count; a key code stored as text such as "12" is rejected, not
    // converted.
    const bool isNumber = keyCode.typeId() == QMetaType::LongLong || keyCode.typeId() == QMetaType::Int
        || keyCode.typeId() == QMetaType::ULongLong || keyCode.typeId() == QMetaType::UInt
        || keyCode.typeId() == QMetaType::Double;
    // A missing or non-text "modFlags" leaves flags empty, so both fields must be present; a
    // negative key code is refused before the unsigned conversion.
    if (!isNumber || !flags || keyCode.toDouble() < 0)
        return std::nullopt;
    return KeyboardShortcut(keyCode.toULongLong(), *flags);
}
