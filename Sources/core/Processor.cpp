#include "core/Processor.h"

#include "core/AppUserDefaults.h"
#include "core/DropboxScreenshotSharing.h"
#include "core/DefaultPreferenceValues.h"
#include "core/FileNameTemplate.h"
#include "core/ProcessorImageIO.h"
#include "core/TallywickError.h"
#include "platform/files/FileManager.h"
#include "platform/base/Log.h"
#include "platform/base/StringConversions.h"
#include "platform/apps/Workspace.h"
#include "platform/settings/Preferences.h"
#include "platform/system/SystemPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cerrno>

namespace {

// NSString's path pieces: the extension is what follows the last "." of the last
// component, unless that "." starts the name.
struct PathParts {
    QString folder;
    QString baseName;
    QString extension;
};

PathParts splitPath(const QString& path)
{
    PathParts parts;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    parts.folder = slash > 0 ? path.left(slash) : slash == 0 ? QStringLiteral("/") : QString();
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot < name.size() - 1) {
        parts.baseName = name.left(dot);
        parts.extension = name.mid(dot + 1);
    } else {
        parts.baseName = name;
    }
    return parts;
}

QString appendingPathExtension(const QString& name, const QString& extension)
{
    return extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
}

QString appendingPathComponent(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The comparison key of a file name for collisions: case-, width- and
// canonical-equivalence-insensitive.
QString collisionKey(const QString& name)
{
    QString folded;
    folded.reserve(name.size());
    for (const QChar c : name) {
        const QChar::Decomposition tag = c.decompositionTag();
        if (tag == QChar::Wide || tag == QChar::Narrow)
            folded += c.decomposition();
        else
            folded += c;
    }
    return folded.normalized(QString::NormalizationForm_D).toCaseFolded().normalized(QString::NormalizationForm_D);
}

bool isPDF(const FileFormatPtr& format)
{
    return format && format->uti() == kUTTypePDF;
}

void logPDFFailure(const QString& path, bool documentOpened)
{
    if (!documentOpened)
        OVLogError("Could not open PDF document %@", path);
    OVLogError("Could not get first page of PDF %@", path);
}

// A quit ends the pipeline's wait for the settings lock, so the settings read may not be
// current: the screenshot is left as it came.
bool leftForTheQuit(const QString& filePath)
{
    if (!Preferences::isQuitting())
        return false;
    OVLogInfo("Leaving %@ as it is because the program is quitting", filePath);
    return true;
}

} // namespace

Processor::Processor(AppUserDefaults* defaults) : m_defaults(defaults)
{
}

Processor& Processor::sharedProcessor()
{
    static Processor processor;
    return processor;
}

AppUserDefaults& Processor::defaults() const
{
    return m_defaults ? *m_defaults : AppUserDefaults::sharedTallywickDefaults();
}

void Processor::setHandOff(ScreenshotHandOff* handOff)
{
    m_handOff.store(handOff);
}

ScreenshotHandOff* Processor::handOff() const
{
    return m_handOff.load();
}

void Processor::setAutomaticProcessingEnabled(bool enabled)
{
    m_automaticProcessing.store(enabled);
}

bool Processor::isAutomaticProcessingEnabled() const
{
    return m_automaticProcessing.load();
}

void Processor::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

QDateTime Processor::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

// File-name template -----------------------------------------------------------------------

QString Processor::fileNameByAutomaticRenamingFromInfo(const ScreenshotInfo& info, const FileFormatPtr& fileFormat)
{
    // Without its attributes the record has no creation date; the screenshot was taken
    // moments ago, so the present time stands in.
    QDateTime creationDate = info.fileCreationDate();
    if (!creationDate.isValid())
        creationDate = QDateTime::currentDateTimeUtc();
    const DateComponents dateComponents =
        Calendar::currentCalendar().components(FileNameTemplate::DateComponentUnits, creationDate);

    const QStringList components =
        FileNameTemplate::componentsOfTemplate(defaults().stringForKey(DefaultsKey::autoRenameFormat));

    QSizeF dimensions(0, 0);
    if (FileNameTemplate::usesDimensions(components))
        dimensions = imageDimensionsOfURL(info.fileURL(), isPDF(fileFormat));

    qint64 count = 0;
    if (FileNameTemplate::usesCounter(components)) {
        // Stored before the name is used, so a failed rename still uses up its number.
        count = FileNameTemplate::nextCounterValue(defaults().integerForKey(DefaultsKey::autoRenameCount));
        defaults().setInteger(count, DefaultsKey::autoRenameCount);
        defaults().synchronize();
    }
    return fileNameByAutomaticRenamingFromComponents(components, creationDate, dimensions, dateComponents, count);
}

