/*
 * Starts the crash reporter and attaches the screenshot settings (name, location, include-date,
 * type) and the locale as key-value pairs. The values are read when setupValuesToSendWithCrashes
 * runs, once from the constructor, so later changes to those settings reach reports only if it
 * runs again.
 */
#include "core/OVTWCrashReportManager.h"

#include "BuildSettings.h"
#include "core/AppUserDefaults.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/i18n/Calendar.h"
#include "platform/frameworks/CrashReporter.h"
#include "platform/base/PlaceholderFormat.h"

namespace {

const QString NilValue = QStringLiteral("<nil>");

QString orNil(const QString& value)
{
    // Only a null string becomes "<nil>"; an empty stored string is sent as empty text.
    return value.isNull() ? NilValue : value;
}

QString screencaptureKey(const QString& key)
{
    // Prefixes the screencapture bundle identifier: key "type" becomes "<identifier> type".
    return ovFormat("%@ %@", ScreencaptureBundleIdentifier, key);
}

} // namespace

OVTWCrashReportManager::OVTWCrashReportManager()
    : OVTWCrashReportManager(CrashReporter::sharedInstance(), QStringLiteral(TALLYWICK_CRASH_KEY))
{
}

OVTWCrashReportManager::OVTWCrashReportManager(CrashReporter& reporter, const QString& apiKey)
    : m_reporter(reporter)
{
    // The outcome is not asked for: without a valid key the service stays off.
    m_reporter.startWithAPIKey(apiKey);
    setupValuesToSendWithCrashes();
}

void OVTWCrashReportManager::setupValuesToSendWithCrashes()
{
    for (const auto& [key, value] : valuesToSendWithCrashes())
        m_reporter.setObjectValue(value, key);
}

QList<QPair<QString, QString>> OVTWCrashReportManager::valuesToSendWithCrashes()
{
    AppUserDefaults& screencapture = AppUserDefaults::sharedScreencaptureDefaults();
    const QString name = screencapture.stringForKey(QStringLiteral("name"));
    const QString type = screencapture.stringForKey(QStringLiteral("type"));
    const QString location = screencapture.stringForKey(QStringLiteral("location"));
    QString includeDate;
    // Presence is checked first, so an absent key reports "<nil>" instead of "NO" from a boolean
    // read of nothing.
    if (screencapture.objectForKey(QStringLiteral("include-date")).isValid())
        includeDate = screencapture.boolForKey(QStringLiteral("include-date")) ? QStringLiteral("YES") : QStringLiteral("NO");
    const QString locale = Calendar::currentLocaleIdentifier();

    return {
        {screencaptureKey(QStringLiteral("name")), orNil(name)},
        {screencaptureKey(QStringLiteral("location")), orNil(location)},
        {screencaptureKey(QStringLiteral("include-date")), orNil(includeDate)},
        {screencaptureKey(QStringLiteral("type")), orNil(type)},
        {QStringLiteral("NSLocaleIdentifier"), locale.isEmpty() ? NilValue : locale},
    };
}
