/*
 * Recognises files written by the system's screenshot tool by rebuilding, from the tool's own
 * localized naming table and settings, the four anchored patterns the tool's names can take.
 * refresh() runs a fixed order: clear the expressions, read the folder, extension and date
 * settings, load the table, derive base names, seed the rename template, sample the time format,
 * build the expressions, then log. fileNameIsScreenshot tests a name against the patterns.
 * fileURLIsScreenshot adds that the file lies directly in the watched folder, comparing paths
 * first and device and inode second. screenshotInfoForFileURL wraps that result in a
 * ScreenshotInfo.
 */
#include "agent/OVTWScreenshotController.h"

#include "BuildSettings.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Bundle.h"
#include "platform/i18n/DateFormatter.h"
#include "platform/files/FileManager.h"
#include "platform/base/PlaceholderFormat.h"
#include "platform/base/Log.h"
#include "platform/base/StringConversions.h"
#include "platform/i18n/StringsFile.h"
#include "platform/system/SystemPaths.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace {

// Settings of the screenshot tool.
const QString kLocationKey = QStringLiteral("location");
// These settings are read through screencaptureReadable, the tool's defaults, not the agent's own.
const QString kTypeKey = QStringLiteral("type");
const QString kIncludeDateKey = QStringLiteral("include-date");
const QString kNameKey = QStringLiteral("name");

// Entries of the tool's naming table (keys are the English texts).
const QString kScreenShotKey = QStringLiteral("Screen Shot");
const QString kTouchBarShotKey = QStringLiteral("Touch Bar Shot");
// The placeholder counts are fixed: name, date and time here; name and screen in the next entry;
// name and duplicate number after that; name, duplicate and screen in the last. buildExpressions
// checks each entry against its count.
const QString kDateTimeFormatKey = QStringLiteral("%@ %@ at %@");
const QString kScreenFormatKey = QStringLiteral("%@ (%@)");
const QString kDuplicateFormatKey = QStringLiteral("%@ %@");
const QString kDuplicateAndScreenFormatKey = QStringLiteral("%@ %@(%@)");

// The parts the tool fills in. The name and screen-number groups are named so that a
// translation that reorders its placeholders still reports them correctly; their
// numbers are the same as unnamed groups would have.
const QString kDatePart = QStringLiteral("(.*\\d+.*)");
const QString kTimePart = QStringLiteral("(.*\\d+.*)");
// The screen number is read by name because in the duplicate-and-screen format a translation may
// put it before or after the duplicate number.
const QString kScreenNumberPart = QStringLiteral("(?<screen>\\d+)");
const QString kDuplicateNumberPart = QStringLiteral("(\\d+)");
const QString kNameGroup = QStringLiteral("name");
const QString kScreenGroup = QStringLiteral("screen");

// \d must match every decimal digit, as the platform's expressions do, so that names
// written with the user's own digits are recognised.
constexpr auto kRegexOptions = QRegularExpression::UseUnicodePropertiesOption;

const QString kCurrentToolBundle = QStringLiteral("screencaptureui.app");
const QString kCurrentToolIdentifier = QStringLiteral("com.apple.screencaptureui");
const QString kCurrentToolTable = QStringLiteral("Localizable.strings");
const QString kOlderToolBundle = QStringLiteral("SystemUIServer.app");
const QString kOlderToolIdentifier = QStringLiteral("com.apple.systemuiserver");
const QString kOlderToolTable = QStringLiteral("ScreenCapture.strings");
const QString kSystemCoreServices = QStringLiteral("/System/Library/CoreServices/");

// Patterns and file names are both decomposed, so a precomposed accent on one side still equals a
// decomposed one on the other.
QString nfd(const QString& text)
{
    return text.normalized(QString::NormalizationForm_D);
}

// A folder as a directory URL (its path ends in "/").
QUrl directoryURL(const QString& path)
{
    // Example: "/a/b" and "/a/b/" both become the file URL of "/a/b/".
    QString p = QDir::cleanPath(path);
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    return QUrl::fromLocalFile(p);
}

// The decimal value of a run of decimal digits of any script; saturates.
qint64 integerValueOfDigits(const QString& digits)
{
    // Each character's digit value becomes an ASCII digit before ovIntegerValue parses the run;
    // conversion stops at the first character without a digit value, so only the leading run
    // counts.
    QString ascii;
    for (char32_t c : digits.toUcs4()) {
        const int v = QChar::digitValue(c);
        if (v < 0)
            break;
        ascii += QChar(u'0' + v);
    }
    return ovIntegerValue(ascii);
}

