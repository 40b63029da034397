#include "agent/OVTWVnodeFolderWatcher.h"

#include "agent/OVTWScreenshotController.h"
#include "core/AppUserDefaults.h"
#include "core/TallywickError.h"
#include "platform/dispatch/DescriptorPath.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/FileIdentity.h"
#include "platform/files/FileManager.h"
#include "platform/files/FileWriters.h"
#include "platform/images/ImageFileStructure.h"
#include "platform/base/Log.h"
#include "platform/dispatch/VnodeSource.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>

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

// Seconds from when the file appeared to its creation date, negative for the past; no date
// counts as then.
double secondsToCreation(const ScreenshotInfo& info, const QDateTime& seenAt)
{
    const QDateTime created = info.fileCreationDate();
    return created.isValid() ? double(seenAt.msecsTo(created)) / 1000.0 : 0.0;
}

} // namespace

// An entry created in place whose writer may not be done with it: still growing, or closed
// before it read whole.
struct OVTWVnodeFolderWatcher::GrowingFile {
    FileIdentity seen; // as last looked at: size and modification time
    std::chrono::steady_clock::time_point unchangedSince;
    QDateTime seenAt; // the watcher's clock when it appeared
    // Put back at a close, as it was when found not whole: looked at again only once it
    // changed, and handed on as it is, its failure logged.
    std::optional<FileIdentity> notWholeAt;
};

// What one delivery's entry events say of a name, and when the first of them was read.
struct OVTWVnodeFolderWatcher::EntryArrival {
    Arrival kind;
    std::chrono::steady_clock::time_point at;
};

// The moment a delivery starts, on the watcher's clock and the steady one: an event read
// earlier is dated back by the time it waited for the queue.
struct OVTWVnodeFolderWatcher::Delivery {
    QDateTime clock;
    std::chrono::steady_clock::time_point steady;

    QDateTime dateOf(const EntryArrival* arrival) const
    {
        if (!arrival || arrival->at >= steady)
            return clock;
        return clock.addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(steady - arrival->at).count());
    }
};

// Everything below is touched only on the queue (and by the start before the source runs).
struct OVTWVnodeFolderWatcher::Session {
    std::shared_ptr<ScreenshotRecognizing> recognizer;
    std::shared_ptr<FileManager> fileManager;
    std::weak_ptr<VnodeSource> source;
    QUrl folderURL;
    QString folderPath;
    std::chrono::milliseconds settleTime{0};
    Listing previous;
    QHash<QString, GrowingFile> growing; // by name
    bool growingCheckScheduled = false;
    // By the stop, on the main thread, and the cancel handler: every loop ends at the next file.
    std::atomic<bool> cancelled{false};
};

OVTWVnodeFolderWatcher::OVTWVnodeFolderWatcher(ScreenshotProcessing& processor)
    : m_processor(processor)
    , m_queue(std::make_unique<DispatchQueue>(QStringLiteral("com.obrenvale.Tallywick.OVTWVnodeFolderWatcher")))
    , m_recognizerFactory([] { return std::make_shared<ControllerRecognizer>(); })
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
    , m_wholeFileLook(&ImageFileStructure::isWhole)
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

void OVTWVnodeFolderWatcher::setWholeFileLook(WholeFileLook look)
{
    m_wholeFileLook = std::move(look);
}

