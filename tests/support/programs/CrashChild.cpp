// Starts the crash reporter with a key, sets custom values and dies of a fatal signal, so a
// test can read the report it leaves. Usage: CrashChild key signal [key=value ...]
// where signal is "segv", "abort", "bus", "ill" or "fpe". A first pair "--manager" starts the
// service through the crash-report manager instead, with the screenshot-tool values.
#include "core/OVTWCrashReportManager.h"
#include "platform/frameworks/CrashReporter.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Unchecked by UBSan, so the sanitized build dies of the fault itself, as a user's build would.
[[gnu::noinline, gnu::no_sanitize("undefined")]] void crashBySegmentationFault()
{
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("CrashChild"));
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: CrashChild key signal [key=value ...]\n");
        return 2;
    }
    CrashReporter& reporter = CrashReporter::sharedInstance();
    if (args.size() > 3 && args[3] == QLatin1String("--manager")) {
        OVTWCrashReportManager manager(reporter, args[1]);
        if (!reporter.isStarted())
            return 3;
    } else {
        for (int i = 3; i < args.size(); ++i)
            reporter.setObjectValue(args[i].section(QLatin1Char('='), 1), args[i].section(QLatin1Char('='), 0, 0));
        if (!reporter.startWithAPIKey(args[1]))
            return 3;
    }
    // A value changed after the start must be the one reported.
    reporter.setObjectValue(QStringLiteral("after start"), QStringLiteral("late"));

    const QString how = args[2];
    if (how == QLatin1String("segv"))
        crashBySegmentationFault();
    else if (how == QLatin1String("abort"))
        std::abort();
    else if (how == QLatin1String("bus"))
        std::raise(SIGBUS);
    else if (how == QLatin1String("ill"))
        std::raise(SIGILL);
    else if (how == QLatin1String("fpe"))
        std::raise(SIGFPE);
    return 4;
}