QString Processor::fileNameByAutomaticRenamingFromComponents(const QStringList& components,
                                                             const QDateTime& fileCreationDate,
                                                             const QSizeF& imageDimensions,
                                                             const DateComponents& dateComponents,
                                                             qint64 renameCount)
{
    return FileNameTemplate::expand(components, fileCreationDate, imageDimensions, dateComponents, renameCount);
}

QSizeF Processor::imageDimensionsOfURL(const QUrl& url, bool isPDF)
{
    bool documentOpened = false;
    const std::optional<QSizeF> size = ProcessorImageIO::pointSize(url, isPDF, &documentOpened);
    if (!size) {
        // An image that does not load is quietly zero; a PDF says why.
        if (isPDF)
            logPDFFailure(url.toLocalFile(), documentOpened);
        return QSizeF(0, 0);
    }
    return *size;
}

// Rename and conversion --------------------------------------------------------------------

bool Processor::renameItemAtURL(const QUrl& src, const FileFormatPtr& srcFormat, const QUrl& dst,
                                const FileFormatPtr& dstFormat, Error* error)
{
    if (ovFileFormatsEqual(srcFormat, dstFormat)) {
        Error moveError;
        const bool moved = FileManager().moveItemAtURL(src, dst, &moveError);
        if (!moved && error) {
            if (ov_isCocoaFileNoSuchFileError(moveError) && IsDropboxScreenshotSharingPossible())
                moveError = tallywickErrorByAddingDropboxIncompatibilityInformation(moveError);
            *error = moveError;
        }
        return moved;
    }

    // The very file that is read: only it may go once its converted copy is in place, never a
    // file or folder that took its name meanwhile.
    const FileIdentity sourceIdentity = FileIdentity::ofItemAtPath(src.toLocalFile());
    Error conversionError;
    if (!convertImage(src, srcFormat, dst, dstFormat, &conversionError)) {
        if (error) {
            if (ov_isCocoaFileNoSuchFileError(conversionError) && IsDropboxScreenshotSharingPossible())
                conversionError = tallywickErrorByAddingDropboxIncompatibilityInformation(conversionError);
            *error = conversionError;
        }
        return false;
    }

    const QString srcPath = src.toLocalFile();
    if (defaults().boolForKey(DefaultsKey::moveConvertedFilesToTrash)) {
        Error trashError;
        if (!FileManager().trashFileAtURL(src, sourceIdentity, nullptr, &trashError))
            OVLogError("Could not move %@ to Trash.", srcPath);
        return true;
    }
    Error deleteError;
    if (!FileManager().removeFileAtURL(src, sourceIdentity, &deleteError)) {
        OVLogError("Could not delete %@ due to error %@", src, deleteError);
        setError(error, deleteError);
        return false;
    }
    return true;
}

bool Processor::convertImage(const QUrl& src, const FileFormatPtr& srcFormat, const QUrl& dst,
                             const FileFormatPtr& dstFormat, Error* error)
{
    const QString srcPath = src.toLocalFile();
    const QString dstPath = dst.toLocalFile();
    const QString uti = dstFormat ? dstFormat->uti() : QString();

    const ProcessorImageIO::Outcome outcome = ProcessorImageIO::convert(src, isPDF(srcFormat), dst, uti);
    if (outcome.pdfDocumentOpened)
        logPDFFailure(srcPath, *outcome.pdfDocumentOpened);

    switch (outcome.stage) {
    case ProcessorImageIO::Stage::Converted:
        break;
    case ProcessorImageIO::Stage::NoSource:
        if (FileManager().fileExistsAtPath(srcPath)) {
            OVLogError("Could not create image source for %@", srcPath);
            setError(error, tallywickErrorCGImageSourceCreateWithURL(src));
        } else {
            OVLogError("Could not create image source for %@ because file does not exist", srcPath);
            setError(error, tallywickErrorNoSuchFile(src));
        }
        return false;
    case ProcessorImageIO::Stage::NoDestination: {
        OVLogError("Could create image destination at %@ with UTI %@", dstPath, uti);
        Error e = tallywickErrorCGImageDestinationCreateWithURL(dst, dstFormat);
        if (outcome.error)
            e.setUserInfoValue(NSUnderlyingErrorKey, QVariant::fromValue(outcome.error));
        setError(error, e);
        return false;
    }
    case ProcessorImageIO::Stage::FinalizeFailed:
        OVLogError("CGImageDestinationFinalize failed for %@", dstPath);
        // An existing destination is left as it was, and the caller learns why.
        if (outcome.error.domain() == NSCocoaErrorDomain && outcome.error.code() == NSFileWriteFileExistsError) {
            setError(error, outcome.error);
        } else {
            Error e = tallywickErrorCGImageDestinationFinalizeWithURL(dst, dstFormat);
            if (outcome.error)
                e.setUserInfoValue(NSUnderlyingErrorKey, QVariant::fromValue(outcome.error));
            setError(error, e);
        }
        return false;
    }

    // The source may go only once its copy is in place.
    if (!FileManager().fileExistsAtPath(dstPath)) {
        OVLogError("CGImageDestinationFinalize failed for %@", dstPath);
        setError(error, tallywickErrorCGImageDestinationFinalizeWithURL(dst, dstFormat));
        return false;
    }
    return true;
}

