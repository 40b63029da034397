#include "platform/frameworks/SoftwareUpdater.h"

#include "platform/base/PlaceholderFormat.h"
#include "platform/base/Log.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/RegularFile.h"
#include "platform/frameworks/FeedTransfer.h"

#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace {

// A feed is a short text; anything larger is not one.
constexpr qint64 MaximumFeedSize = 4 * 1024 * 1024;
constexpr qint64 DefaultCheckInterval = 24 * 60 * 60;
constexpr qint64 MinimumCheckInterval = 60 * 60;

const QString ComponentName = QStringLiteral("SoftwareUpdater");

std::mutex g_updatersMutex;
std::map<QString, std::weak_ptr<SoftwareUpdater>> g_updaters;

// An address as errors show it: host and path, or the file's path. The query carries the
// feed parameters (versions and, when the user allows it, the system profile); user info,
// query and fragment may hold secrets, of the feed's address or of where it redirects. The
// host and the path are shown as they travel, percent-encoded: decoded, a redirect's "%0d%0a"
// in the path or in an IPv6 address's zone would start a line of the log, and an
// international name in its ASCII form cannot pass for a familiar name in another script.
QString displayedAddress(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.host(QUrl::FullyEncoded) + url.path(QUrl::FullyEncoded);
}

Error updaterError(SUErrorCode code, const QString& description, const QUrl& url = {}, const Error& underlying = {})
{
    QVariantMap info{{NSLocalizedDescriptionKey, description}};
    if (url.isValid())
        info.insert(NSURLErrorKey, url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded));
    if (!underlying.domain().isEmpty())
        info.insert(NSUnderlyingErrorKey, QVariant::fromValue(underlying));
    return Error(SUErrorDomain, code, info);
}

// Made of our own words and the addresses' hosts and paths only, never of a text that a
// library or a server wrote.
QString transferFailure(const FeedTransfer& transfer)
{
    if (!transfer.wasRedirected())
        return transfer.failure() + QLatin1Char('.');
    return ovFormat("at %@, where it was redirected, %@.", displayedAddress(transfer.currentUrl()), transfer.failure());
}

// 0 when a check is due; counted from the last check, never by adding the interval to a
// date: a huge interval would leave the date's range and read as due now.
qint64 secondsUntilDue(const QDateTime& last, qint64 interval, const QDateTime& now)
{
    if (!last.isValid())
        return 0;
    const qint64 elapsed = last.secsTo(now);
    if (elapsed < 0)
        return interval;  // ahead of the clock: as if made now
    return elapsed >= interval ? 0 : interval - elapsed;
}

} // namespace

SUAppcastItemPtr SoftwareUpdaterDelegate::bestValidUpdateInAppcast(const SUAppcast& appcast, SoftwareUpdater& updater)
{
    return updater.defaultBestValidUpdate(appcast);
}

std::shared_ptr<SoftwareUpdater> SoftwareUpdater::updaterForBundle(const std::shared_ptr<Bundle>& bundle)
{
    if (!bundle)
        return nullptr;
    std::lock_guard lock(g_updatersMutex);
    std::weak_ptr<SoftwareUpdater>& slot = g_updaters[bundle->bundlePath()];
    if (std::shared_ptr<SoftwareUpdater> existing = slot.lock())
        return existing;
    std::shared_ptr<SoftwareUpdater> updater(new SoftwareUpdater(bundle));
    slot = updater;
    return updater;
}

