#pragma once

#include <QString>

// A desktop notification through org.freedesktop.Notifications on the session bus
// (the user-notification centre's role). Sent without waiting for an answer.
namespace DesktopNotification {

// False when the bus cannot be reached.
bool deliver(const QString& applicationName, const QString& title, const QString& informativeText);

} // namespace DesktopNotification
