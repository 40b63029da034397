/*
 * Finds the icon file named by the bundle's "CFBundleIconFile" key in its Images resources and
 * makes it the application's window icon. install fails, with a logged error, when no file is
 * named or found or the icon cannot be drawn.
 */
#include "platform/gui/ApplicationIcon.h"

#include "platform/apps/Bundle.h"
#include "platform/base/Log.h"

#include <QApplication>
#include <QFileInfo>

namespace ApplicationIcon {

QString iconPath(const Bundle& bundle)
{
    const QVariant file = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleIconFile"));
    if (file.typeId() != QMetaType::QString || file.toString().isEmpty())
        return {};
    const QFileInfo info(file.toString());
    // "App.svg" is looked up as base name "App" with suffix "svg".
    return bundle.pathForResource(info.completeBaseName(), info.suffix(), QStringLiteral("Images"));
}

bool install()
{
    const QString path = iconPath(Bundle::mainBundle());
    const QIcon icon = path.isEmpty() ? QIcon() : QIcon(path);
    // An SVG needs Qt's SVG icon engine; without it the icon is there but draws nothing.
    if (icon.isNull() || icon.pixmap(64, 64).isNull()) {
        OVLogError("The program's icon could not be loaded from %@.", path.isEmpty() ? QStringLiteral("its bundle") : path);
        return false;
    }
    // Set only after a test draw succeeds, so a failure leaves the current icon in place.
    QApplication::setWindowIcon(icon);
    return true;
}

}  // namespace ApplicationIcon
