/*
 * Tests converting shortcut modifier flags to and from comma-separated names, reading stored
 * shortcut dictionaries from user defaults, the default share-via shortcuts, and mapping stored
 * key codes to Qt key sequences.
 */
#include "app/StoredShortcuts.h"

#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/settings/Preferences.h"

#include <gtest/gtest.h>

namespace {

// Short local names for the four named modifier flags used in the tables below.
constexpr quint64 Command = ShortcutModifierCommand, Control = ShortcutModifierControl,
                  Option = ShortcutModifierOption, Shift = ShortcutModifierShift;

// Names are written in a fixed order, command, control, option, shift, whatever order the flags
// were or-ed in. Flags without a name add nothing, not even a stray comma.
TEST(StoredShortcutsTest, WritesModifierNamesInTableOrder)
{
    const struct {
        quint64 flags;
        const char* text;
    } cases[] = {
        {0, ""},
        {Shift | Option | Control | Command, "command,control,option,shift"},
        {Command | Option, "command,option"},
        {0x10000 | 0x800000, ""}, // Caps Lock and Function alone
        {Shift | 0x10000, "shift"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModifierFlagsString(c.flags), QString::fromLatin1(c.text)) << c.flags;
}

// Names are matched regardless of case and split at commas, spaces and tabs; unknown names such as
// hyper are skipped. A newline does not split, so "command\noption" is one unknown name and gives
// 0. A non-string value or no value gives no result, which differs from an empty string, which
// gives 0.
TEST(StoredShortcutsTest, ReadsModifierNames)
{
    const struct {
        QVariant value;
        std::optional<quint64> flags;
    } cases[] = {
        {QStringLiteral("Option, COMMAND"), Option | Command},
        {QStringLiteral("hyper,option"), Option},
        {QStringLiteral(""), 0},
        {QStringLiteral("command\noption"), 0},
        {QStringLiteral("shift\tcontrol"), Shift | Control},
        {QVariant(qlonglong(0x100000)), std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModifierFlagsFromString(c.value), c.flags) << c.value.toString().toStdString();
}

class ShortcutForKeyTest : public ::testing::Test {
protected:
    // The preferences cache is reset before each test so values left by another test are not read
    // back.
    void SetUp() override { Preferences::resetCache(); }
    AppUserDefaults defaults{QStringLiteral("com.obrenvale.Tallywick.shortcuts")};
};

// Only a dictionary with an integer keyCode of zero or more and a string modFlags counts. The
// first case uses a space as the separator. A string key code, a missing or integer modFlags, a
// key code of −1, a bare string and no value are all rejected.
TEST_F(ShortcutForKeyTest, ReadsOnlyWellFormedDictionaries)
{
    const struct {
        QVariant stored;
        bool found;
        quint64 keyCode;
        quint64 flags;
    } cases[] = {
        {QVariantMap{{"keyCode", qlonglong(14)}, {"modFlags", "shift command"}}, true, 14, Shift | Command},
        {QVariantMap{{"keyCode", "14"}, {"modFlags", "shift"}}, false},
        {QVariantMap{{"keyCode", qlonglong(14)}}, false},
        {QVariantMap{{"keyCode", qlonglong(46)}, {"modFlags", ""}}, true, 46, 0},
        {QVariantMap{{"keyCode", qlonglong(46)}, {"modFlags", qlonglong(3)}}, false},
        {QVariantMap{{"keyCode", qlonglong(-1)}, {"modFlags", ""}}, false},
        {QStringLiteral("command,option"), false},
        {QVariant(), false},
    };
    for (const auto& c : cases) {
        // An invalid stored value means the key is removed, so that case tests an absent entry.
        if (c.stored.isValid())
            defaults.setObject(c.stored, QStringLiteral("shortcut"));
        else
            defaults.removeObjectForKey(QStringLiteral("shortcut"));
        const auto shortcut = ShortcutForKey(defaults, QStringLiteral("shortcut"));
        ASSERT_EQ(shortcut.has_value(), c.found) << c.keyCode;
        if (shortcut) {
            EXPECT_EQ(shortcut->keyCode(), c.keyCode);
            EXPECT_EQ(shortcut->modifierFlags(), c.flags);
        }
    }
}

// After the defaults are registered, every share shortcut is Command+Option with its own letter.
// Command maps to Ctrl and Option to Alt.
TEST_F(ShortcutForKeyTest, DefaultShortcutsAreCommandOptionLetters)
{
    defaults.registerDefaults(DefaultPreferenceValues());
    const struct {
        QString key;
        Qt::Key qtKey;
    } cases[] = {
        {DefaultsKey::keyShortcutShareViaMail, Qt::Key_M},     {DefaultsKey::keyShortcutShareViaMessages, Qt::Key_E},
        {DefaultsKey::keyShortcutShareViaAirDrop, Qt::Key_A},  {DefaultsKey::keyShortcutShareViaFacebook, Qt::Key_F},
        {DefaultsKey::keyShortcutShareViaTwitter, Qt::Key_T},  {DefaultsKey::keyShortcutShareViaSinaWeibo, Qt::Key_W},
        {DefaultsKey::keyShortcutShareViaFlickr, Qt::Key_R},
    };
    for (const auto& c : cases) {
        const auto shortcut = ShortcutForKey(defaults, c.key);
        ASSERT_TRUE(shortcut) << c.key.toStdString();
        EXPECT_EQ(shortcut->modifierFlags(), Command | Option);
        // Command is Ctrl here, Option is Alt.
        EXPECT_EQ(shortcut->keySequence(), QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, c.qtKey)));
    }
}

// Key codes with no mapping give an empty sequence, even with modifiers. Key code 36 maps to
// Return, and Control maps to Meta, not Ctrl.
TEST(KeyboardShortcutTest, UnknownKeyCodesGiveNoKeySequence)
{
    EXPECT_TRUE(KeyboardShortcut(52, Command).keySequence().isEmpty());
    EXPECT_TRUE(KeyboardShortcut(1u << 20, 0).keySequence().isEmpty());
    EXPECT_EQ(KeyboardShortcut(36, Control | Shift).keySequence(),
              QKeySequence(QKeyCombination(Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_Return)));
}

} // namespace
