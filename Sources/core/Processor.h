#pragma once

#include "core/FileFormat.h"
#include "core/ScreenshotHandOff.h"
#include "core/ScreenshotProcessing.h"
#include "platform/i18n/Calendar.h"
#include "platform/base/Error.h"
#include "platform/files/FileIdentity.h"

#include <QDateTime>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>

class AppUserDefaults;

// A file the pipeline produced, remembered so that its arrival in the watched folder is
// not taken for a new screenshot, by its path or, spelled otherwise, as the same file.
struct RecentRename {
    QString path;
    QDateTime date;
    FileIdentity identity = {};
};

// The screenshot pipeline: names a screenshot by the file-name template, converts, moves and
// opens it, or hands it to the main application's renaming window.
class Processor : public ScreenshotProcessing {
public:
    static constexpr qint64 RecentRenameExpirySeconds = 10;

    // Tests make their own; the programs use sharedProcessor().
    explicit Processor(AppUserDefaults* defaults = nullptr);
    static Processor& sharedProcessor();

    // The agent's hand-off to the main application (not owned); nullptr for none.
    void setHandOff(ScreenshotHandOff* handOff);
    ScreenshotHandOff* handOff() const;
    // Only the agent processes screenshots automatically: off until it turns it on.
    void setAutomaticProcessingEnabled(bool enabled);
    bool isAutomaticProcessingEnabled() const;
    // The clock of the recent-results list (default: the current time).
    void setClock(std::function<QDateTime()> clock);

    // The automatic pipeline for one recognised screenshot (the folder watcher's queue).
    void processScreenshotInfo(const ScreenshotInfoPtr& info) override;

    // The base name from the template for this screenshot; advances the counter (written
    // and synchronized) when the template uses it.
    QString fileNameByAutomaticRenamingFromInfo(const ScreenshotInfo& info, const FileFormatPtr& fileFormat);
    // The pure expansion of the template's components.
    static QString fileNameByAutomaticRenamingFromComponents(const QStringList& components,
                                                             const QDateTime& fileCreationDate,
                                                             const QSizeF& imageDimensions,
                                                             const DateComponents& dateComponents,
                                                             qint64 renameCount);
    // Page 1 of a PDF or the image, in points; zero when unreadable.
    static QSizeF imageDimensionsOfURL(const QUrl& url, bool isPDF);

    // Moves the file when the formats are the same table entry, else converts it and then
    // trashes or deletes the source. Never replaces an existing destination; the source goes
    // away only after its converted copy is complete and in place.
    bool renameItemAtURL(const QUrl& src, const FileFormatPtr& srcFormat, const QUrl& dst,
                         const FileFormatPtr& dstFormat, Error* error = nullptr);
    // Opens the file in the application (a desktop-file ID); a null identifier means the
    // system's default application.
    bool openURL(const QUrl& url, const QString& appBundleIdentifier);

    bool appHandlesOpenWith() const;
    bool agentHandlesOpenWith() const;
    bool shouldShowTallywickWindow() const;
    // Synchronizes the settings first.
    bool needsAutomaticProcessing() const;

    QList<RecentRename> recentRenames() const { return m_recentRenames; }
    void setRecentRenames(const QList<RecentRename>& renames) { m_recentRenames = renames; }

private:
    // What the pipeline will make of one screenshot (the steps of processScreenshotInfo).
    struct Plan;

    AppUserDefaults& defaults() const;
    QDateTime now() const;
    void handToApp(const ScreenshotInfoPtr& info);
    bool isRecentResult(const QString& filePath);
    Plan planFor(const ScreenshotInfo& info, const QString& filePath);
    void settleDestinationFolder(Plan& plan) const;
    QStringList destinationListing(const Plan& plan) const;
    void avoidCollisions(Plan& plan, const QStringList& listing) const;
    void processAutomatically(const ScreenshotInfoPtr& info, const Plan& plan);
    bool convertImage(const QUrl& src, const FileFormatPtr& srcFormat, const QUrl& dst,
                      const FileFormatPtr& dstFormat, Error* error);

    AppUserDefaults* m_defaults;
    std::atomic<ScreenshotHandOff*> m_handOff{nullptr};
    std::atomic<bool> m_automaticProcessing{false};
    std::function<QDateTime()> m_clock;
    // Used only by processScreenshotInfo, which runs on one serial queue.
    QList<RecentRename> m_recentRenames;
};