std::shared_ptr<Bundle> findToolBundle(const QString& fileName, const QString& identifier)
{
    // Three lookups in order, the first non-null winning: the system-reported CoreServices folder,
    // then the bundle by identifier, then the fixed CoreServices path.
    const QString coreServices = SystemPaths::coreServicesFolder();
    if (!coreServices.isEmpty())
        if (auto bundle = Bundle::bundleWithPath(coreServices + QLatin1Char('/') + fileName))
            return bundle;
    if (auto bundle = Bundle::bundleWithIdentifier(identifier))
        return bundle;
    return Bundle::bundleWithPath(kSystemCoreServices + fileName);
}

QMap<QString, QString> loadToolTable(const Bundle& bundle, const QString& fileName)
{
    // The table is loaded in the localization that best serves the user's preferred language, so
    // the patterns follow the language the tool writes names in.
    const QString localization = ovLocalizationForString(bundle, PreferredLanguageCode());
    // Example: "Localizable.strings" splits into "Localizable" and "strings"; everything before
    // the last dot stays the name, so extra dots in it are kept.
    const QString name = fileName.section(QLatin1Char('.'), 0, -2);
    const QString extension = fileName.section(QLatin1Char('.'), -1);
    const QString path = bundle.pathForResource(name, extension, QString(), localization);
    if (path.isEmpty()) {
        OVLogError("Could not find %@ from %@", fileName, bundle.bundleIdentifier());
        return {};
    }
    Error error;
    QMap<QString, QString> table = StringsFile::read(path, &error);
    // A read error discards the whole table; the empty result later makes buildExpressions stop at
    // its first missing entry.
    if (error) {
        OVLogError("Could not load %@ from %@", fileName, bundle.bundleIdentifier());
        return {};
    }
    return table;
}

std::optional<QString> tableEntry(const QMap<QString, QString>& strings, const QString& key)
{
    const auto it = strings.constFind(key);
    return it == strings.cend() ? std::nullopt : std::optional<QString>(*it);
}

// "^<body>$" in decomposed form, as the names are matched; nullopt (logged) when invalid.
std::optional<QRegularExpression> compileAnchored(const QString& body)
{
    // Example: body "(x)" becomes "^(x)$". Decomposition only alters literal text taken from the
    // table, since the ASCII operators are unchanged by it.
    const QString pattern = nfd(ovFormat("^%@$", body));
    QRegularExpression regex(pattern, kRegexOptions);
    if (!regex.isValid()) {
        OVLogError("Could not build regex with pattern '%@': %@", pattern,
                   ovFormat("%@ at offset %@", regex.errorString(), regex.patternErrorOffset()));
        return std::nullopt;
    }
    // optimize() compiles the pattern here, once, rather than on the first match.
    regex.optimize();
    return regex;
}

QString describe(const std::optional<QRegularExpression>& regex)
{
    if (!regex)
        return QStringLiteral("(null)");
    return ovFormat("<QRegularExpression> %@ (Unicode properties)", regex->pattern());
}

// Device and inode of a folder, following a symbolic link to it.
struct FolderIdentity {
    qint64 device = 0;
    qint64 inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

// False with `error` set when the folder cannot be read; true with `identity` unset when it
// has no identity.
bool fileIdentityOfFolder(const QString& folder, std::optional<FolderIdentity>* identity, Error* error)
{
    QString path = folder;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');  // the trailing "/" makes the lookup follow a link
    const QVariantMap attributes = FileManager().attributesOfItemAtPath(path, error);
    if (error && *error)
        return false;
    const QVariant device = attributes.value(NSFileSystemNumber);
    const QVariant inode = attributes.value(NSFileSystemFileNumber);
    // A missing attribute leaves identity unset but still returns true, which callers treat as "no
    // identity" rather than a read failure.
    if (device.isValid() && inode.isValid())
        *identity = FolderIdentity{device.toLongLong(), inode.toLongLong()};
    return true;
}

} // namespace

