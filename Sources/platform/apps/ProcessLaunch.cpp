/*
 * Builds POSIX-domain launch errors and starts programs either detached or waited for. Both
 * launchers first check the program with isProgramFound, so a missing program is reported as
 * ENOENT before any process exists. ECHILD means the start failed. ovRunAndWait adds ETIMEDOUT and
 * EIO.
 */
#include "platform/apps/ProcessLaunch.h"

#include "platform/base/Log.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>

Error ovLaunchError(int code, const QString& reason, const QString& identifier)
{
    // The same text fills both keys, so either one shown reads the same; the identifier key is
    // added only for a non-empty identifier.
    QVariantMap info{{NSLocalizedDescriptionKey, reason}, {NSLocalizedFailureReasonErrorKey, reason}};
    if (!identifier.isEmpty())
        info.insert(QStringLiteral("OVApplicationIdentifier"), identifier);
    return Error(NSPOSIXErrorDomain, code, info);
}

namespace {

bool isProgramFound(const QString& program)
{
    // A name with a slash is taken as a path and must be executable there; a bare name is looked
    // up in PATH, and an empty one fails.
    return program.contains(QLatin1Char('/')) ? QFileInfo(program).isExecutable()
                                              : !program.isEmpty() && !QStandardPaths::findExecutable(program).isEmpty();
}

Error programNotFound(const QString& program, const QString& identifier = {})
{
    return ovLaunchError(ENOENT, QStringLiteral("The program “%1” was not found.").arg(program), identifier);
}

} // namespace

bool ovStartDetached(const QStringList& arguments, const QString& workingDirectory, const QString& identifier, Error* error)
{
    const QString program = arguments.value(0);
    if (!isProgramFound(program)) {
        setError(error, programNotFound(program, identifier));
        return false;
    }
    // The pid is filled in by startDetached and only used in the debug line; the detached process
    // is not tracked afterwards.
    qint64 pid = 0;
    if (!QProcess::startDetached(program, arguments.mid(1), workingDirectory, &pid)) {
        setError(error, ovLaunchError(ECHILD, QStringLiteral("The program “%1” could not be started.").arg(program), identifier));
        return false;
    }
    OVLogDebug("Started %@ (pid %@) with %@", program, pid, arguments.mid(1).join(QLatin1Char(' ')));
    return true;
}

bool ovRunAndWait(const QStringList& arguments, int timeoutMs, Error* error)
{
    const QString program = arguments.value(0);
    if (!isProgramFound(program)) {
        setError(error, programNotFound(program));
        return false;
    }
    QProcess process;
    // Error output is kept apart so that only it feeds the EIO message; with the null device as
    // input, a read sees end of file instead of waiting.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments.mid(1));
    if (!process.waitForStarted(timeoutMs)) {
        setError(error, ovLaunchError(ECHILD, QStringLiteral("The program “%1” could not be started.").arg(program)));
        return false;
    }
    // The same timeout is used for starting and for finishing, so a run can last up to about twice
    // timeoutMs; after kill, one more second is waited for the process to end.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        setError(error, ovLaunchError(ETIMEDOUT, QStringLiteral("The program “%1” did not finish in time.").arg(program)));
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // A few lines of its own explanation, not a flood.
        const QString said = QString::fromLocal8Bit(process.readAllStandardError().left(1024)).trimmed();
        setError(error, ovLaunchError(EIO, ovFormat("The program “%@” failed (status %@): %@", program,
                                                    process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, said)));
        return false;
    }
    return true;
}
