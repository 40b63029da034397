#pragma once

#include <QString>

// Folders the platform would name; settable so that tests can point them at fixtures.
namespace SystemPaths {

// The system's core-services folder, where the screenshot tool's bundles live. In order:
// the folder set by setCoreServicesFolder(), the environment variable
// TALLYWICK_CORESERVICES_DIR, the main bundle's Resources/CoreServices.
QString coreServicesFolder();
// An empty path returns to the default.
void setCoreServicesFolder(const QString& path);

} // namespace SystemPaths