OVTWScreenshotController::OVTWScreenshotController(const OVTWUserDefaultsReading& tallywickReadable,
                                                   OVTWUserDefaultsWriting& tallywickWritable,
                                                   const OVTWUserDefaultsReading& screencaptureReadable)
    : m_tallywickReadable(tallywickReadable)
    , m_tallywickWritable(tallywickWritable)
    , m_screencaptureReadable(screencaptureReadable)
{
    m_includeDate = true;
    // Any exception from refresh is logged and swallowed, so construction always completes;
    // members not yet set keep their defaults, and unbuilt expressions match nothing.
    try {
        refresh();
    } catch (const std::exception& e) {
        OVLogError("Trouble initializing OVTWScreenshotController. Caught exception: %@", QString::fromUtf8(e.what()));
    }
}

bool OVTWScreenshotController::refresh()
{
    // Clearing first means an early stop in buildExpressions leaves the later expressions unset,
    // not holding patterns from an earlier refresh.
    clearExpressions();
    readToolSettings();
    const QMap<QString, QString> strings = stringsForNameDateTime();
    const ScreenshotBaseNames names = baseNamesFromStrings(strings);
    // Seeding comes before building, so a table with unusable formats still seeds the template as
    // long as it has the base name.
    seedRenameTemplate(names.localized);
    const TimeSample time = sampleToolTimeFormat();
    // On an early stop the reason was already logged inside buildExpressions, and logRecognition
    // is skipped.
    if (!buildExpressions(strings, names))
        return false;
    logRecognition(time);
    return true;
}

void OVTWScreenshotController::clearExpressions()
{
    m_baseRegex.reset();
    m_baseAndScreenRegex.reset();
    m_baseAndDuplicateRegex.reset();
    m_baseAndDuplicateAndScreenRegex.reset();
}

void OVTWScreenshotController::readToolSettings()
{
    // The folder: the tool's setting when it names an existing directory, else the Desktop.
    const FileManager fileManager;
    Error desktopError;
    const QString desktop = fileManager.desktopDirectory(true, &desktopError);
    if (desktop.isEmpty())
        OVLogError("Could note find Desktop: %@", desktopError);
    QString folder = desktop;
    const QString configured = m_screencaptureReadable.stringForKey(kLocationKey);
    bool isDirectory = false;
    // A location that is missing or names a file falls back to the Desktop.
    if (!configured.isEmpty() && fileManager.fileExistsAtPath(configured, &isDirectory) && isDirectory)
        folder = QFileInfo(configured).absoluteFilePath();
    if (folder.isEmpty()) {
        m_location = QUrl();
    } else {
        // canonicalFilePath resolves symbolic links but is empty for a path that does not exist,
        // in which case the plain absolute path is used.
        const QString resolved = QFileInfo(folder).canonicalFilePath();
        m_location = directoryURL(resolved.isEmpty() ? QFileInfo(folder).absoluteFilePath() : resolved);
    }

    const QString type = m_screencaptureReadable.stringForKey(kTypeKey);
    m_type = type.isEmpty() ? QStringLiteral("png") : type;
    // Only an explicit setting can switch the date off; a missing one means true. This choice
    // decides whether buildExpressions uses the date-time format at all.
    m_includeDate = m_screencaptureReadable.objectForKey(kIncludeDateKey).isValid()
        ? m_screencaptureReadable.boolForKey(kIncludeDateKey)
        : true;
}

OVTWScreenshotController::ScreenshotBaseNames
OVTWScreenshotController::baseNamesFromStrings(const QMap<QString, QString>& strings)
{
    // Base names: a custom name replaces both localized ones. An empty Touch Bar entry
    // would let an empty name through, so it counts as missing.
    ScreenshotBaseNames names;
    names.localized = tableEntry(strings, kScreenShotKey);
    const QString customName = m_screencaptureReadable.stringForKey(kNameKey);
    // The test is for null, not empty: any non-null custom name, an empty one included, replaces
    // both localized names.
    if (!customName.isNull()) {
        names.base = customName;
        names.touchBar = customName;
        // With one name for both kinds, a Touch Bar shot cannot be told apart, so
        // fileNameIsScreenshot then always reports false for it.
        m_touchBarShotName = QString();
    } else {
        names.base = names.localized;
        names.touchBar = tableEntry(strings, kTouchBarShotKey);
        if (names.touchBar && names.touchBar->isEmpty())
            names.touchBar.reset();
        m_touchBarShotName = names.touchBar.value_or(QString());
    }
    return names;
}

