/*
 * Maps sharing-service names to services that run desktop programs: e-mail through xdg-email, and
 * the SendViaAirDrop name through kdeconnect-cli. A fixed set of other names gets a service that
 * always refuses. A service first checks that every item is an absolute path to an existing
 * regular file, then starts its program through OpenerProcess. A failure heard later is wrapped in
 * the service's own words and goes to the handler set on the service, or to the log.
 */
#include "platform/apps/SharingService.h"

#include "platform/apps/Bundle.h"
#include "platform/apps/OpenerProcess.h"
#include "platform/base/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

const QString MailProgram = QStringLiteral("xdg-email");
const QString KdeConnectProgram = QStringLiteral("kdeconnect-cli");

// Files as one absolute path each; anything else is not shareable.
bool absoluteFilePaths(const QList<QUrl>& items, QStringList* paths)
{
    // An empty list passes here, so callers that need an item check isEmpty themselves; the first
    // non-local or non-file item rejects the whole list.
    for (const QUrl& url : items) {
        if (!url.isLocalFile())
            return false;
        const QString path = url.toLocalFile();
        // Directories, missing files and relative paths are refused; cleanPath turns
        // /tmp/./a//b.png into /tmp/a/b.png.
        if (!QDir::isAbsolutePath(path) || !QFileInfo(path).isFile())
            return false;
        if (paths)
            *paths << QDir::cleanPath(path);
    }
    return true;
}

Error sharingError(const QString& description)
{
    // Every sharing error has the Cocoa domain and the no-such-file code whatever the cause; only
    // the description tells the cases apart.
    return Error(NSCocoaErrorDomain, NSFileNoSuchFileError, {{NSLocalizedDescriptionKey, description}});
}

// Starts a program that shares and hears whether it could (OpenerProcess); a failure it ends
// with later becomes `failed`, an error of the service's own words with the program's beneath.
bool startProgram(const QString& program, const QStringList& arguments, std::function<void(const Error&)> failed, Error* error)
{
    // OpenerProcess::start gets no error pointer, so its own reason is replaced by this one;
    // `failed` is only called for failures after a true return.
    if (!OpenerProcess::start(QStringList{program} + arguments, std::move(failed))) {
        setError(error, sharingError(ovFormat("The program “%@” could not be started.", program)));
        return false;
    }
    return true;
}

Error laterSharingError(const QString& description, const Error& programFailure, const QString& suggestion)
{
    Error error = sharingError(description);
    error.setUserInfoValue(NSLocalizedFailureReasonErrorKey, programFailure.localizedDescription());
    error.setUserInfoValue(NSLocalizedRecoverySuggestionErrorKey, suggestion);
    return error;
}

// A later failure goes to the service's handler, or to the log without one.
std::function<void(const Error&)> reporter(const SharingService::FailureHandler& handler, const QList<QUrl>& items,
                                           const QStringList& paths, const QString& serviceTitle)
{
    // Everything is captured by value, so the reporter outlives the service that made it; a
    // handler set on the service afterwards does not reach a reporter already made.
    return [handler, items, paths, serviceTitle](const Error& failure) {
        if (handler)
            handler(items, failure);
        else
            OVLogWarn("Sharing %@ through %@ failed: %@", paths.join(QStringLiteral(", ")), serviceTitle, failure.description());
    };
}

class MailService : public SharingService {
public:
    MailService() : SharingService(SharingServiceName::ComposeEmail) {}
    QString menuItemTitle() const override { return OVLocalizedString(QStringLiteral("Email")); }
    QString imageName() const override { return QStringLiteral("mail-message-new"); }
    bool canPerformWithItems(const QList<QUrl>& items) const override
    {
        // With an empty list this only checks that xdg-email is on PATH, which answers whether the
        // service can share at all.
        return !QStandardPaths::findExecutable(MailProgram).isEmpty() && absoluteFilePaths(items, nullptr);
    }
    bool performWithItems(const QList<QUrl>& items, Error* error) override
    {
        QStringList paths;
        if (items.isEmpty() || !absoluteFilePaths(items, &paths)) {
            setError(error, sharingError(QStringLiteral("Only files can be sent by e-mail.")));
            return false;
        }
        // Each file becomes its own --attach pair: two files give --attach /a.png --attach /b.png,
        // and a path with spaces stays one argument.
        QStringList arguments;
        for (const QString& path : paths)
            arguments << QStringLiteral("--attach") << path;
        // xdg-email fails when the desktop has no mail program for it.
        const auto report = reporter(failureHandler(), items, paths, menuItemTitle());
        // The wrapped error keeps the service's description and puts the program's own error
        // beneath it as the failure reason.
        return startProgram(MailProgram, arguments, [report](const Error& failure) {
            report(laterSharingError(OVLocalizedString(QStringLiteral("The screenshot couldn’t be shared by e-mail.")), failure,
                                     OVLocalizedString(QStringLiteral("Set up a mail program as the desktop’s program for e-mail, then try again."))));
        }, error);
    }
};

