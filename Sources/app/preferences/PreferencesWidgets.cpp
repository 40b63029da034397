/*
 * Registers two widget factories with the interface loader, under the class names that the
 * interface files use.
 */
#include "app/preferences/PreferencesWidgets.h"

#include "platform/gui/InterfaceLoader.h"
#include "platform/gui/TokenField.h"
#include "platform/gui/WrappingLabel.h"

#include <mutex>

void registerPreferencesWidgetClasses()
{
    static std::once_flag once;
    // call_once limits the registration to the first call, even when several threads call at the
    // same time.
    std::call_once(once, [] {
        InterfaceLoader::registerWidgetClass(QStringLiteral("TokenField"),
                                             [](QWidget* parent) { return new TokenField(parent); });
        InterfaceLoader::registerWidgetClass(QStringLiteral("WrappingLabel"),
                                             [](QWidget* parent) { return new WrappingLabel(parent); });
    });
}