void OVTWScreenshotController::seedRenameTemplate(const std::optional<QString>& localizedBaseName)
{
    // Seed the template with the localized base name; without one there is nothing
    // meaningful to seed, so it is left for a later start with a working table.
    if (!m_tallywickReadable.objectForKey(DefaultsKey::autoRenameFormat).isValid() && localizedBaseName)
        m_tallywickWritable.setObject(ovFormat("%@ :$Counter3$", *localizedBaseName), DefaultsKey::autoRenameFormat);
}

OVTWScreenshotController::TimeSample OVTWScreenshotController::sampleToolTimeFormat()
{
    // The tool writes times with "." for ":"; a time format without digits cannot be matched.
    DateFormatter timeFormatter;
    timeFormatter.setDateStyle(DateFormatterStyle::None);
    timeFormatter.setTimeStyle(DateFormatterStyle::Medium);
    TimeSample sample{timeFormatter.dateFormat(), timeFormatter.stringFromDate(QDateTime::currentDateTime())};
    // Example: "10:42:07 AM" becomes "10.42.07 AM", which the time part accepts because it holds
    // digits.
    const QString toolTimeText = QString(sample.now).replace(QLatin1Char(':'), QLatin1Char('.'));
    if (!QRegularExpression(kTimePart, kRegexOptions).match(toolTimeText).hasMatch())
        OVLogError("Tallywick may not be able to recognize screenshots due to your system's settings. Please contact %@.",
                   QString::fromUtf8(TALLYWICK_SUPPORT_EMAIL));
    return sample;
}

bool OVTWScreenshotController::buildExpressions(const QMap<QString, QString>& strings, const ScreenshotBaseNames& names)
{
    // Building stops at the first expression whose entry is missing or unsafe; the ones
    // before it stay usable.
    auto stop = [](const QString& reason) {
        OVLogError("Trouble initializing OVTWScreenshotController. Caught exception: %@", reason);
        return false;
    };
    // Both a missing entry and one failing ovIsSafeLocalizedFormat for the expected argument count
    // return false; only a passing entry is escaped into out.
    auto localizedFormat = [&](const QString& key, int argumentCount, QString* out) {
        const std::optional<QString> text = tableEntry(strings, key);
        if (!text || !ovIsSafeLocalizedFormat(*text, argumentCount))
            return false;
        *out = escapedStringForRegex(*text);
        return true;
    };

    if (!names.base)
        return stop(ovFormat("The entry \"%@\" is missing from the screenshot tool's strings.", kScreenShotKey));
    // A base name is plain text, not a format: nothing in it, "$@" included, is an operator.
    const QString escapedBase = escapedPlainTextForRegex(*names.base);
    // Alternating both names lets either prefix match; the named capture lets fileNameIsScreenshot
    // tell which one it was.
    const QString nameGroup = names.touchBar
        ? ovFormat("(?<%@>%@|%@)", kNameGroup, escapedBase, escapedPlainTextForRegex(*names.touchBar))
        : ovFormat("(?<%@>%@)", kNameGroup, escapedBase);

    QString nameFormat = QStringLiteral("%@");
    if (m_includeDate && !localizedFormat(kDateTimeFormatKey, 3, &nameFormat))
        return stop(ovFormat("The entry \"%@\" is missing or not a safe format.", kDateTimeFormatKey));
    // Example with the English entry "%@ %@ at %@": the name group, " ", the date part, " at " and
    // the time part, in that order.
    const QString name = m_includeDate ? ovFormat(nameFormat, nameGroup, kDatePart, kTimePart) : nameGroup;
    // Wrapping the name in one group lets the other formats treat it as a single unit. Example:
    // "%@ (%@)" escapes to "%@ \(%@\)", giving the group, then a literal " (", the screen number
    // and ")".
    const QString group = ovFormat("(%@)", name);
    // An invalid pattern leaves this expression unset without stopping; the later ones are still
    // built.
    m_baseRegex = compileAnchored(group);

    QString screenFormat;
    if (!localizedFormat(kScreenFormatKey, 2, &screenFormat))
        return stop(ovFormat("The entry \"%@\" is missing or not a safe format.", kScreenFormatKey));
    m_baseAndScreenRegex = compileAnchored(ovFormat(screenFormat, group, kScreenNumberPart));

    QString duplicateFormat;
    if (!localizedFormat(kDuplicateFormatKey, 2, &duplicateFormat))
        return stop(ovFormat("The entry \"%@\" is missing or not a safe format.", kDuplicateFormatKey));
    m_baseAndDuplicateRegex = compileAnchored(ovFormat(duplicateFormat, group, kDuplicateNumberPart));

    QString duplicateAndScreenFormat;
    if (!localizedFormat(kDuplicateAndScreenFormatKey, 3, &duplicateAndScreenFormat))
        return stop(ovFormat("The entry \"%@\" is missing or not a safe format.", kDuplicateAndScreenFormatKey));
    // Example with the English "%@ %@(%@)": the name, a space, the duplicate number, then the
    // screen number in literal parentheses.
    m_baseAndDuplicateAndScreenRegex =
        compileAnchored(ovFormat(duplicateAndScreenFormat, group, kDuplicateNumberPart, kScreenNumberPart));
    return true;
}