// KDE Connect shares with one device; the first reachable paired one is asked for when the
// user shares, off the caller's path.
class KdeConnectService : public SharingService {
public:
    KdeConnectService() : SharingService(SharingServiceName::SendViaAirDrop) {}
    QString menuItemTitle() const override { return OVLocalizedString(QStringLiteral("KDE Connect")); }
    QString imageName() const override { return QStringLiteral("kdeconnect"); }
    bool canPerformWithItems(const QList<QUrl>& items) const override
    {
        return !QStandardPaths::findExecutable(KdeConnectProgram).isEmpty() && absoluteFilePaths(items, nullptr);
    }
    bool performWithItems(const QList<QUrl>& items, Error* error) override
    {
        QStringList paths;
        // The full path is looked up once and reused for the device query and for every share.
        const QString executable = QStandardPaths::findExecutable(KdeConnectProgram);
        if (items.isEmpty() || !absoluteFilePaths(items, &paths) || executable.isEmpty()) {
            setError(error, sharingError(QStringLiteral("KDE Connect cannot share these items.")));
            return false;
        }
        // The query process has no parent and deletes itself once it finishes or fails to start.
        // performWithItems returns true before any device is known, so a missing device is only
        // reported through the failure handler.
        auto* list = new QProcess;
        list->setProgram(executable);
        list->setArguments({QStringLiteral("--list-available"), QStringLiteral("--id-only")});
        const auto fail = reporter(failureHandler(), items, paths, QStringLiteral("KDE Connect"));
        QObject::connect(list, &QProcess::finished, list, [list, executable, paths, fail] {
            list->deleteLater();
            // Only the first non-empty line of the --id-only output is used; with several
            // reachable devices, the first one listed gets every file.
            const QString device = QString::fromUtf8(list->readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0).trimmed();
            if (device.isEmpty()) {
                Error failure = sharingError(
                    OVLocalizedString(QStringLiteral("The screenshot couldn’t be shared because KDE Connect has no reachable device.")));
                failure.setUserInfoValue(NSLocalizedRecoverySuggestionErrorKey,
                                         OVLocalizedString(QStringLiteral("Pair a device with KDE Connect and make sure it is reachable, then try again.")));
                fail(failure);
                return;
            }
            const auto shareFailed = [fail](const Error& failure) {
                fail(laterSharingError(OVLocalizedString(QStringLiteral("The screenshot couldn’t be shared through KDE Connect.")), failure,
                                       OVLocalizedString(QStringLiteral("Make sure the device is reachable, then try again."))));
            };
            // One share is started per file; a file whose start fails is reported at once, and the
            // remaining files are still tried.
            for (const QString& path : paths) {
                Error failure;
                if (!startProgram(executable, {QStringLiteral("--device"), device, QStringLiteral("--share"), path}, shareFailed, &failure))
                    fail(failure);
            }
        });
        QObject::connect(list, &QProcess::errorOccurred, list, [list, fail](QProcess::ProcessError e) {
            // Other process errors are ignored here; a crash or a failure status still emits
            // finished, which then looks for a device in whatever was printed.
            if (e != QProcess::FailedToStart)
                return;
            list->deleteLater();
            fail(sharingError(ovFormat("The program “%@” could not be started.", KdeConnectProgram)));
        });
        list->start();
        return true;
    }
};

// A service this system does not have: it exists by name and never performs.
class MissingService : public SharingService {
public:
    explicit MissingService(const QString& name) : SharingService(name) {}
    QString menuItemTitle() const override { return {}; }
    QString imageName() const override { return {}; }
    bool canPerformWithItems(const QList<QUrl>&) const override { return false; }
    bool performWithItems(const QList<QUrl>&, Error* error) override
    {
        setError(error, sharingError(ovFormat("The sharing service %@ is not available on this system.", name())));
        return false;
    }
};

}  // namespace

std::shared_ptr<SharingService> SharingService::sharingServiceNamed(const QString& name)
{
    // Each call makes a new instance, so a failure handler set on one service is not shared with
    // another.
    if (name == SharingServiceName::ComposeEmail)
        return std::make_shared<MailService>();
    if (name == SharingServiceName::SendViaAirDrop)
        return std::make_shared<KdeConnectService>();
    static const QStringList missing = {
        SharingServiceName::ComposeMessage,  SharingServiceName::PostOnFacebook,     SharingServiceName::PostOnTwitter,
        SharingServiceName::PostOnSinaWeibo, SharingServiceName::PostOnTencentWeibo, SharingServiceName::PostOnLinkedIn,
        SharingServiceName::PostImageOnFlickr,
    };
    // Known names with no program behind them get a MissingService that reports it is unavailable;
    // any other name yields nullptr.
    if (missing.contains(name))
        return std::make_shared<MissingService>(name);
    return nullptr;
}
