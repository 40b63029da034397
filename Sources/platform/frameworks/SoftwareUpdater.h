#pragma once

#include "platform/frameworks/SUAppcast.h"
#include "platform/frameworks/SoftwareUpdaterDelegate.h"
#include "platform/frameworks/SoftwareUpdaterUserDriver.h"
#include "platform/frameworks/SUHost.h"
#include "platform/frameworks/SUStandardVersionComparator.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <memory>

class FeedTransfer;

// The software-update component: one updater per bundle fetches the bundle's update feed
// from its address (file: or http(s):), picks the best valid item with its delegate's help
// and reports the outcome to the delegate. It never downloads, installs or runs anything:
// a found update is only reported. Used on the main thread.
class SoftwareUpdater : public QObject {
    Q_OBJECT
public:
    // The updater of the bundle, made on first request; nullptr without a bundle.
    static std::shared_ptr<SoftwareUpdater> updaterForBundle(const std::shared_ptr<Bundle>& bundle);
    ~SoftwareUpdater() override;

    const SUHost& host() const { return m_host; }

    SoftwareUpdaterDelegate* delegate() const { return m_delegate; }
    void setDelegate(SoftwareUpdaterDelegate* delegate) { m_delegate = delegate; }
    // Who shows the outcome of user-initiated checks; without one they are only logged.
    SoftwareUpdaterUserDriver* userDriver() const { return m_userDriver; }
    void setUserDriver(SoftwareUpdaterUserDriver* driver) { m_userDriver = driver; }

    // Settings of the bundle's domain.
    bool automaticallyChecksForUpdates() const;
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool on);
    bool sendsSystemProfile() const;
    void setSendsSystemProfile(bool on);
    // Seconds between automatic checks: "SUScheduledCheckInterval", one day by default,
    // at least one hour.
    qint64 updateCheckInterval() const;
    QDateTime lastUpdateCheckDate() const;

    // "SUFeedURL" of the bundle's domain, else of its Info.plist, else the default address.
    QUrl feedURL() const;
    // The programs' own feed address, given at start-up; empty for none.
    static QString defaultFeedURL();
    static void setDefaultFeedURL(const QString& address);
    // The feed address with the delegate's parameters as query items (not for file: feeds).
    QUrl feedURLWithParameters(bool sendingSystemProfile);

    // A check the user asked for; `sender` is the control that asked. Asked for while a
    // background check runs, it shows that check's outcome when it ends.
    void checkForUpdates(QObject* sender = nullptr);
    void checkForUpdatesInBackground();
    bool updateInProgress() const { return m_inProgress; }

    // Starts the update cycle: asks the delegate whether automatic checks may be offered and,
    // while they are on, checks in the background whenever the last check is older than the
    // interval, the first time shortly after the start. The updater starts itself once it is
    // made (on the next turn of the event loop, so its maker can set the delegate first);
    // later calls do nothing.
    void startUpdater();
    // Plans the next automatic check again from the settings, which may have changed in
    // another program; nothing is planned while automatic checks are off.
    void resetUpdateCycle();
    bool isUpdateCycleScheduled() const { return m_scheduleTimer.isActive(); }
    // How long after the start the first automatic check waits at least.
    static constexpr int FirstCheckDelayMs = 3000;
    // How soon a due check is claimed again while another program holds the settings' lock.
    static constexpr int BusyLockRetryMs = 500;
    // How long one check may take as a whole, reading a feed file or a slow server included;
    // past it, it ends as a transfer error.
    static constexpr int DefaultCheckDeadlineMs = 60000;
    void setCheckDeadline(int milliseconds) { m_checkDeadlineMs = milliseconds; }
    // How long a feed's server may send nothing before the check ends.
    static constexpr int DefaultTransferTimeoutMs = 30000;
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }

    // The newest item that the running system supports, that is newer than the bundle and
    // that is not at or below the skipped version; nullptr when none.
    SUAppcastItemPtr defaultBestValidUpdate(const SUAppcast& appcast) const;

signals:
    // A check ended (found, not found or aborted).
    void checkFinished();

private:
    explicit SoftwareUpdater(std::shared_ptr<Bundle> bundle);
    // `claimed`: this program already set the last check time, claiming a due check.
    void beginCheck(bool userInitiated, bool claimed = false);
    void readFeedFile(const QString& path, const QUrl& url);
    void loadFeed(const QUrl& url);
    // Ends the transfer under way, if any, without reporting it.
    void cancelTransfer();
    // Takes a due automatic check for this program: the last check time is read again under
    // the settings' lock and set to now, unless another program sharing them checked since.
    // Where the lock cannot be had at all, the check is this program's; while another program
    // holds it, the claim is tried again shortly.
    enum class Claim { Taken, Left, LockBusy };
    Claim claimDueCheck();
    void feedLoaded(const QByteArray& data);
    void abortCheck(const Error& error);
    void finishCheck();
    SoftwareUpdaterUserDriver::HostInfo hostInfo() const;
    void scheduleNextCheck();
    // 0 when an automatic check is due (or none was ever made).
    qint64 secondsUntilNextCheck() const;
    // A last check time ahead of the clock (the clock was set back) is taken as a check made now.
    void correctLastCheckInTheFuture();

    SUHost m_host;
    SoftwareUpdaterDelegate* m_delegate = nullptr;
    SoftwareUpdaterUserDriver* m_userDriver = nullptr;
    QPointer<FeedTransfer> m_transfer;
    QTimer m_scheduleTimer;
    QTimer m_checkDeadline;
    int m_checkDeadlineMs = DefaultCheckDeadlineMs;
    int m_transferTimeoutMs = DefaultTransferTimeoutMs;
    // Tells the outcome of the check under way from that of one given up on.
    quint64 m_checkNumber = 0;
    QDeadlineTimer m_firstCheckNotBefore;
    bool m_started = false;
    bool m_inProgress = false;
    bool m_userInitiated = false;
};