// Open-with --------------------------------------------------------------------------------

bool Processor::openURL(const QUrl& url, const QString& appBundleIdentifier)
{
    if (appBundleIdentifier.isNull())
        OVLogError("A nil app bundle identifier was passed in. Will try to open with system default.");
    Workspace& workspace = Workspace::sharedWorkspace();
    QString identifier = appBundleIdentifier;
    // The table's default names an image viewer of another platform; where it is not
    // installed, the system's own default viewer for the file stands in. The stored value
    // stays as it is.
    if (!identifier.isEmpty() && identifier == DefaultPreferenceValues().value(DefaultsKey::openWithBundleIdentifier).toString()
        && workspace.desktopEntryPathForIdentifier(identifier).isEmpty()) {
        identifier = workspace.defaultApplicationIdentifierForURL(url);
        OVLogInfo("No app has the identifier %@ here; opening %@ with the default image viewer %@", appBundleIdentifier,
                  url.toLocalFile(), identifier.isEmpty() ? QStringLiteral("of the desktop (xdg-open)") : identifier);
    }
    Error error;
    const bool opened = workspace.openURLs({url}, identifier, &error);
    if (opened)
        OVLogInfo("Opened %@ with app identifier %@", url.toLocalFile(), identifier);
    else
        OVLogError("Could not find app for %@ or launch it with the file", identifier);
    return opened;
}

// Who handles a screenshot -----------------------------------------------------------------

bool Processor::appHandlesOpenWith() const
{
    return defaults().boolForKey(DefaultsKey::openWith) && defaults().boolForKey(DefaultsKey::showTallywickWindow);
}

bool Processor::agentHandlesOpenWith() const
{
    if (!defaults().boolForKey(DefaultsKey::openWith) || defaults().boolForKey(DefaultsKey::showTallywickWindow))
        return false;
    const QVariant identifier = defaults().objectForKey(DefaultsKey::openWithBundleIdentifier);
    if (!ovIsString(identifier))
        return false;
    return !ExcludedOpenWithBundleIdentifiers().contains(identifier.toString());
}

bool Processor::shouldShowTallywickWindow() const
{
    if (defaults().boolForKey(DefaultsKey::showTallywickWindow))
        return true;
    for (const QString& key : {DefaultsKey::autoRename, DefaultsKey::autoReformat, DefaultsKey::autoMove,
                               DefaultsKey::openWith}) {
        if (defaults().boolForKey(key))
            return false;
    }
    OVLogInfo("Will present screenshot in Tallywick window because no other options are on");
    return true;
}

bool Processor::needsAutomaticProcessing() const
{
    defaults().synchronize();
    for (const QString& key : {DefaultsKey::autoRename, DefaultsKey::autoReformat, DefaultsKey::autoMove}) {
        if (defaults().boolForKey(key))
            return true;
    }
    return agentHandlesOpenWith();
}

// The pipeline -----------------------------------------------------------------------------

void Processor::handToApp(const ScreenshotInfoPtr& info)
{
    if (ScreenshotHandOff* target = m_handOff.load())
        target->postScreenshotInfo(info);
    else
        OVLogWarn("No hand-off to the Tallywick app is installed; '%@' is not sent", info->fileURL().toLocalFile());
}