void OVTWScreenshotController::logRecognition(const TimeSample& time) const
{
    OVLogInfo("CurrentLanguage: %@", PreferredLanguageCode());
    OVLogInfo("Med Time Format: \"%@\" -> \"%@\"", time.format, time.now);
    OVLogInfo("       Location: %@", m_location);
    OVLogInfo("         Format: %@", m_type);
    OVLogInfo("    IncludeDate: %@", m_includeDate ? QStringLiteral("YES") : QStringLiteral("NO"));
    OVLogDebug("Regex1: %@", describe(m_baseRegex));
    OVLogDebug("Regex2: %@", describe(m_baseAndScreenRegex));
    OVLogDebug("Regex3: %@", describe(m_baseAndDuplicateRegex));
    OVLogDebug("Regex4: %@", describe(m_baseAndDuplicateAndScreenRegex));
    OVLogVerbose("Regex1: %@", m_baseRegex ? m_baseRegex->pattern() : QStringLiteral("(null)"));
}

bool OVTWScreenshotController::fileNameIsScreenshot(const QString& fileName, bool* fromTouchBar,
                                                    qint64* screenNumber) const
{
    const QString name = nfd(fileName);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // dot <= 0 rejects names with no dot and names that are only an extension, such as ".png"; the
    // extension must equal m_type exactly, case included.
    if (dot <= 0 || name.mid(dot + 1) != m_type)
        return false;
    const QString base = name.left(dot);

    struct Candidate {
        const std::optional<QRegularExpression>* regex;
        bool hasScreenNumber;
    };
    // The numbered forms come first because the base form's greedy time part also accepts a
    // trailing " (2)"; tried first, the base form would report screen 1 for "… at 10.00.00 (2)".
    const Candidate candidates[] = {
        {&m_baseAndDuplicateAndScreenRegex, true},
        {&m_baseAndScreenRegex, true},
        {&m_baseAndDuplicateRegex, false},
        {&m_baseRegex, false},
    };
    for (const Candidate& candidate : candidates) {
        if (!*candidate.regex)
            continue;
        const QRegularExpressionMatch match = (*candidate.regex)->match(base);
        // "$" also matches before a final line feed, so insist on the whole name.
        if (!match.hasMatch() || match.capturedStart(0) != 0 || match.capturedLength(0) != base.size())
            continue;

        // The captured name is decomposed, so it is compared with the decomposed Touch Bar name;
        // with a custom base name that name is null and the result is false.
        const bool touchBar = match.hasCaptured(kNameGroup) && !m_touchBarShotName.isNull()
            && match.captured(kNameGroup) == nfd(m_touchBarShotName);
        // Forms without a screen number report screen 1.
        qint64 screen = 1;
        if (candidate.hasScreenNumber && match.hasCaptured(kScreenGroup))
            screen = integerValueOfDigits(match.captured(kScreenGroup));
        if (fromTouchBar)
            *fromTouchBar = touchBar;
        if (screenNumber)
            *screenNumber = screen;
        return true;
    }
    return false;
}

