#include "agent/OVTWVnodeFolderWatcher.h"

#include "agent/OVTWScreenshotController.h"
#include "core/AppUserDefaults.h"
#include "core/TallywickError.h"
#include "platform/dispatch/DescriptorPath.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FileManager.h"
#include "platform/base/Log.h"
#include "platform/dispatch/VnodeSource.h"

#include <QStringList>

#include <cerrno>
#include <cmath>

namespace {

// The recogniser of the programs.
class ControllerRecognizer : public ScreenshotRecognizing {
public:
    ControllerRecognizer()
        : m_controller(AppUserDefaults::sharedTallywickDefaults(), AppUserDefaults::sharedTallywickDefaults(),
                       AppUserDefaults::sharedScreencaptureDefaults())
    {
    }
    QUrl location() const override { return m_controller.location(); }
    ScreenshotInfoPtr screenshotInfoForFileURL(const QUrl& url) const override
    {
        return m_controller.screenshotInfoForFileURL(url);
    }

private:
    OVTWScreenshotController m_controller;
};

QString folderPathOf(const QUrl& folderURL)
{
    QString path = folderURL.toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString joinedNames(const QStringList& names)
{
    return names.join(QStringLiteral("', '"));
}

} // namespace

struct OVTWVnodeFolderWatcher::Session {
    std::shared_ptr<ScreenshotRecognizing> recognizer;
    std::shared_ptr<FileManager> fileManager;
    QUrl folderURL;
    QString folderPath;
    Listing previous; // touched only by this session's handler (and the start before it)
};

OVTWVnodeFolderWatcher::OVTWVnodeFolderWatcher(ScreenshotProcessing& processor)
    : m_processor(processor)
    , m_queue(std::make_unique<DispatchQueue>(QStringLiteral("com.obrenvale.Tallywick.OVTWVnodeFolderWatcher")))
    , m_recognizerFactory([] { return std::make_shared<ControllerRecognizer>(); })
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
}

OVTWVnodeFolderWatcher::~OVTWVnodeFolderWatcher()
{
    if (m_source)
        stopWatching();
    m_queue->sync([] {});
}

void OVTWVnodeFolderWatcher::setRecognizerFactory(RecognizerFactory factory)
{
    m_recognizerFactory = std::move(factory);
}

void OVTWVnodeFolderWatcher::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

bool OVTWVnodeFolderWatcher::startWatching(Error* error)
{
    if (m_source)
        return true;
    m_fileManager = std::make_shared<FileManager>();
    if (!m_recognizer)
        m_recognizer = m_recognizerFactory();

    auto session = std::make_shared<Session>();
    session->recognizer = m_recognizer;
    session->fileManager = m_fileManager;
    session->folderURL = m_recognizer ? m_recognizer->location() : QUrl();
    session->folderPath = folderPathOf(session->folderURL);

    m_folderDescriptor = session->folderURL.isEmpty() ? -1 : ovOpen(session->folderPath, O_EVTONLY);
    if (m_folderDescriptor == -1) {
        const int openErrno = session->folderURL.isEmpty() ? ENOENT : errno;
        OVLogError("Could not open file '%@' for events: %s", session->folderURL, ovErrnoText(openErrno));
        setError(error, Error(NSPOSIXErrorDomain, openErrno));
        return false;
    }

    std::shared_ptr<VnodeSource> source = VnodeSource::create(m_folderDescriptor, DISPATCH_VNODE_WRITE, *m_queue);
    if (!source) {
        OVLogError("Failed to create dispatch source for write events");
        if (ovClose(m_folderDescriptor) != 0)
            OVLogError("Failed close folder descriptor %@: %s", m_folderDescriptor, ovErrnoText(errno));
        else
            m_folderDescriptor = -1;
        setError(error, tallywickErrorCreateVnodeDispatchSourceForFileURL(session->folderURL));
        return false;
    }

    const int descriptor = m_folderDescriptor;
    source->setEventHandler([this, session] { folderContentsDidChange(*session); });
    source->setCancelHandler([descriptor] {
        if (ovClose(descriptor) != 0)
            OVLogError("Failed close folder descriptor %@: %s", descriptor, ovErrnoText(errno));
    });

    // The first listing, before the source runs: entries already there are never new.
    // A folder that cannot be listed now starts from an empty listing.
    session->previous = listFolder(*session->fileManager, session->folderURL).value_or(Listing());
    publishListing(session->folderPath, session->previous);

    m_session = session;
    m_source = std::move(source);
    m_source->resume();
    return true;
}