SoftwareUpdater::SoftwareUpdater(std::shared_ptr<Bundle> bundle)
    : m_host(std::move(bundle))
{
    m_scheduleTimer.setSingleShot(true);
    // A coarse timer may fire up to 5% early, and a check is never made before it is due.
    m_scheduleTimer.setTimerType(Qt::PreciseTimer);
    m_checkDeadline.setSingleShot(true);
    connect(&m_checkDeadline, &QTimer::timeout, this, [this] {
        if (!m_inProgress)
            return;
        cancelTransfer();
        abortCheck(updaterError(SUFeedDownloadError,
                                ovFormat("The update feed at %@ could not be loaded: the check took longer than %@ seconds.",
                                         displayedAddress(feedURL()), QString::number(m_checkDeadlineMs / 1000.0)),
                                feedURL()));
    });
    connect(&m_scheduleTimer, &QTimer::timeout, this, [this] {
        // The settings are read again: another program may have turned automatic checks off
        // (they then stay off here until turned on) or checked meanwhile; a wait longer
        // than the timer can take also ends here early.
        if (!automaticallyChecksForUpdates() || feedURL().isEmpty())
            return;
        if (secondsUntilNextCheck() > 0) {
            scheduleNextCheck();
            return;
        }
        switch (claimDueCheck()) {
        case Claim::Taken:
            beginCheck(false, true);
            break;
        case Claim::Left:
            scheduleNextCheck();
            break;
        case Claim::LockBusy:
            m_scheduleTimer.start(BusyLockRetryMs);
            break;
        }
    });
    QMetaObject::invokeMethod(this, [this] { startUpdater(); }, Qt::QueuedConnection);
}

SoftwareUpdater::~SoftwareUpdater()
{
    cancelTransfer();
}

void SoftwareUpdater::cancelTransfer()
{
    // A feed file still being read is let go: its result no longer matches the check number.
    ++m_checkNumber;
    if (FeedTransfer* transfer = m_transfer) {
        m_transfer = nullptr;
        disconnect(transfer, nullptr, this, nullptr);
        transfer->abort();
        transfer->deleteLater();
    }
}

bool SoftwareUpdater::automaticallyChecksForUpdates() const
{
    if (const auto on = m_host.boolForUserDefaultsKey(SUDefaultsKey::enableAutomaticChecks))
        return *on;
    return m_host.bundle().objectForInfoDictionaryKey(SUDefaultsKey::enableAutomaticChecks).toBool();
}

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool on)
{
    m_host.setObjectForUserDefaultsKey(on, SUDefaultsKey::enableAutomaticChecks);
    scheduleNextCheck();
}

bool SoftwareUpdater::automaticallyDownloadsUpdates() const
{
    return m_host.boolForUserDefaultsKey(SUDefaultsKey::automaticallyUpdate).value_or(false);
}

void SoftwareUpdater::setAutomaticallyDownloadsUpdates(bool on)
{
    // Kept for the preferences; this component never downloads either way.
    m_host.setObjectForUserDefaultsKey(on, SUDefaultsKey::automaticallyUpdate);
}

bool SoftwareUpdater::sendsSystemProfile() const
{
    return m_host.boolForUserDefaultsKey(SUDefaultsKey::sendProfileInfo).value_or(false);
}

void SoftwareUpdater::setSendsSystemProfile(bool on)
{
    m_host.setObjectForUserDefaultsKey(on, SUDefaultsKey::sendProfileInfo);
}

qint64 SoftwareUpdater::updateCheckInterval() const
{
    const QVariant v = m_host.objectForUserDefaultsKey(SUDefaultsKey::scheduledCheckInterval);
    qint64 seconds = 0;
    if (v.typeId() == QMetaType::LongLong) {
        seconds = v.toLongLong();
    } else if (v.typeId() == QMetaType::Double) {
        // Converting a real outside qint64's range is undefined: saturate first.
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return DefaultCheckInterval;
        seconds = d >= 9.2e18 ? std::numeric_limits<qint64>::max() : d <= -9.2e18 ? 0 : qint64(d);
    } else {
        return DefaultCheckInterval;
    }
    return std::max(seconds, MinimumCheckInterval);
}