// What the pipeline makes of one screenshot: its source, the new name, format and folder.
struct Processor::Plan {
    QString filePath;
    PathParts parts;
    QUrl sourceURL;
    FileFormatPtr sourceFormat;
    FileFormatPtr destinationFormat;
    QString newExtension;
    QString newBaseName;
    QString destination;
    bool usingOwnFolder = true;
    bool showWindow = false;
    QString name;

    QString targetPath() const { return appendingPathComponent(destination, name); }
};

void Processor::processScreenshotInfo(const ScreenshotInfoPtr& info)
{
    if (!m_automaticProcessing.load() || !info)
        return;
    const QString filePath = info->fileURL().toLocalFile();
    if (isRecentResult(filePath))
        return;

    const bool automatic = needsAutomaticProcessing();
    if (leftForTheQuit(filePath))
        return;
    // Nothing automatic: the window, or nothing at all.
    if (!automatic) {
        if (shouldShowTallywickWindow()) {
            OVLogInfo("Sending '%@' to Tallywick app", filePath);
            handToApp(info);
        }
        return;
    }

    Plan plan = planFor(*info, filePath); // may wait for the settings lock, to advance the counter
    if (leftForTheQuit(filePath))
        return;
    settleDestinationFolder(plan);
    const QStringList listing = destinationListing(plan);
    if (!plan.showWindow)
        avoidCollisions(plan, listing);

    if (plan.showWindow) {
        // The user decides in the window; the file stays untouched until then.
        const QString targetPath = plan.targetPath();
        OVLogInfo("Sending %@ to Tallywick app as %@", filePath, targetPath);
        handToApp(info->screenshotInfoWithNewTargetFilePath(targetPath));
        return;
    }
    processAutomatically(info, plan);
}

// Our own recent results are not new screenshots. The walk drops entries older than the
// expiry up to a match; the match and everything after it stay, however old.
bool Processor::isRecentResult(const QString& filePath)
{
    if (m_recentRenames.isEmpty())
        return false; // nothing to compare: spare the stat on every screenshot
    const QDateTime noted = now();
    // The same file reached by another spelling of its path counts as well.
    const FileIdentity reported = FileIdentity::ofItemAtPath(filePath);
    QList<RecentRename> kept;
    for (qsizetype i = 0; i < m_recentRenames.size(); ++i) {
        const RecentRename& entry = m_recentRenames.at(i);
        if (entry.path == filePath || entry.identity.isUnchanged(reported)) {
            kept += m_recentRenames.mid(i);
            m_recentRenames = kept;
            OVLogInfo("    Skipping screenshot %@ because it is the result of a recent renaming action", filePath);
            return true;
        }
        if (entry.date.msecsTo(noted) <= RecentRenameExpirySeconds * 1000)
            kept << entry;
    }
    m_recentRenames = kept;
    return false;
}

// The new name, format and folder by the settings.
Processor::Plan Processor::planFor(const ScreenshotInfo& info, const QString& filePath)
{
    Plan plan;
    plan.filePath = filePath;
    plan.showWindow = shouldShowTallywickWindow();
    plan.parts = splitPath(filePath);
    plan.sourceURL = QUrl::fromLocalFile(filePath);
    plan.sourceFormat = ovFileFormatForExtension(FileFormat::allFileFormats(), plan.parts.extension);

    plan.newExtension = plan.parts.extension;
    plan.destinationFormat = plan.sourceFormat;
    if (defaults().boolForKey(DefaultsKey::autoReformat)) {
        plan.newExtension = defaults().stringForKey(DefaultsKey::autoReformatExtension);
        plan.destinationFormat = ovFileFormatForExtension(FileFormat::allFileFormats(), plan.newExtension);
    }

    plan.newBaseName = plan.parts.baseName;
    if (defaults().boolForKey(DefaultsKey::autoRename)) {
        plan.newBaseName = fileNameByAutomaticRenamingFromInfo(info, plan.sourceFormat);
        if (plan.newBaseName.isEmpty()) {
            // A file needs a name: an empty expansion keeps the screenshot's own.
            OVLogWarn("The file name template gives an empty name; keeping the name %@", plan.parts.baseName);
            plan.newBaseName = plan.parts.baseName;
        }
    }

    plan.destination = plan.parts.folder;
    plan.usingOwnFolder = true;
    if (defaults().boolForKey(DefaultsKey::autoMove)) {
        plan.destination = SystemPaths::expandingTildeInPath(defaults().stringForKey(DefaultsKey::autoMoveFolder));
        plan.usingOwnFolder = false;
    }
    plan.name = appendingPathExtension(plan.newBaseName, plan.newExtension);
    return plan;
}