bool OVTWVnodeFolderWatcher::stopWatching(Error* error)
{
    (void)error;
    if (!m_source)
        return false;
    // The session lives on in the source's handlers until the cancel handler has run.
    m_source->cancel();
    m_source.reset();
    m_session.reset();
    m_folderDescriptor = -1;
    m_recognizer.reset();
    m_fileManager.reset();
    return true;
}

QUrl OVTWVnodeFolderWatcher::folderURL() const
{
    std::lock_guard lock(m_listingMutex);
    return m_listingFolderPath.isEmpty() ? QUrl() : QUrl::fromLocalFile(m_listingFolderPath);
}

std::optional<OVTWVnodeFolderWatcher::Listing> OVTWVnodeFolderWatcher::listFolder(const FileManager& fileManager,
                                                                                  const QUrl& folderURL)
{
    Error error;
    const QStringList names = folderURL.isEmpty()
        ? QStringList()
        : fileManager.contentsOfDirectoryAtPath(folderPathOf(folderURL), &error);
    if (folderURL.isEmpty())
        error = Error::cocoaFile(ENOENT, QString(), false);
    if (error) {
        OVLogError("Could not get folder contents of '%@': %@", folderURL, error);
        return std::nullopt;
    }
    // Hidden entries (the screenshot tool's names while it writes) are never listed.
    Listing listing;
    listing.reserve(names.size());
    for (const QString& name : names)
        if (!name.startsWith(QLatin1Char('.')))
            listing.insert(name);
    return listing;
}

QList<QUrl> OVTWVnodeFolderWatcher::urlsForListing(const QString& folderPath, const Listing& listing)
{
    QList<QUrl> urls;
    urls.reserve(listing.size());
    for (const QString& name : listing)
        urls.append(QUrl::fromLocalFile(folderPath + QLatin1Char('/') + name));
    return urls;
}

std::optional<QList<QUrl>> OVTWVnodeFolderWatcher::currentFolderContents() const
{
    const QUrl folder = m_session ? m_session->folderURL : (m_recognizer ? m_recognizer->location() : folderURL());
    const std::optional<Listing> listing = listFolder(m_fileManager ? *m_fileManager : FileManager(), folder);
    if (!listing)
        return std::nullopt;
    return urlsForListing(folderPathOf(folder), *listing);
}

std::optional<QList<QUrl>> OVTWVnodeFolderWatcher::previousFolderContents() const
{
    std::lock_guard lock(m_listingMutex);
    if (!m_previousListing)
        return std::nullopt;
    return urlsForListing(m_listingFolderPath, *m_previousListing);
}

void OVTWVnodeFolderWatcher::publishListing(const QString& folderPath, const Listing& listing)
{
    std::lock_guard lock(m_listingMutex);
    m_listingFolderPath = folderPath;
    m_previousListing = listing;
}

void OVTWVnodeFolderWatcher::folderContentsDidChange(Session& session)
{
    std::optional<Listing> current = listFolder(*session.fileManager, session.folderURL);
    if (!current)
        return; // keep the previous listing: its entries are neither removed nor new

    QStringList added;
    for (const QString& name : *current)
        if (!session.previous.contains(name))
            added.append(name);
    QStringList removed;
    if (Log::level() & LogFlagVerbose) {
        for (const QString& name : session.previous)
            if (!current->contains(name))
                removed.append(name);
    }
    if (!added.isEmpty())
        OVLogVerbose("  added: '%@'", joinedNames(added));
    if (!removed.isEmpty())
        OVLogVerbose("removed: '%@'", joinedNames(removed));

    for (const QString& name : added) {
        const QUrl url = QUrl::fromLocalFile(session.folderPath + QLatin1Char('/') + name);
        if (ScreenshotInfoPtr info = session.recognizer->screenshotInfoForFileURL(url)) {
            OVLogVerbose(" *** %@ ***", name);
            processScreenshotInfo(info);
        }
    }

    session.previous = std::move(*current);
    publishListing(session.folderPath, session.previous);
}

void OVTWVnodeFolderWatcher::processScreenshotInfo(const ScreenshotInfoPtr& info)
{
    if (!info)
        return;
    const QDateTime created = info->fileCreationDate();
    // Seconds since now, negative for the past; no date counts as now.
    const double interval = created.isValid() ? double(m_clock().msecsTo(created)) / 1000.0 : 0.0;
    if (interval > -MaximumScreenshotAgeSeconds) {
        m_processor.processScreenshotInfo(info);
        return;
    }
    OVLogInfo("    Skipping because %@ was created %lu seconds ago, not within the last %lu seconds\n",
              info->fileURL().fileName(), qulonglong(std::trunc(-interval)), qulonglong(MaximumScreenshotAgeSeconds));
}
