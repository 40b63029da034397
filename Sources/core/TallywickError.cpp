/*
 * Builds the program's Error values. Image loading and writing failures carry a localized,
 * user-facing reason that names the file. The watcher failures carry only a URL, or nothing at
 * all. One helper copies an error and adds a recovery suggestion. Format strings go through the
 * localization table but fall back to the English text when a translation does not fit the
 * argument count, so ovFormat never gets mismatched arguments.
 */
#include "core/TallywickError.h"

#include "platform/apps/Bundle.h"
#include "platform/base/ElidedText.h"
#include "platform/base/PlaceholderFormat.h"

#include <QFileInfo>

namespace {

// The file's name as shown to users: the localized name, else the last path component. A name
// too long for a sentence (one the file system refused, say) is shortened in the middle.
QString displayName(const QUrl& url)
{
    // Local files take their name from the path, other URLs from their last component. A URL
    // ending in a slash has an empty name and falls back to the whole URL without its scheme.
    const QString name = url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.fileName();
    return ovElidedName(name.isEmpty() ? url.toString(QUrl::RemoveScheme) : name);
}

QString localizedFormat(const QString& english, int argumentCount)
{
    const QString localized = OVLocalizedString(english);
    // For example, a translation with one %@ for a two-argument message is refused and the English
    // text is used.
    return ovIsSafeLocalizedFormat(localized, argumentCount) ? localized : english;
}

Error imageError(qint64 code, const QString& reason)
{
    return Error(TallywickErrorDomain, code, {{NSLocalizedFailureReasonErrorKey, reason}});
}

} // namespace

Error tallywickErrorCGImageSourceCreateWithURL(const QUrl& url)
{
    const QString f = localizedFormat(QStringLiteral("The file “%@” couldn’t be loaded as an image."), 1);
    return imageError(TallywickErrorImageSourceCreate, ovFormat(f, displayName(url)));
}

Error tallywickErrorCGImageDestinationFinalizeWithURL(const QUrl& url, const FileFormatPtr& format)
{
    const QString f = localizedFormat(QStringLiteral("An error occurred finalizing the %@ screenshot to “%@”."), 2);
    // A null format leaves the first placeholder empty instead of failing.
    return imageError(TallywickErrorImageDestinationFinalize,
                      ovFormat(f, format ? format->displayDescription() : QString(), displayName(url)));
}

Error tallywickErrorCGImageDestinationCreateWithURL(const QUrl& url, const FileFormatPtr& format)
{
    const QString f = localizedFormat(QStringLiteral("An error occurred trying to write the %@ screenshot to “%@”."), 2);
    return imageError(TallywickErrorImageDestinationCreate,
                      ovFormat(f, format ? format->displayDescription() : QString(), displayName(url)));
}

Error tallywickErrorCreateVnodeDispatchSourceForFileURL(const QUrl& url)
{
    return Error(TallywickErrorDomain, TallywickErrorCreateVnodeDispatchSource, {{NSURLErrorKey, url}});
}

Error tallywickErrorNoVnodeDispatchSource()
{
    return Error(TallywickErrorDomain, TallywickErrorNoVnodeDispatchSource);
}

Error tallywickErrorNoSuchFile(const QUrl& url)
{
    return Error(NSCocoaErrorDomain, NSFileNoSuchFileError, {{NSURLErrorKey, url}});
}

bool ov_isCocoaFileNoSuchFileError(const Error& error)
{
    // Both the general code and the read-specific no-such-file code count.
    return error.domain() == NSCocoaErrorDomain
        && (error.code() == NSFileNoSuchFileError || error.code() == NSFileReadNoSuchFileError);
}

Error tallywickErrorByAddingDropboxIncompatibilityInformation(const Error& error)
{
    // The result is a copy, so the caller's error keeps its own user info.
    Error out(error.domain(), error.code(), error.userInfo());
    out.setUserInfoValue(NSLocalizedRecoverySuggestionErrorKey,
                         OVLocalizedString(QStringLiteral(
                             "Do you have “Share screenshots using Dropbox” turned on? That feature is currently "
                             "incompatible with Tallywick. Try turning it off in the Dropbox app preferences.")));
    return out;
}
