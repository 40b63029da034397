/*
 * Composes the support e-mail as a mailto: URL and asks the desktop to open it, and builds the
 * system-information text that the feedback message carries. Gathering and layout are kept apart.
 * CurrentFeedbackSystemInfo reads the bundle, screens, locale, languages, time format and the
 * screenshot tool's defaults into a FeedbackSystemInfo. FeedbackSystemInfoText lays out any such
 * struct, so the layout can be fed fixed values. Lines are separated by carriage returns.
 */
#include "core/SupportEmail.h"

#include "BuildSettings.h"
#include "SourceRevision.h"
#include "core/AppUserDefaults.h"
#include "platform/apps/Bundle.h"
#include "platform/apps/Workspace.h"
#include "platform/i18n/Calendar.h"
#include "platform/i18n/DateFormatter.h"
#include "platform/base/Log.h"
#include "platform/system/SystemVersion.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

QString percentEncoded(const QString& text)
{
    // toPercentEncoding leaves only unreserved characters as they are, so '&', '=', '?' and line
    // breaks in a subject or body cannot end a query field early. Its output is ASCII, so reading
    // it as Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QUrl SupportEmailURL(const QString& subject, const QString& body)
{
    const QString text = QStringLiteral("mailto:") + QStringLiteral(TALLYWICK_SUPPORT_EMAIL)
        + QStringLiteral("?subject=") + percentEncoded(subject) + QStringLiteral("&body=") + percentEncoded(body);
    // StrictMode makes a malformed address give an invalid URL rather than a repaired one, which
    // the caller checks.
    return QUrl(text, QUrl::StrictMode);
}

void SendSupportEmailWithSubjectAndBody(const QString& subject, const QString& body)
{
    const QUrl url = SupportEmailURL(subject, body);
    if (!url.isValid() || url.scheme() != QLatin1String("mailto")) {
        OVLogError("Was not able to create the mailto: URL");
        return;
    }
    // The desktop may find only after the open began that nothing takes the message.
    const auto failed = [](const Error&) { OVLogError("Was not able to open the mailto: URL"); };
    // Failure can arrive as a false return now or through the callback later; both log the same
    // message.
    if (!Workspace::sharedWorkspace().openURL(url, failed))
        failed(Error());
}

QString FeedbackEmailBody()
{
    // Two empty lines and a "---" separator come before the information block.
    return QStringLiteral("\r\r---\r") + FeedbackSystemInfoText();
}

void SendFeedbackEmail()
{
    SendSupportEmailWithSubjectAndBody(QStringLiteral("Tallywick Feedback"), FeedbackEmailBody());
}

FeedbackSystemInfo CurrentFeedbackSystemInfo()
{
    FeedbackSystemInfo info;
    const QVariant version = Bundle::mainBundle().objectForInfoDictionaryKey(QStringLiteral("CFBundleVersion"));
    // A missing or non-text version becomes an empty string rather than the variant's text form.
    info.bundleVersion = version.typeId() == QMetaType::QString ? version.toString() : QString();
    info.revision = QStringLiteral(TALLYWICK_REVISION);
    info.operatingSystemVersion = SystemVersion::operatingSystemVersionString();
    // screens() needs a GUI application. Without one, screenCount stays 0 and prints as "0
    // displays".
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        info.screenCount = QGuiApplication::screens().size();
    info.localeIdentifier = Calendar::currentLocaleIdentifier();
    // The user's language list (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) stands for the global
    // "AppleLanguages" setting.
    info.preferredLanguages = ovPreferredLanguages();

    DateFormatter formatter;
    formatter.setDateStyle(DateFormatterStyle::None);
    formatter.setTimeStyle(DateFormatterStyle::Medium);
    // The format pattern itself is reported, not a formatted time.
    info.mediumTimeFormat = formatter.dateFormat();

    AppUserDefaults& screencapture = AppUserDefaults::sharedScreencaptureDefaults();
    info.screencaptureName = screencapture.stringForKey(QStringLiteral("name"));
    info.screencaptureType = screencapture.stringForKey(QStringLiteral("type"));
    info.screencaptureLocation = screencapture.stringForKey(QStringLiteral("location"));
    // The key is read only when it is set, so an unset include-date leaves the optional empty and
    // is not listed.
    if (screencapture.objectForKey(QStringLiteral("include-date")).isValid())
        info.screencaptureIncludeDate = screencapture.boolForKey(QStringLiteral("include-date"));
    return info;
}

QString FeedbackSystemInfoText(const FeedbackSystemInfo& info)
{
    QString text;
    text += ovFormat("Tallywick version %@ (%@)\r", info.bundleVersion, info.revision);
    text += ovFormat("Mac OS X %@\r", info.operatingSystemVersion);
    // Only exactly one display takes the singular form.
    text += info.screenCount == 1 ? QStringLiteral("1 display") : ovFormat("%@ displays", info.screenCount);
    text += QLatin1Char('\r');
    text += ovFormat("NSLocaleIdentifier: %@\r", info.localeIdentifier);
    text += QStringLiteral("Language Prefs: ");
    if (info.preferredLanguages)
        text += info.preferredLanguages->mid(0, 3).join(QStringLiteral(", "));
    text += QLatin1Char('\r');
    text += ovFormat("Med Time Format: \"%@\"\r", info.mediumTimeFormat);

    // isNull separates unset from set-but-empty: a key set to empty text still counts and prints
    // as name = "".
    const bool anyCustom = !info.screencaptureName.isNull() || !info.screencaptureType.isNull()
        || !info.screencaptureLocation.isNull() || info.screencaptureIncludeDate.has_value();
    if (anyCustom) {
        text += QStringLiteral("Custom Screencapture Prefs:");
        const std::pair<const char*, const QString*> texts[] = {
            {"name", &info.screencaptureName},
            {"type", &info.screencaptureType},
            {"location", &info.screencaptureLocation},
        };
        for (const auto& [key, value] : texts) {
            if (!value->isNull())
                text += ovFormat(" %@ = \"%@\"", key, *value);
        }
        if (info.screencaptureIncludeDate)
            text += ovFormat(" %@ = %@", "include-date", *info.screencaptureIncludeDate ? "YES" : "NO");
    }
    // Ends the custom-settings line, or leaves an empty seventh line when nothing custom is set.
    text += QLatin1Char('\r');
    return text;
}

QString FeedbackSystemInfoText()
{
    return FeedbackSystemInfoText(CurrentFeedbackSystemInfo());
}
