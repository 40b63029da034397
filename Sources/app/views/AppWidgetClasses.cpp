/*
 * Registers four of the application's widget classes by name with the interface loader, each with
 * a factory that creates the widget under a given parent.
 */
#include "app/views/AppWidgetClasses.h"

#include "app/views/OVTWScreenshotImageView.h"
#include "app/views/OVTWWherePopUpButton.h"
#include "app/views/ResizingControlsView.h"
#include "app/views/TransparentBox.h"
#include "platform/gui/InterfaceLoader.h"

#include <mutex>

void registerAppWidgetClasses()
{
    static std::once_flag once;
    // call_once runs the registrations a single time per process, even when called from several
    // threads. Later calls return without doing anything.
    std::call_once(once, [] {
        InterfaceLoader::registerWidgetClass(QStringLiteral("OVTWScreenshotImageView"),
                                             [](QWidget* parent) { return new OVTWScreenshotImageView(parent); });
        InterfaceLoader::registerWidgetClass(QStringLiteral("OVTWWherePopUpButton"),
                                             [](QWidget* parent) { return new OVTWWherePopUpButton(parent); });
        InterfaceLoader::registerWidgetClass(QStringLiteral("TransparentBox"),
                                             [](QWidget* parent) { return new TransparentBox(parent); });
        InterfaceLoader::registerWidgetClass(QStringLiteral("ResizingControlsView"),
                                             [](QWidget* parent) { return new ResizingControlsView(parent); });
    });
}
