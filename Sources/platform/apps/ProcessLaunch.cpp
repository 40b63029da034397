#include "platform/apps/ProcessLaunch.h"

#include "platform/base/Log.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>

Error ovLaunchError(int code, const QString& reason, const QString& identifier)
{
    QVariantMap info{{NSLocalizedDescriptionKey, reason}, {NSLocalizedFailureReasonErrorKey, reason}};
    if (!identifier.isEmpty())
        info.insert(QStringLiteral("OVApplicationIdentifier"), identifier);
    return Error(NSPOSIXErrorDomain, code, info);
}

bool ovStartDetached(const QStringList& arguments, const QString& workingDirectory, const QString& identifier, Error* error)
{
    const QString program = arguments.value(0);
    const bool found = program.contains(QLatin1Char('/')) ? QFileInfo(program).isExecutable()
                                                          : !program.isEmpty() && !QStandardPaths::findExecutable(program).isEmpty();
    if (!found) {
        setError(error, ovLaunchError(ENOENT, QStringLiteral("The program “%1” was not found.").arg(program), identifier));
        return false;
    }
    qint64 pid = 0;
    if (!QProcess::startDetached(program, arguments.mid(1), workingDirectory, &pid)) {
        setError(error, ovLaunchError(ECHILD, QStringLiteral("The program “%1” could not be started.").arg(program), identifier));
        return false;
    }
    OVLogDebug("Started %@ (pid %@) with %@", program, pid, arguments.mid(1).join(QLatin1Char(' ')));
    return true;
}
