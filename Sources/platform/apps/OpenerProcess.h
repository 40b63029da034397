#pragma once

#include "platform/base/Error.h"

#include <QStringList>

#include <chrono>
#include <functional>

// A program that hands something on to another one (the desktop's opener, its mail composer)
// and says by its exit status whether it could. Such a program may wait for the one it
// started, so one still running when the grace period ends has handed over; one that ends
// with a failure status before then failed. Nothing here waits for it: the exit is heard on the
// main thread's event loop, and every opener is reaped when it ends, however late. An opener
// still running when this program quits is left to run.
class OpenerProcess {
public:
    // Hears, on the main thread, an opener that failed after start() returned true: a failure
    // status or a crash within the grace period, or a program that could not be run after all.
    // The error is a launch error (EIO) with the program's own words, addresses in them shown
    // by host and path only.
    using FailureHandler = std::function<void(const Error& error)>;

    // Starts `arguments` (program first, a path or a name looked up in PATH), never through a
    // shell, its input the null device. False with a launch error when the program is missing
    // or does not start; then the handler is not called. From another thread the start is
    // handed to the main thread, and a failure to start reaches the handler.
    static bool start(const QStringList& arguments, FailureHandler onFailure, Error* error = nullptr);

    // How long an opener has to fail (tests shorten it).
    static std::chrono::milliseconds gracePeriod();
    static void setGracePeriod(std::chrono::milliseconds period);
    // Openers started and not yet reaped.
    static int runningCount();
};
