#include "platform/apps/OpenerProcess.h"

#include "platform/apps/ProcessLaunch.h"
#include "platform/base/Log.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <optional>
#include <cerrno>

namespace {

std::atomic<long long> g_gracePeriodMs{5000};

// The start of what an opener said is enough to tell why; the rest is not read.
constexpr qint64 MessageLimit = 1024;

// Addresses in a program's words lose their query and fragment (a mailto: body, a token):
// errors name an address by host and path only.
QString withAddressesShortened(QString text)
{
    static const QRegularExpression address(QStringLiteral("\\b([A-Za-z][A-Za-z0-9+.\\-]+:[^\\s'\"?#]*)[?#][^\\s'\"]*"));
    return text.replace(address, QStringLiteral("\\1"));
}

Error openerFailed(const QString& program, int status, const QString& said)
{
    const QString name = QFileInfo(program).fileName();
    const QString words = withAddressesShortened(said.trimmed());
    return ovLaunchError(EIO, words.isEmpty() ? ovFormat("The program “%@” failed (status %@).", name, status)
                                              : ovFormat("The program “%@” failed (status %@): %@", name, status, words));
}

bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// One started opener: its process, the unlinked file that takes its error output, and the
// caller's handler until the grace period ends. Lives on the main thread until reaped.
class Opener : public QObject {
public:
    Opener(const QStringList& arguments, OpenerProcess::FailureHandler onFailure)
        : m_program(arguments.value(0))
        , m_onFailure(std::move(onFailure))
        , m_process(new QProcess(this))
    {
        m_process->setProgram(m_program);
        m_process->setArguments(arguments.mid(1));
        m_process->setStandardInputFile(QProcess::nullDevice());
        // Not a pipe: the program it starts inherits the error output and may write to it
        // long after anybody reads, even after this program quit. A file never blocks it.
        m_errorOutput.setFileTemplate(QDir::tempPath() + QStringLiteral("/tallywick-opener-XXXXXX"));
        m_errorOutput.setAutoRemove(false);
        if (m_errorOutput.open()) {
            m_process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
            m_process->setStandardErrorFile(m_errorOutput.fileName(), QIODevice::Append);
        } else {
            m_process->setProcessChannelMode(QProcess::ForwardedChannels);
        }
        connect(m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
            end(status == QProcess::NormalExit && code == 0 ? std::optional<Error>()
                                                            : openerFailed(m_program, status == QProcess::NormalExit ? code : -1, said()));
        });
        connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                end(ovLaunchError(ECHILD, ovFormat("The program “%@” could not be started.", m_program)));
        });
    }

    static QSet<Opener*>& running()
    {
        // Never destroyed: an opener still running at exit keeps running, and stays reachable.
        static auto* openers = new QSet<Opener*>;
        return *openers;
    }

    bool start(Error* error)
    {
        m_process->start();
        // The file was opened for the child before it forked; only our descriptor needs it now.
        if (m_errorOutput.isOpen())
            QFile::remove(m_errorOutput.fileName());
        if (m_process->state() == QProcess::NotRunning) {
            setError(error, ovLaunchError(ECHILD, ovFormat("The program “%@” could not be started.", m_program)));
            return false;
        }
        running().insert(this);
        QTimer::singleShot(OpenerProcess::gracePeriod(), this, [this] { m_onFailure = nullptr; });
        OVLogDebug("Started %@ with %@", m_program, withAddressesShortened(m_process->arguments().join(QLatin1Char(' '))));
        return true;
    }

private:
    QString said()
    {
        if (!m_errorOutput.isOpen() || !m_errorOutput.seek(0))
            return {};
        return QString::fromLocal8Bit(m_errorOutput.read(MessageLimit));
    }

    void end(const std::optional<Error>& failure)
    {
        if (!running().remove(this))
            return;
        // Within the grace period a failure is the caller's; later it is only the end of the
        // program it opened.
        if (failure && m_onFailure)
            m_onFailure(*failure);
        else if (failure)
            OVLogDebug("%@ ended after it had handed over: %@", m_program, failure->localizedDescription());
        m_onFailure = nullptr;
        deleteLater();
    }

    QString m_program;
    OpenerProcess::FailureHandler m_onFailure;
    QProcess* m_process;
    QTemporaryFile m_errorOutput;
};

bool isProgramFound(const QString& program)
{
    return program.contains(QLatin1Char('/')) ? QFileInfo(program).isExecutable()
                                              : !program.isEmpty() && !QStandardPaths::findExecutable(program).isEmpty();
}

bool startOnMainThread(const QStringList& arguments, OpenerProcess::FailureHandler onFailure, Error* error)
{
    auto* opener = new Opener(arguments, std::move(onFailure));
    if (opener->start(error))
        return true;
    delete opener;
    return false;
}

} // namespace

bool OpenerProcess::start(const QStringList& arguments, FailureHandler onFailure, Error* error)
{
    const QString program = arguments.value(0);
    if (!isProgramFound(program)) {
        setError(error, ovLaunchError(ENOENT, ovFormat("The program “%@” was not found.", program)));
        return false;
    }
    // Without an event loop to hear the exit, the opener runs on its own.
    if (!QCoreApplication::instance())
        return ovStartDetached(arguments, QString(), QString(), error);
    if (onMainThread())
        return startOnMainThread(arguments, std::move(onFailure), error);
    DispatchQueue::main().async([arguments, onFailure = std::move(onFailure)] {
        Error failure;
        if (!startOnMainThread(arguments, onFailure, &failure) && onFailure)
            onFailure(failure);
    });
    return true;
}

std::chrono::milliseconds OpenerProcess::gracePeriod()
{
    return std::chrono::milliseconds(g_gracePeriodMs.load());
}

void OpenerProcess::setGracePeriod(std::chrono::milliseconds period)
{
    g_gracePeriodMs.store(period.count());
}

int OpenerProcess::runningCount()
{
    // Read on the main thread, where the openers live.
    return int(Opener::running().size());
}