void OVTWVnodeFolderWatcher::setSettleTime(std::chrono::milliseconds settleTime)
{
    m_settleTime = settleTime;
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
    session->settleTime = m_settleTime;

    m_folderDescriptor = session->folderURL.isEmpty() ? -1 : ovOpen(session->folderPath, O_EVTONLY);
    if (m_folderDescriptor == -1) {
        const int openErrno = session->folderURL.isEmpty() ? ENOENT : errno;
        OVLogError("Could not open file '%@' for events: %s", session->folderURL, ovErrnoText(openErrno));
        setError(error, Error(NSPOSIXErrorDomain, openErrno));
        return false;
    }

    // Closes tell when a file created in place is complete.
    std::shared_ptr<VnodeSource> source =
        VnodeSource::create(m_folderDescriptor, DISPATCH_VNODE_WRITE | DISPATCH_VNODE_CLOSE_WRITE, *m_queue);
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
    session->source = source;
    source->setEventHandler([this, session] { folderContentsDidChange(session); });
    source->setCancelHandler([descriptor, session] {
        session->cancelled = true;
        session->growing.clear();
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
    // A delivery under way stops at its next file; the session lives on in the source's
    // handlers until the cancel handler has run.
    m_session->cancelled = true;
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

// What the delivery's entry events say of each name: still growing (created in place), closed
// by its writer, renamed in (complete) or gone. Lost events say nothing, so every name then
// waits for its file to settle.
QHash<QString, OVTWVnodeFolderWatcher::EntryArrival> OVTWVnodeFolderWatcher::arrivalsOf(const VnodeEntryEvents& entries)
{
    QHash<QString, EntryArrival> arrivals;
    if (entries.lost)
        return arrivals;
    for (const VnodeEntryEvent& event : entries.events) {
        // A name keeps the time of its first event.
        auto it = arrivals.find(event.name);
        const bool first = it == arrivals.end();
        if (first)
            it = arrivals.insert(event.name, EntryArrival{Arrival::Gone, event.at});
        EntryArrival& arrival = *it;
        switch (event.kind) {
        case VnodeEntryEvent::Created:
            arrival.kind = Arrival::Growing;
            break;
        case VnodeEntryEvent::MovedIn:
            arrival.kind = Arrival::MovedIn;
            break;
        case VnodeEntryEvent::Closed:
            if (first || arrival.kind == Arrival::Growing)
                arrival.kind = Arrival::Closed;
            break;
        case VnodeEntryEvent::Removed:
            arrival.kind = Arrival::Gone;
            break;
        }
    }
    return arrivals;
}

void OVTWVnodeFolderWatcher::folderContentsDidChange(const std::shared_ptr<Session>& sessionPointer)
{
    Session& session = *sessionPointer;
    if (session.cancelled)
        return;
    const Delivery delivery{m_clock(), std::chrono::steady_clock::now()};
    const std::shared_ptr<VnodeSource> source = session.source.lock();
    const unsigned long events = source ? source->data() : (unsigned long)DISPATCH_VNODE_WRITE;
    const QHash<QString, EntryArrival> arrivals =
        source ? arrivalsOf(source->entryEvents()) : QHash<QString, EntryArrival>();
    followGrowingFiles(session, arrivals, delivery);

    if (events & DISPATCH_VNODE_WRITE) {
        std::optional<Listing> current = listFolder(*session.fileManager, session.folderURL);
        if (current) {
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

            // A name whose events have not come yet counts as growing until they do.
            for (const QString& name : added) {
                if (session.cancelled)
                    break;
                const auto arrival = arrivals.constFind(name);
                const EntryArrival* known = arrival == arrivals.cend() ? nullptr : &*arrival;
                const QDateTime seenAt = delivery.dateOf(known);
                switch (known ? known->kind : Arrival::Growing) {
                case Arrival::Closed:
                    recognize(session, name, seenAt, Ending::AtClose);
                    break;
                case Arrival::MovedIn:
                    recognize(session, name, seenAt, Ending::Final);
                    break;
                case Arrival::Growing:
                case Arrival::Gone:
                    startGrowing(session, name, seenAt);
                    break;
                }
            }
            for (auto it = session.growing.begin(); it != session.growing.end();)
                it = current->contains(it.key()) ? std::next(it) : session.growing.erase(it);

            session.previous = std::move(*current);
            publishListing(session.folderPath, session.previous);
        }
        // A failed listing keeps the previous one: its entries are neither removed nor new.
    }
    scheduleGrowingCheck(sessionPointer);
}

// Files that were growing before this delivery: those closed are tried (one found not whole
// only once it changed), those renamed over are complete, those that went are dropped.
void OVTWVnodeFolderWatcher::followGrowingFiles(Session& session, const QHash<QString, EntryArrival>& arrivals,
                                                const Delivery& delivery)
{
    for (auto arrival = arrivals.cbegin(); arrival != arrivals.cend() && !session.cancelled; ++arrival) {
        const auto it = session.growing.find(arrival.key());
        if (it == session.growing.end() || arrival->kind == Arrival::Growing)
            continue; // a file made anew under a growing name shows as changed when it is looked at
        if (arrival->kind == Arrival::Closed && it->notWholeAt
            && FileIdentity::ofItemAtPath(session.folderPath + QLatin1Char('/') + arrival.key()).isUnchanged(*it->notWholeAt))
            continue; // closed again with nothing written: the look would say what it said
        // A file renamed over a growing name arrived anew.
        const QDateTime seenAt = arrival->kind == Arrival::MovedIn ? delivery.dateOf(&*arrival) : it->seenAt;
        session.growing.erase(it);
        if (arrival->kind == Arrival::Closed)
            recognize(session, arrival.key(), seenAt, Ending::AtClose);
        else if (arrival->kind == Arrival::MovedIn)
            recognize(session, arrival.key(), seenAt, Ending::Final);
    }
}

void OVTWVnodeFolderWatcher::startGrowing(Session& session, const QString& name, const QDateTime& seenAt)
{
    const FileIdentity identity = FileIdentity::ofItemAtPath(session.folderPath + QLatin1Char('/') + name);
    if (!identity.isValid())
        return; // gone again already
    session.growing.insert(name, GrowingFile{identity, std::chrono::steady_clock::now(), seenAt, std::nullopt});
}

// A growing file that has stayed the same for the settle time is complete, unless some
// process still holds it open for writing (a copy that pauses): that one is complete at its
// writer's close. Only where the kernel cannot tell does the settle time decide alone.
void OVTWVnodeFolderWatcher::checkGrowingFiles(Session& session)
{
    session.growingCheckScheduled = false;
    if (session.cancelled)
        return;
    const auto now = std::chrono::steady_clock::now();
    QList<std::pair<QString, GrowingFile>> settled;
    for (auto it = session.growing.begin(); it != session.growing.end();) {
        const QString path = session.folderPath + QLatin1Char('/') + it.key();
        const FileIdentity identity = FileIdentity::ofItemAtPath(path);
        if (!identity.isValid()) {
            it = session.growing.erase(it); // deleted or renamed away: its removal is the folder's event
        } else if (!identity.isUnchanged(it->seen)) {
            it->seen = identity;
            it->unchangedSince = now;
            ++it;
        } else if (now - it->unchangedSince >= session.settleTime
                   && FileWriters::ofFileAtPath(path) != FileWriters::State::Writing) {
            settled.append({it.key(), *it});
            it = session.growing.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [name, file] : settled) {
        if (session.cancelled)
            break;
        const Ending ending = !file.notWholeAt                         ? Ending::Final
                              : file.seen.isUnchanged(*file.notWholeAt) ? Ending::NotWhole
                                                                        : Ending::AsItIs;
        recognize(session, name, file.seenAt, ending);
    }
}

void OVTWVnodeFolderWatcher::scheduleGrowingCheck(const std::shared_ptr<Session>& session)
{
    if (session->growing.isEmpty() || session->growingCheckScheduled || session->cancelled)
        return;
    session->growingCheckScheduled = true;
    // A few looks per settle time. The task does not keep the session: a stop releases it (and
    // its recogniser) with the source's handlers, before the watcher and its queue go.
    const auto interval = std::max(session->settleTime / 4, std::chrono::milliseconds(10));
    m_queue->after(interval, [this, weakSession = std::weak_ptr<Session>(session)] {
        if (const std::shared_ptr<Session> session = weakSession.lock()) {
            checkGrowingFiles(*session);
            scheduleGrowingCheck(session);
        }
    });
}

// At its writer's close, a screenshot that is not whole yet is watched on as a growing file
// from this moment: its next close after a change looks again; once it has stayed unchanged
// for the settle time with no writer, it is handed on as it is, and that it is not whole
// logged: a rename or move alone would not fail on it.
void OVTWVnodeFolderWatcher::recognize(Session& session, const QString& name, const QDateTime& seenAt, Ending ending)
{
    if (session.cancelled)
        return;
    const QString path = session.folderPath + QLatin1Char('/') + name;
    const QUrl url = QUrl::fromLocalFile(path);
    const ScreenshotInfoPtr info = session.recognizer->screenshotInfoForFileURL(url);
    if (!info)
        return;
    // One the 30-second rule skips is not looked at.
    const bool recent = secondsToCreation(*info, seenAt) > -MaximumScreenshotAgeSeconds;
    if (recent && ending == Ending::AtClose) {
        // Taken before the look, so that a change while it reads counts as a change.
        const FileIdentity identity = FileIdentity::ofItemAtPath(path);
        if (!identity.isValid())
            return; // gone again already
        if (!m_wholeFileLook(path)) {
            OVLogDebug("Waiting for %@: it does not read as a whole image yet", name);
            session.growing.insert(name, GrowingFile{identity, std::chrono::steady_clock::now(), seenAt, identity});
            return;
        }
    } else if (recent && (ending == Ending::NotWhole || (ending == Ending::AsItIs && !m_wholeFileLook(path)))) {
        OVLogError("%@ does not read as a whole image; it is handled as it is", path);
    }
    if (session.cancelled)
        return; // stopped while it was looked at
    OVLogVerbose(" *** %@ ***", name);
    handOnIfRecent(info, seenAt);
}

void OVTWVnodeFolderWatcher::processScreenshotInfo(const ScreenshotInfoPtr& info)
{
    handOnIfRecent(info, m_clock());
}

// The 30-second rule, as of the moment the file appeared.
void OVTWVnodeFolderWatcher::handOnIfRecent(const ScreenshotInfoPtr& info, const QDateTime& seenAt)
{
    if (!info)
        return;
    const double interval = secondsToCreation(*info, seenAt);
    if (interval > -MaximumScreenshotAgeSeconds) {
        m_processor.processScreenshotInfo(info);
        return;
    }
    OVLogInfo("    Skipping because %@ was created %lu seconds ago, not within the last %lu seconds\n",
              info->fileURL().fileName(), qulonglong(std::trunc(-interval)), qulonglong(MaximumScreenshotAgeSeconds));
}