bool OVTWScreenshotController::fileURLIsScreenshot(const QUrl& url, bool* fromTouchBar, qint64* screenNumber) const
{
    if (!url.isLocalFile())
        return false;
    // Stripping a trailing slash keeps fileName() from coming back empty for a URL that ends in
    // "/".
    const QUrl fileURL = url.adjusted(QUrl::StripTrailingSlash);
    if (!fileNameIsScreenshot(fileURL.fileName(), fromTouchBar, screenNumber))
        return false;

    const QString parent = QFileInfo(fileURL.adjusted(QUrl::RemoveFilename).toLocalFile()).absoluteFilePath();
    const QString location = m_location.toLocalFile();
    // m_location is canonical, so a parent reached through a link or ".." fails this string test
    // and is settled by the identity test below.
    if (!location.isEmpty() && QDir::cleanPath(parent) == QDir::cleanPath(location))
        return true;

    // Another spelling of the same folder (a symbolic link, "..") has the same identity.
    Error error;
    std::optional<FolderIdentity> parentIdentity;
    if (!fileIdentityOfFolder(parent, &parentIdentity, &error)) {
        OVLogError("Could not get file system identifier: %@", error);
        return false;
    }
    if (!parentIdentity) {
        OVLogError("File system identifier for parent is nil");
        return false;
    }
    std::optional<FolderIdentity> locationIdentity;
    if (!fileIdentityOfFolder(location, &locationIdentity, &error)) {
        OVLogError("Could not get file system identifier: %@", error);
        return false;
    }
    // Both identities must exist; a location without one means the file is not counted.
    return locationIdentity && *locationIdentity == *parentIdentity;
}

ScreenshotInfoPtr OVTWScreenshotController::screenshotInfoForFileURL(const QUrl& url) const
{
    bool fromTouchBar = false;
    qint64 screenNumber = 1;
    if (!fileURLIsScreenshot(url, &fromTouchBar, &screenNumber))
        return nullptr;
    ScreenshotInfoPtr info = std::make_shared<ScreenshotInfo>(url, fromTouchBar, screenNumber);
    if (!info)
        OVLogError("Failed to create screenshot info for '%@'", url.toLocalFile());
    return info;
}

QMap<QString, QString> OVTWScreenshotController::stringsForNameDateTime() const
{
    // The current tool keeps its names in its own bundle; older systems kept them in the
    // interface server, which is used when the current tool's bundle is absent.
    if (auto bundle = screenCaptureUIBundle())
        return loadToolTable(*bundle, kCurrentToolTable);
    if (auto bundle = systemUIServerBundle())
        return loadToolTable(*bundle, kOlderToolTable);
    return {};
}

std::shared_ptr<Bundle> OVTWScreenshotController::screenCaptureUIBundle() const
{
    auto bundle = findToolBundle(kCurrentToolBundle, kCurrentToolIdentifier);
    if (!bundle)
        OVLogError("Could not load screencaptureui.app bundle");
    return bundle;
}

std::shared_ptr<Bundle> OVTWScreenshotController::systemUIServerBundle() const
{
    auto bundle = findToolBundle(kOlderToolBundle, kOlderToolIdentifier);
    if (!bundle)
        OVLogError("Could not load SystemUIServer.app bundle");
    return bundle;
}

QString OVTWScreenshotController::escapedPlainTextForRegex(const QString& text)
{
    // Only ASCII operators: a backslash before a letter would make an escape sequence of it,
    // also after the pattern's decomposition.
    static const QString operators = QStringLiteral("\\^$.|?*+()[]{}");
    QString out;
    out.reserve(text.size() + 4);
    for (const QChar c : text) {
        if (operators.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

QString OVTWScreenshotController::escapedStringForRegex(const QString& text)
{
    // A null text stays null.
    if (text.isNull())
        return {};
    QString s = text;
    // The backslash comes first in this list, so backslashes inserted for the later characters are
    // not doubled.
    for (QChar c : QStringLiteral("\\|*+?{}()[]"))
        s.replace(c, QString(QLatin1Char('\\')) + c);
    QString out;
    out.reserve(s.size() + 4);
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A "$" stays unescaped only when "@" follows, so positional placeholders such as "%2$@"
        // survive for ovFormat; any other becomes literal, for example "$5" turns into "\$5".
        if (s[i] == QLatin1Char('$') && (i + 1 >= s.size() || s[i + 1] != QLatin1Char('@')))
            out += QStringLiteral("\\$");
        else
            out += s[i];
    }
    return out;
}
