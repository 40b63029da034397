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
        if (!FileManager().trashItemAtURL(src, nullptr, &trashError))
            OVLogError("Could not move %@ to Trash.", srcPath);
        return true;
    }
    Error deleteError;
    if (!FileManager().removeItemAtURL(src, &deleteError)) {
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
    Error error;
    const bool opened = Workspace::sharedWorkspace().openURLs({url}, appBundleIdentifier, &error);
    if (opened)
        OVLogInfo("Opened %@ with app identifier %@", url.toLocalFile(), appBundleIdentifier);
    else
        OVLogError("Could not find app for %@ or launch it with the file", appBundleIdentifier);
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

void Processor::processScreenshotInfo(const ScreenshotInfoPtr& info)
{
    if (!m_automaticProcessing.load() || !info)
        return;

    const QString filePath = info->fileURL().toLocalFile();

    // 1. Our own recent results are not new screenshots.
    const QDateTime noted = now();
    QList<RecentRename> kept;
    for (qsizetype i = 0; i < m_recentRenames.size(); ++i) {
        const RecentRename& entry = m_recentRenames.at(i);
        if (entry.path == filePath) {
            // The match and everything after it stay, however old.
            kept += m_recentRenames.mid(i);
            m_recentRenames = kept;
            OVLogInfo("    Skipping screenshot %@ because it is the result of a recent renaming action", filePath);
            return;
        }
        if (entry.date.msecsTo(noted) <= RecentRenameExpirySeconds * 1000)
            kept << entry;
    }
    m_recentRenames = kept;

    // 2. Nothing automatic: the window, or nothing at all.
    if (!needsAutomaticProcessing()) {
        if (shouldShowTallywickWindow()) {
            OVLogInfo("Sending '%@' to Tallywick app", filePath);
            handToApp(info);
        }
        return;
    }

    // 3. The plan.
    const bool showWindow = shouldShowTallywickWindow();
    const PathParts parts = splitPath(filePath);
    const QUrl sourceURL = QUrl::fromLocalFile(filePath);
    const FileFormatPtr sourceFormat = ovFileFormatForExtension(FileFormat::allFileFormats(), parts.extension);

    QString newExtension = parts.extension;
    FileFormatPtr destinationFormat = sourceFormat;
    if (defaults().boolForKey(DefaultsKey::autoReformat)) {
        newExtension = defaults().stringForKey(DefaultsKey::autoReformatExtension);
        destinationFormat = ovFileFormatForExtension(FileFormat::allFileFormats(), newExtension);
    }

    QString newBaseName = parts.baseName;
    if (defaults().boolForKey(DefaultsKey::autoRename)) {
        newBaseName = fileNameByAutomaticRenamingFromInfo(*info, sourceFormat);
        if (newBaseName.isEmpty()) {
            // A file needs a name: an empty expansion keeps the screenshot's own.
            OVLogWarn("The file name template gives an empty name; keeping the name %@", parts.baseName);
            newBaseName = parts.baseName;
        }
    }

    QString destination = parts.folder;
    bool usingOwnFolder = true;
    if (defaults().boolForKey(DefaultsKey::autoMove)) {
        destination = SystemPaths::expandingTildeInPath(defaults().stringForKey(DefaultsKey::autoMoveFolder));
        usingOwnFolder = false;
    }
    QString name = appendingPathExtension(newBaseName, newExtension);

    // 4. The destination must be a folder; otherwise the screenshot's own folder serves.
    if (!usingOwnFolder) {
        FileManager fileManager;
        bool isDirectory = false;
        if (destination.isEmpty() || !QDir::isAbsolutePath(destination)) {
            const Error e = Error::cocoaFile(destination.isEmpty() ? ENOENT : EINVAL, destination, true);
            OVLogError("Can't create destination folder \"%@\": %@", destination, e.localizedDescription());
            destination = parts.folder;
            usingOwnFolder = true;
        } else if (fileManager.fileExistsAtPath(destination, &isDirectory)) {
            if (!isDirectory) {
                OVLogError("Destination \"%@\" is not a folder.", destination);
                destination = parts.folder;
                usingOwnFolder = true;
            }
        } else {
            Error createError;
            if (!fileManager.createDirectoryAtPath(destination, true, &createError)) {
                OVLogError("Can't create destination folder \"%@\": %@", destination, createError.localizedDescription());
                destination = parts.folder;
                usingOwnFolder = true;
            }
        }
    }
    if (!usingOwnFolder && QDir::cleanPath(destination) == QDir::cleanPath(parts.folder))
        usingOwnFolder = true;

    // 5. The names already there.
    Error listingError;
    const QStringList listing = FileManager().contentsOfDirectoryAtPath(destination, &listingError);
    if (listingError)
        OVLogError("Could not get folder contents of '%@': %@", destination, listingError);

    // 6. Collision suffixes: " 1", " 2", ... at most as many as the folder has names.
    if (!showWindow && !listing.isEmpty()) {
        const QString ownName = filePath.mid(filePath.lastIndexOf(QLatin1Char('/')) + 1);
        QSet<QString> taken;
        for (const QString& entry : listing) {
            if (usingOwnFolder && entry == ownName)
                continue;
            taken.insert(collisionKey(entry));
        }
        for (qsizetype i = 1;;) {
            if (!taken.contains(collisionKey(name)))
                break;
            name = appendingPathExtension(newBaseName + ovFormat(" %@", i), newExtension);
            ++i;
            if (i > listing.size())
                break;
        }
    }

    // 7.
    const QString targetPath = appendingPathComponent(destination, name);
    const QUrl targetURL = QUrl::fromLocalFile(targetPath);

    // 8. The user decides in the window; the file stays untouched until then.
    if (showWindow) {
        OVLogInfo("Sending %@ to Tallywick app as %@", filePath, targetPath);
        handToApp(info->screenshotInfoWithNewTargetFilePath(targetPath));
        return;
    }

    // 9. Automatic processing.
    if (targetPath != filePath) {
        Error error;
        if (!renameItemAtURL(sourceURL, sourceFormat, targetURL, destinationFormat, &error)) {
            OVLogError("Could not auto process %@.  Error: %@", filePath, error.localizedDescription());
            return;
        }
    }
    m_recentRenames.append(RecentRename{targetPath, now()});

    if (agentHandlesOpenWith()) {
        openURL(targetURL, defaults().stringForKey(DefaultsKey::openWithBundleIdentifier));
    } else if (shouldShowTallywickWindow()) {
        OVLogInfo("Sending '%@' to Tallywick app", targetPath);
        handToApp(info->screenshotInfoWithNewFileURL(targetURL));
    } else {
        OVLogInfo("Done processing %@ to %@", filePath, targetPath);
    }
}