QDateTime SoftwareUpdater::lastUpdateCheckDate() const
{
    const QVariant v = m_host.objectForUserDefaultsKey(SUDefaultsKey::lastCheckTime);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

namespace {
std::mutex g_defaultFeedMutex;
QString g_defaultFeedURL;
} // namespace

QString SoftwareUpdater::defaultFeedURL()
{
    std::lock_guard lock(g_defaultFeedMutex);
    return g_defaultFeedURL;
}

void SoftwareUpdater::setDefaultFeedURL(const QString& address)
{
    std::lock_guard lock(g_defaultFeedMutex);
    g_defaultFeedURL = address.trimmed();
}

QUrl SoftwareUpdater::feedURL() const
{
    QString text = m_host.stringForUserDefaultsKey(SUDefaultsKey::feedURL).trimmed();
    if (text.isEmpty()) {
        const QVariant info = m_host.bundle().objectForInfoDictionaryKey(SUDefaultsKey::feedURL);
        if (info.typeId() == QMetaType::QString)
            text = info.toString().trimmed();
    }
    if (text.isEmpty())
        text = defaultFeedURL();
    if (text.isEmpty())
        return {};
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

QUrl SoftwareUpdater::feedURLWithParameters(bool sendingSystemProfile)
{
    QUrl url = feedURL();
    if (!url.isValid() || url.isLocalFile() || !m_delegate)
        return url;
    const QList<QVariantMap> parameters = m_delegate->feedParametersForUpdater(*this, sendingSystemProfile);
    if (parameters.isEmpty())
        return url;
    QUrlQuery query(url);
    for (const QVariantMap& parameter : parameters) {
        const QString key = parameter.value(QStringLiteral("key")).toString();
        if (key.isEmpty())
            continue;
        query.addQueryItem(QString::fromUtf8(QUrl::toPercentEncoding(key)),
                           QString::fromUtf8(QUrl::toPercentEncoding(ovDescription(parameter.value(QStringLiteral("value"))))));
    }
    url.setQuery(query);
    return url;
}

void SoftwareUpdater::checkForUpdates(QObject*)
{
    beginCheck(true);
}

void SoftwareUpdater::checkForUpdatesInBackground()
{
    beginCheck(false);
}

void SoftwareUpdater::startUpdater()
{
    if (m_started)
        return;
    m_started = true;
    // The program's own start-up comes first.
    m_firstCheckNotBefore = QDeadlineTimer(FirstCheckDelayMs);
    if (!m_host.objectForUserDefaultsKey(SUDefaultsKey::enableAutomaticChecks).isValid()) {
        // There is no permission prompt of our own; the preferences turn automatic checks on.
        const bool mayAsk = !m_delegate || m_delegate->updaterShouldPromptForPermissionToCheckForUpdates(*this);
        if (mayAsk)
            OVLogVerbose("%@: automatic update checks are off until they are turned on", ComponentName);
    }
    scheduleNextCheck();
}

void SoftwareUpdater::resetUpdateCycle()
{
    scheduleNextCheck();
}

void SoftwareUpdater::beginCheck(bool userInitiated, bool claimed)
{
    if (m_inProgress) {
        // The check under way answers the user too.
        m_userInitiated = m_userInitiated || userInitiated;
        return;
    }
    const QUrl base = feedURL();
    if (base.isEmpty() && !userInitiated) {
        OVLogVerbose("%@: no update feed address, background check skipped", ComponentName);
        return;
    }
    m_inProgress = true;
    m_userInitiated = userInitiated;
    m_scheduleTimer.stop();
    if (!claimed)
        m_host.setObjectForUserDefaultsKey(QDateTime::currentDateTimeUtc(), SUDefaultsKey::lastCheckTime);
    m_checkDeadline.start(m_checkDeadlineMs);

    // Outcomes always arrive from the event loop, never inside this call.
    auto abortLater = [this](const Error& error) {
        QMetaObject::invokeMethod(this, [this, error] { abortCheck(error); }, Qt::QueuedConnection);
    };
    if (base.isEmpty()) {
        abortLater(updaterError(SUNoFeedURLError, QStringLiteral("No update feed address is set.")));
        return;
    }
    const QUrl url = feedURLWithParameters(sendsSystemProfile());
    if (url.isLocalFile()) {
        readFeedFile(url.toLocalFile(), url);
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        abortLater(updaterError(SUFeedUnsupportedURLError,
                                ovFormat("The update feed address %@ uses “%@:”, which is not supported.", displayedAddress(url),
                                         url.scheme()),
                                url));
        return;
    }
    loadFeed(url);
}

void SoftwareUpdater::readFeedFile(const QString& path, const QUrl& url)
{
    // On a thread of its own: opening or reading a file on a mount that stalls can wait for
    // good, and the check's deadline must still end the check. The thread is left to finish
    // (or not) by itself; its result is dropped once the check is over.
    const quint64 number = m_checkNumber;
    QPointer<SoftwareUpdater> self(this);
    std::thread([self, path, url, number] {
        Error error;
        QByteArray data;
        bool read = false;
        // A regular file only, opened without waiting: a FIFO or device is refused at once.
        if (const std::unique_ptr<QFile> file = RegularFile::openForReading(path, &error)) {
            // At most one byte past the limit: a file that grows meanwhile is not read without end.
            data = file->read(MaximumFeedSize + 1);
            read = file->error() == QFileDevice::NoError && data.size() <= MaximumFeedSize;
        }
        DispatchQueue::main().async([self, path, url, number, data, read, error] {
            if (!self || !self->m_inProgress || self->m_checkNumber != number)
                return;
            self->m_checkDeadline.stop();
            if (!read) {
                self->abortCheck(updaterError(SUFeedDownloadError, ovFormat("The update feed %@ could not be read.", path), url, error));
                return;
            }
            self->feedLoaded(data);
        });
    }).detach();
}

void SoftwareUpdater::loadFeed(const QUrl& url)
{
    auto* transfer = new FeedTransfer(url, MaximumFeedSize, m_transferTimeoutMs, this);
    m_transfer = transfer;
    connect(transfer, &FeedTransfer::finished, this, [this, transfer, url] {
        transfer->deleteLater();
        if (m_transfer != transfer)
            return;
        m_transfer = nullptr;
        m_checkDeadline.stop();
        if (!transfer->succeeded()) {
            abortCheck(updaterError(SUFeedDownloadError, ovFormat("The update feed at %@ could not be loaded: %@",
                                                                  displayedAddress(url), transferFailure(*transfer)),
                                    url));
            return;
        }
        feedLoaded(transfer->data());
    });
    transfer->start();
}

SoftwareUpdater::Claim SoftwareUpdater::claimDueCheck()
{
    const qint64 interval = updateCheckInterval();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    bool looked = false;
    bool lockBusy = false;
    if (m_host.exchangeObjectForUserDefaultsKey(SUDefaultsKey::lastCheckTime, [&](const QVariant& last) -> std::optional<QVariant> {
            looked = true;
            if (last.typeId() == QMetaType::QDateTime && secondsUntilDue(last.toDateTime(), interval, now) > 0)
                return std::nullopt;
            return now;
        }, &lockBusy))
        return Claim::Taken;
    if (looked)
        return Claim::Left;
    if (lockBusy)
        return Claim::LockBusy;
    // Settings that cannot be locked cannot tell whether another program checked: this one
    // checks, and keeps the time at least in memory, or the due check would be tried again at once.
    m_host.setObjectForUserDefaultsKey(now, SUDefaultsKey::lastCheckTime);
    return Claim::Taken;
}

void SoftwareUpdater::feedLoaded(const QByteArray& data)
{
    Error error;
    const std::optional<SUAppcast> appcast = SUAppcast::parse(data, &error);
    if (!appcast) {
        abortCheck(error);
        return;
    }
    const SUAppcastItemPtr best = m_delegate ? m_delegate->bestValidUpdateInAppcast(*appcast, *this)
                                             : defaultBestValidUpdate(*appcast);
    if (best) {
        OVLogInfo("%@ found update %@ version %@", ComponentName, best->title, best->versionString);
        if (m_delegate)
            m_delegate->updaterDidFindValidUpdate(*this, best);
    } else if (m_delegate) {
        m_delegate->updaterDidNotFindUpdate(*this);
    }
    // A check the user asked for shows its outcome; a background check shows only an update
    // it found (the delegate decides whether there is one to show).
    if (m_userDriver && (m_userInitiated || best)) {
        if (m_delegate)
            m_delegate->updaterWillShowModalAlert(*this);
        if (best) {
            const QString version = best->versionString;
            QPointer<SoftwareUpdater> self(this);
            m_userDriver->showUpdateFound(*best, hostInfo(), [self, version](SoftwareUpdaterUserDriver::UpdateChoice choice) {
                if (self && choice == SoftwareUpdaterUserDriver::UpdateChoice::Skip)
                    self->m_host.setObjectForUserDefaultsKey(version, SUDefaultsKey::skippedVersion);
            });
        } else {
            m_userDriver->showUpdateNotFound(hostInfo());
        }
        if (m_delegate)
            m_delegate->updaterDidShowModalAlert(*this);
    }
    finishCheck();
}

void SoftwareUpdater::abortCheck(const Error& error)
{
    if (m_delegate)
        m_delegate->updaterDidAbortWithError(*this, error);
    if (m_userInitiated && m_userDriver)
        m_userDriver->showUpdaterError(error);
    finishCheck();
}

SoftwareUpdaterUserDriver::HostInfo SoftwareUpdater::hostInfo() const
{
    const Bundle& bundle = m_host.bundle();
    const QVariant name = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleName"));
    const QVariant shortVersion = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleShortVersionString"));
    SoftwareUpdaterUserDriver::HostInfo info;
    info.name = name.typeId() == QMetaType::QString ? name.toString() : QFileInfo(bundle.bundlePath()).completeBaseName();
    info.version = shortVersion.typeId() == QMetaType::QString && !shortVersion.toString().isEmpty() ? shortVersion.toString()
                                                                                                   : m_host.version();
    return info;
}

void SoftwareUpdater::finishCheck()
{
    m_inProgress = false;
    cancelTransfer();
    m_checkDeadline.stop();
    emit checkFinished();
    scheduleNextCheck();
}

void SoftwareUpdater::scheduleNextCheck()
{
    m_scheduleTimer.stop();
    if (!m_started || m_inProgress || !automaticallyChecksForUpdates() || feedURL().isEmpty())
        return;
    correctLastCheckInTheFuture();
    // One single-shot timer to the due time: nothing wakes the program in between.
    // QTimer takes an int of milliseconds (about 24 days); a longer wait is taken in steps.
    constexpr qint64 MaximumTimerSeconds = std::numeric_limits<int>::max() / 1000;
    const qint64 dueMs = std::min(secondsUntilNextCheck(), MaximumTimerSeconds) * 1000;
    m_scheduleTimer.start(int(std::max(dueMs, m_firstCheckNotBefore.remainingTime())));
}

qint64 SoftwareUpdater::secondsUntilNextCheck() const
{
    return secondsUntilDue(lastUpdateCheckDate(), updateCheckInterval(), QDateTime::currentDateTimeUtc());
}

void SoftwareUpdater::correctLastCheckInTheFuture()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!(lastUpdateCheckDate() > now))
        return;
    // Left as it is, no check would come due before that date.
    m_host.exchangeObjectForUserDefaultsKey(SUDefaultsKey::lastCheckTime, [&](const QVariant& last) -> std::optional<QVariant> {
        if (last.typeId() == QMetaType::QDateTime && last.toDateTime() > now)
            return now;
        return std::nullopt;
    });
}

SUAppcastItemPtr SoftwareUpdater::defaultBestValidUpdate(const SUAppcast& appcast) const
{
    const SUVersionComparison& comparator = SUStandardVersionComparator::defaultComparator();
    const QString system = SUHost::systemVersionString();
    const QString hostVersion = m_host.version();
    const QString skipped = m_host.stringForUserDefaultsKey(SUDefaultsKey::skippedVersion);
    SUAppcastItemPtr best;
    for (const SUAppcastItemPtr& item : appcast.items()) {
        if (!item)
            continue;
        if (!item->minimumSystemVersion.isEmpty()
            && comparator.compareVersion(item->minimumSystemVersion, system) == SUOrderedDescending)
            continue;
        if (!item->maximumSystemVersion.isEmpty()
            && comparator.compareVersion(item->maximumSystemVersion, system) == SUOrderedAscending)
            continue;
        if (comparator.compareVersion(hostVersion, item->versionString) != SUOrderedAscending)
            continue;
        if (!skipped.isEmpty() && comparator.compareVersion(item->versionString, skipped) != SUOrderedDescending)
            continue;
        if (!best || comparator.compareVersion(best->versionString, item->versionString) == SUOrderedAscending)
            best = item;
    }
    return best;
}
