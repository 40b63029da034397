#pragma once

#include "core/OVTWWatcher.h"
#include "core/ScreenshotInfo.h"
#include "core/ScreenshotProcessing.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class DispatchQueue;
class FileManager;
class VnodeSource;
struct VnodeEntryEvents;

// What the folder watcher asks of the screenshot recogniser: the folder to watch and the
// record of a file that is a screenshot. The programs use OVTWScreenshotController.
class ScreenshotRecognizing {
public:
    virtual ~ScreenshotRecognizing() = default;
    // Absolute, symbolic links resolved; empty when there is no folder.
    virtual QUrl location() const = 0;
    // nullptr when the file is not a screenshot.
    virtual ScreenshotInfoPtr screenshotInfoForFileURL(const QUrl& url) const = 0;
};

// The agent's eye on the screenshot folder. One vnode source on the folder for write
// events; each delivery lists the folder, takes the entries that are new since the last
// listing, asks the recogniser about each and hands every screenshot younger than 30
// seconds to the processor, synchronously on the watcher's serial queue.
//
// Only complete files are handed on. An entry renamed into the folder (the screenshot tool
// writes under a hidden name first) is complete when it arrives. An entry created in place
// may still be growing: it waits until its writer closes it. One that some process still
// holds open for writing is never complete, however long it stays unchanged; only where
// that cannot be told (no lease to be had) does a size and modification time unchanged for
// the settle time count as complete. It waits as long as it keeps changing or stays open for
// writing; one that goes away meanwhile is dropped. A writer's close is not the end while the
// screenshot is not whole yet by its format's structure (ImageMagick closes it empty before it
// opens it again to write; another writer closes it half written and appends later): it is
// watched on, looked at again at its next close once it has changed, and handed on as it is,
// with an error line, only once it has stayed unchanged for the settle time with no writer.
// The look reads the format's headers and lengths, never its pixels, so waiting for one file
// costs the others nothing.
//
// Its age for the 30-second rule counts from when its first event was read, not from when
// the queue came to it nor when it was complete, so neither a backlog nor a slow copy makes
// a screenshot too old. A stop ends every loop at the next file: what is left stays where it
// is.
//
// Start and stop belong to the main thread. Everything an event needs (recogniser, file
// manager, folder, previous listing) lives in the session of one start, which the source's
// handlers hold, so a stop never pulls anything from under a running handler. A failed
// listing keeps the previous one, so the next good listing does not report old entries
// again as new.
class OVTWVnodeFolderWatcher : public OVTWWatcher {
public:
    using RecognizerFactory = std::function<std::shared_ptr<ScreenshotRecognizing>()>;
    using Clock = std::function<QDateTime()>;
    using WholeFileLook = std::function<bool(const QString& path)>;
    static constexpr double MaximumScreenshotAgeSeconds = 30.0;
    static constexpr std::chrono::milliseconds DefaultSettleTime{1000};

    explicit OVTWVnodeFolderWatcher(ScreenshotProcessing& processor);
    // Stops watching and waits for the queue to finish with this watcher.
    ~OVTWVnodeFolderWatcher() override;
    OVTWVnodeFolderWatcher(const OVTWVnodeFolderWatcher&) = delete;
    OVTWVnodeFolderWatcher& operator=(const OVTWVnodeFolderWatcher&) = delete;

    // Only while not watching. False with a POSIX error (errno of the open, ENOENT when the
    // recogniser has no folder) or, when the event source cannot be made, the error
    // "cannot create its event source" (code 4) for the folder.
    bool startWatching(Error* error = nullptr) override;
    // False when not watching; never fills the error.
    bool stopWatching(Error* error = nullptr) override;

    bool isWatching() const { return m_source != nullptr; }
    int folderDescriptor() const { return m_folderDescriptor; }
    // The folder of the running (or last) start; empty before.
    QUrl folderURL() const;
    // The folder's visible entries now, or nullopt when it cannot be listed.
    std::optional<QList<QUrl>> currentFolderContents() const;
    // The listing taken at the last start or event (nullopt before the first).
    std::optional<QList<QUrl>> previousFolderContents() const;
    bool hasScreenshotController() const { return m_recognizer != nullptr; }

    // The 30-second rule: hands a screenshot created less than 30 seconds ago (or with no
    // creation date) to the processor, skips older ones with an info line. On the queue.
    void processScreenshotInfo(const ScreenshotInfoPtr& info);

    DispatchQueue& queue() const { return *m_queue; }

    // The recogniser made at a start; by default OVTWScreenshotController over the shared
    // settings stores.
    void setRecognizerFactory(RecognizerFactory factory);
    // The clock of the 30-second rule.
    void setClock(Clock clock);
    // Whether a closed file is whole; by default ImageFileStructure::isWhole. On the queue.
    void setWholeFileLook(WholeFileLook look);
    // How long a file created in place must stay unchanged to count as complete when its
    // writer is not seen to close it and nobody is seen to hold it open for writing; applies
    // from the next start.
    void setSettleTime(std::chrono::milliseconds settleTime);

private:
    struct Session;
    struct GrowingFile;
    using Listing = QSet<QString>; // the names of the visible entries
    enum class Arrival { Growing, Closed, MovedIn, Gone };
    struct EntryArrival;
    struct Delivery;
    // Whether a screenshot that does not read whole yet may be waited for (AtClose), or is
    // one that was, now handed on as it is: changed since it was found not whole, so looked
    // at again (AsItIs), or not (NotWhole).
    enum class Ending { AtClose, Final, AsItIs, NotWhole };

    static std::optional<Listing> listFolder(const FileManager& fileManager, const QUrl& folderURL);
    static QList<QUrl> urlsForListing(const QString& folderPath, const Listing& listing);
    static QHash<QString, EntryArrival> arrivalsOf(const VnodeEntryEvents& entries);
    void folderContentsDidChange(const std::shared_ptr<Session>& session);
    void followGrowingFiles(Session& session, const QHash<QString, EntryArrival>& arrivals, const Delivery& delivery);
    void startGrowing(Session& session, const QString& name, const QDateTime& seenAt);
    void checkGrowingFiles(Session& session);
    void scheduleGrowingCheck(const std::shared_ptr<Session>& session);
    void recognize(Session& session, const QString& name, const QDateTime& seenAt, Ending ending);
    void handOnIfRecent(const ScreenshotInfoPtr& info, const QDateTime& seenAt);
    void publishListing(const QString& folderPath, const Listing& listing);

    ScreenshotProcessing& m_processor;
    std::unique_ptr<DispatchQueue> m_queue;
    RecognizerFactory m_recognizerFactory;
    Clock m_clock;
    WholeFileLook m_wholeFileLook;
    std::chrono::milliseconds m_settleTime = DefaultSettleTime;

    // Main thread.
    std::shared_ptr<VnodeSource> m_source;
    std::shared_ptr<Session> m_session;
    std::shared_ptr<ScreenshotRecognizing> m_recognizer;
    std::shared_ptr<FileManager> m_fileManager;
    int m_folderDescriptor = -1;

    mutable std::mutex m_listingMutex; // the copy of the last listing, for the accessors
    QString m_listingFolderPath;
    std::optional<Listing> m_previousListing;
};
