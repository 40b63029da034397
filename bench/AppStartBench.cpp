// The built main application as a user starts it, measured from outside, with the agent
// already running (so its relayed lines reach the shared log file), under a private HOME and
// session bus and the offscreen platform (TW_BENCH_QPA to change it):
//
//  1. Cold start: from starting the process to its "has finished launching" line arriving in
//     the shared log file, and to owning its bus name. Target: at most 400 ms (median).
//  2. Resident memory at rest, a few seconds after launch. Target: at most 60 MiB.
//  3. Wake-ups while idle: context switches of all its threads over an idle window.
//     Target: none.
//
// Options (environment): TW_BENCH_STARTS (default 10), TW_BENCH_IDLE_SECONDS (default 20).
// Exit status 1 when a target is missed or a run fails.
#include "platform/bus/BusName.h"
#include "platform/settings/Preferences.h"
#include "support/PrivateSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <functional>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

// The settings domain, also used as the bus name the main application owns. The cold-start runs
// watch this name being taken and released.
const QString Domain = QStringLiteral("com.obrenvale.Tallywick");

QString bundle()
{
    return QStringLiteral(TW_BUNDLE_DIR);
}

QByteArray readProc(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The character after the field name must be ':', so a name that is a prefix of a longer field
// does not match. A missing field gives -1.
long long statusField(const QByteArray& status, const char* field)
{
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith(field) && line.size() > qsizetype(strlen(field)) && line[qsizetype(strlen(field))] == ':')
            return line.mid(qsizetype(strlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Voluntary plus involuntary switches summed over all threads at one moment. main subtracts two
// such sums to get the switches in between.
long long switchesOf(qint64 pid)
{
    long long sum = 0;
    const QString taskDir = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(taskDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = readProc(taskDir + "/" + tid + "/status");
        sum += statusField(status, "voluntary_ctxt_switches") + statusField(status, "nonvoluntary_ctxt_switches");
    }
    return sum;
}

QString logPath()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Tallywick/Logs/Tallywick log.txt");
}

// Counts launch lines in the shared log. The file keeps lines from earlier starts, so each start
// must raise the count above the value taken before launch.
int launchedLines()
{
    return QString::fromUtf8(readProc(logPath())).count(QStringLiteral("[  App][Info] Tallywick "))
        ;
}

// Calls done every millisecond and returns false once more than timeoutMs have passed without it
// returning true.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::usleep(1000);
    }
    return true;
}

// Synchronized after every key, so each value is written out before the agent and the application
// start.
void setShared(const QString& key, const QVariant& value)
{
    Preferences::setAppValue(key, value, Domain);
    Preferences::appSynchronize(Domain);
}

} // namespace

