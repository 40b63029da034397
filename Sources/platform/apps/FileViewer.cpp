/*
 * Shows a file in the desktop's file manager. It checks the session D-Bus for a running or
 * activatable org.freedesktop.FileManager1 service and sends it a ShowItems call. When that is not
 * possible, it opens the file's folder through Workspace instead.
 */
#include "platform/apps/FileViewer.h"

#include "platform/apps/Workspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QFileInfo>
#include <QUrl>

namespace {
const QString ServiceName = QStringLiteral("org.freedesktop.FileManager1");
}

namespace FileViewer {

bool hasFileManagerService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no session bus or no bus interface, no file manager can be reached.
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(ServiceName))
        return true;
    // Activatable names cover a file manager that D-Bus would start on demand.
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(ServiceName);
}

bool selectFile(const QString& path, const QString&, std::function<void(const Error&)> onLaterFailure, Error* error)
{
    if (path.isEmpty()) {
        setError(error, Error(NSCocoaErrorDomain, NSFileNoSuchFileError, {{NSLocalizedDescriptionKey, QStringLiteral("No file to show.")}}));
        return false;
    }
    const QString absolute = QFileInfo(path).absoluteFilePath();
    if (hasFileManagerService()) {
        QDBusMessage call = QDBusMessage::createMethodCall(ServiceName, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           ServiceName, QStringLiteral("ShowItems"));
        // ShowItems takes a list of encoded file URLs and a startup ID, which is sent empty.
        call << QStringList{QString::fromUtf8(QUrl::fromLocalFile(absolute).toEncoded())} << QString();
        // Not waited for: a file manager that starts slowly must not stall the caller.
        if (QDBusConnection::sessionBus().send(call))
            return true;
    }
    // Used when there is no service or the send fails: it opens the containing folder, so
    // /home/u/a.txt opens /home/u.
    return Workspace::sharedWorkspace().openURL(QUrl::fromLocalFile(QFileInfo(absolute).absolutePath()), std::move(onLaterFailure),
                                                error);
}

}  // namespace FileViewer