// The destination must be a folder; otherwise the screenshot's own folder serves. A folder
// that is the screenshot's own by device and inode (a symbolic link, "/.", "//") is spelled
// as the screenshot's path spells it, so its own name is no collision and its results are
// recognised by their paths.
void Processor::settleDestinationFolder(Plan& plan) const
{
    if (plan.usingOwnFolder)
        return;
    auto fallBack = [&plan] {
        plan.destination = plan.parts.folder;
        plan.usingOwnFolder = true;
    };
    FileManager fileManager;
    bool isDirectory = false;
    if (plan.destination.isEmpty() || !QDir::isAbsolutePath(plan.destination)) {
        const Error e = Error::cocoaFile(plan.destination.isEmpty() ? ENOENT : EINVAL, plan.destination, true);
        OVLogError("Can't create destination folder \"%@\": %@", plan.destination, e.localizedDescription());
        fallBack();
    } else if (fileManager.fileExistsAtPath(plan.destination, &isDirectory)) {
        if (!isDirectory) {
            OVLogError("Destination \"%@\" is not a folder.", plan.destination);
            fallBack();
        }
    } else {
        Error createError;
        if (!fileManager.createDirectoryAtPath(plan.destination, true, &createError)) {
            OVLogError("Can't create destination folder \"%@\": %@", plan.destination,
                       createError.localizedDescription());
            fallBack();
        }
    }
    if (!plan.usingOwnFolder
        && (QDir::cleanPath(plan.destination) == QDir::cleanPath(plan.parts.folder)
            || ovIsSameItemAtPaths(plan.destination, plan.parts.folder)))
        fallBack();
}

// The names already in the destination folder; none when it cannot be read.
QStringList Processor::destinationListing(const Plan& plan) const
{
    Error listingError;
    const QStringList listing = FileManager().contentsOfDirectoryAtPath(plan.destination, &listingError);
    if (listingError)
        OVLogError("Could not get folder contents of '%@': %@", plan.destination, listingError);
    return listing;
}

// Collision suffixes " 1", " 2", ... at most as many as the destination folder has names.
// In the screenshot's own folder its own entry is no collision.
void Processor::avoidCollisions(Plan& plan, const QStringList& listing) const
{
    if (listing.isEmpty())
        return;

    const QString ownName = plan.filePath.mid(plan.filePath.lastIndexOf(QLatin1Char('/')) + 1);
    QSet<QString> taken;
    for (const QString& entry : listing) {
        if (plan.usingOwnFolder && entry == ownName)
            continue;
        taken.insert(collisionKey(entry));
    }
    for (qsizetype i = 1;;) {
        if (!taken.contains(collisionKey(plan.name)))
            break;
        plan.name = appendingPathExtension(plan.newBaseName + ovFormat(" %@", i), plan.newExtension);
        ++i;
        if (i > listing.size())
            break;
    }
}

// Rename or convert, remember the result, then open it, hand it over or finish.
void Processor::processAutomatically(const ScreenshotInfoPtr& info, const Plan& plan)
{
    const QString targetPath = plan.targetPath();
    const QUrl targetURL = QUrl::fromLocalFile(targetPath);
    if (targetPath != plan.filePath) {
        Error error;
        if (!renameItemAtURL(plan.sourceURL, plan.sourceFormat, targetURL, plan.destinationFormat, &error)) {
            OVLogError("Could not auto process %@.  Error: %@", plan.filePath, error.localizedDescription());
            return;
        }
    }
    m_recentRenames.append(RecentRename{targetPath, now(), FileIdentity::ofItemAtPath(targetPath)});

    if (agentHandlesOpenWith()) {
        openURL(targetURL, defaults().stringForKey(DefaultsKey::openWithBundleIdentifier));
    } else if (shouldShowTallywickWindow()) {
        OVLogInfo("Sending '%@' to Tallywick app", targetPath);
        handToApp(info->screenshotInfoWithNewFileURL(targetURL));
    } else {
        OVLogInfo("Done processing %@ to %@", plan.filePath, targetPath);
    }
}