int main(int argc, char** argv)
{
    // Its environment is exported before the bus starts and before QCoreApplication exists. The
    // processes started later inherit it.
    tw::test::PrivateSession session(QStringLiteral("tallywick-appbench"));
    session.exportEnvironment();
    if (!session.startBus()) {
        std::printf("  FAILED: no private session bus (dbus-daemon)\n");
        return 1;
    }
    // TW_BENCH_QPA replaces the offscreen default when it is set and not empty.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("TW_BENCH_QPA") ? QByteArray("offscreen") : qgetenv("TW_BENCH_QPA"));
    QCoreApplication app(argc, argv);
    // qEnvironmentVariableIntValue gives 0 for a value that is not a number. With 0 starts the
    // loop never runs and no cold-start target is judged.
    const int starts = qEnvironmentVariableIsEmpty("TW_BENCH_STARTS") ? 10 : qEnvironmentVariableIntValue("TW_BENCH_STARTS");
    const int idleSeconds = qEnvironmentVariableIsEmpty("TW_BENCH_IDLE_SECONDS") ? 20 : qEnvironmentVariableIntValue("TW_BENCH_IDLE_SECONDS");
    int missed = 0;

    // Answered once: no panel or offer holds the start.
    setShared(QStringLiteral("hasAskedToStartAtLogIn"), true);
    setShared(QStringLiteral("startAtLogIn"), false);
    setShared(QStringLiteral("desktopEntryInstallDontAsk"), true);
    setShared(QStringLiteral("showMenuIcon"), false);

    QProcess agent;
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.setStandardOutputFile(QProcess::nullDevice());
    agent.start(bundle() + "/Contents/Helpers/TallywickAgent.app/Contents/MacOS/TallywickAgent", {});
    // The agent counts as ready once its bus name is owned and its launch line is in the log,
    // within 15 s.
    if (!waitFor([] { return BusName::isOwned("com.obrenvale.TallywickAgent") && readProc(logPath()).contains("has finished launching"); }, 15000)) {
        std::printf("  FAILED: the agent did not start\n");
        return 1;
    }

    std::printf("Main application cold start (%d starts, agent running, %s)\n", starts, qgetenv("QT_QPA_PLATFORM").constData());
    std::vector<double> toLine, toName;
    for (int i = 0; i < starts; ++i) {
        // Counted before launch, so only a line from this start can end the wait.
        const int before = launchedLines();
        QProcess main;
        main.setProcessChannelMode(QProcess::MergedChannels);
        main.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        main.start(bundle() + "/Contents/MacOS/Tallywick", {});
        double nameMs = -1;
        // Each poll also checks whether the bus name's owner is this process. nameMs is set at the
        // first poll that finds it, and is not overwritten afterwards.
        const bool ok = waitFor([&] {
            if (nameMs < 0 && BusName::ownerProcessId(Domain) == main.processId())
                nameMs = double(t.nsecsElapsed()) / 1e6;
            return launchedLines() > before;
        }, 10000);
        // Read after the wait returns, so it includes up to one more 1 ms poll interval.
        const double lineMs = double(t.nsecsElapsed()) / 1e6;
        if (!ok) {
            std::printf("  FAILED: start %d never logged its launch line\n", i + 1);
            ++missed;
        } else {
            toLine.push_back(lineMs);
            toName.push_back(nameMs);
        }
        ::kill(pid_t(main.processId()), SIGTERM);
        main.waitForFinished(10000);
        // Waits for the name to be released, so the next start cannot find the previous process
        // still owning it.
        waitFor([] { return !BusName::isOwned(Domain); }, 5000);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        // For an even count this takes the upper middle value: with 10 starts, index 5, the sixth
        // smallest.
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    if (!toLine.empty()) {
        std::printf("  launch line arrived    first %7.1f ms  median %7.1f ms  max %7.1f ms\n", toLine.front(), median(toLine),
                    *std::max_element(toLine.begin(), toLine.end()));
        std::printf("  bus name owned         first %7.1f ms  median %7.1f ms\n", toName.front(), median(toName));
        const bool pass = median(toLine) <= 400.0;
        std::printf("  %-40s %8.1f ms  %s\n", "start <= 400 ms (median)", median(toLine), pass ? "PASS" : "MISS");
        missed += pass ? 0 : 1;
    }

    std::printf("Main application at rest (%d s idle)\n", idleSeconds);
    QProcess main;
    main.setProcessChannelMode(QProcess::MergedChannels);
    main.setStandardOutputFile(QProcess::nullDevice());
    main.start(bundle() + "/Contents/MacOS/Tallywick", {});
    // A fresh process for the at-rest run. Here readiness means only that it owns the bus name.
    if (!waitFor([&] { return BusName::ownerProcessId(Domain) == main.processId(); }, 10000)) {
        std::printf("  FAILED: the application did not start\n");
        return 1;
    }
    QThread::sleep(3); // the autosave, the Dropbox check and the agent launch have settled
    const QByteArray status = readProc(QStringLiteral("/proc/%1/status").arg(main.processId()));
    const double rss = double(statusField(status, "VmRSS")) / 1024.0;
    std::printf("  VmRSS %.2f MiB (anon %.2f, file %.2f), threads %lld\n", rss, double(statusField(status, "RssAnon")) / 1024.0,
                double(statusField(status, "RssFile")) / 1024.0, statusField(status, "Threads"));
    // The idle window starts after the 3 s pause and the memory reading.
    const long long before = switchesOf(main.processId());
    QThread::sleep(idleSeconds);
    const long long wakeups = switchesOf(main.processId()) - before;
    std::printf("  %-40s %8.2f MiB  %s\n", "resident memory <= 60 MiB", rss, rss <= 60.0 ? "PASS" : "MISS");
    std::printf("  %-40s %8lld      %s\n", "idle wake-ups == 0", wakeups, wakeups == 0 ? "PASS" : "MISS");
    // One miss each for memory and for wake-ups, added to any misses from the cold starts.
    missed += (rss <= 60.0 ? 0 : 1) + (wakeups == 0 ? 0 : 1);
    ::kill(pid_t(main.processId()), SIGTERM);
    main.waitForFinished(10000);
    ::kill(pid_t(agent.processId()), SIGTERM);
    agent.waitForFinished(10000);
    return missed ? 1 : 0;
}
