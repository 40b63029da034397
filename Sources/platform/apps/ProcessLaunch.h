#pragma once

#include "platform/base/Error.h"

#include <QString>
#include <QStringList>

// How every launch path starts a program and reports that it could not.

// Why a program could not be started: the POSIX domain with `code` (ENOENT: nothing to start,
// ENOEXEC: nothing that may run, ECHILD: the start itself failed), `reason` as its description
// and failure reason, and the application's identifier ("OVApplicationIdentifier") when known.
Error ovLaunchError(int code, const QString& reason, const QString& identifier = {});

// Starts `arguments[0]` (a path, or a name looked up in PATH) detached, with the rest as its
// arguments, never through a shell. False with a launch error when the program is missing or
// does not start.
bool ovStartDetached(const QStringList& arguments, const QString& workingDirectory = {}, const QString& identifier = {},
                     Error* error = nullptr);

// Runs `arguments[0]` (as ovStartDetached finds it) with the rest as its arguments, never
// through a shell, and waits up to `timeoutMs` for it to end; one that takes longer is
// killed. True when it exited with status 0; otherwise a launch error (ENOENT or ECHILD as
// above, ETIMEDOUT, or EIO with the exit status and the start of its error output).
bool ovRunAndWait(const QStringList& arguments, int timeoutMs, Error* error = nullptr);
