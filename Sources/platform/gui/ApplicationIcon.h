#pragma once

#include <QIcon>
#include <QString>

class Bundle;

// A program's own icon: the image its bundle names under "CFBundleIconFile" (a file of
// Resources/Images, an SVG so that every size is sharp).
namespace ApplicationIcon {

// The icon file's path in the bundle; empty when the bundle names none or it is missing.
QString iconPath(const Bundle& bundle);
// The main bundle's icon becomes every window's icon (the window manager's, the About
// panel's); false when there is none.
bool install();

}  // namespace ApplicationIcon
