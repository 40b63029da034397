/*
 * Maps incoming Apple events, "ovtw:" URLs and launch arguments to AppCommands calls.
 * handleAppleEvent() picks a command by event class and ID, and passes the get-URL event through
 * handleGetURLEvent() to handleTallywickURL(). urlFromLaunchArguments() finds a URL among the
 * launch arguments. The shared schemeLength() check decides which text counts as a URL.
 */
#include "app/events/AppleEventDispatcher.h"

#include "app/events/AppCommands.h"

#include <QUrl>

namespace {

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) followed by ":".
qsizetype schemeLength(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return -1;
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = text[i];
        const bool alpha = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        const bool other = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') || c == QLatin1Char('-')
            || c == QLatin1Char('.');
        // The first character must be a letter; digits, "+", "-" and "." are accepted only after
        // it, so "1x:" is refused.
        if (!(alpha || (i > 0 && other)))
            return -1;
    }
    return colon;
}

}  // namespace

namespace AppleEventDispatcher {

bool handleAppleEvent(AppCommands& commands, const QString& eventClass, const QString& eventID, const QString& directObject)
{
    if (eventClass == QLatin1String("aevt") && eventID == QLatin1String("abou")) {
        commands.orderFrontStandardAboutPanel();
        return true;
    }
    if (eventClass == QLatin1String("aevt") && eventID == QLatin1String("pref")) {
        commands.preferences();
        return true;
    }
    if (eventClass == QLatin1String("OVTW") && eventID == QLatin1String("Updt")) {
        commands.checkForUpdates();
        return true;
    }
    // true is returned for any get-URL event, even when its URL is ignored below.
    if (eventClass == QLatin1String("GURL") && eventID == QLatin1String("GURL")) {
        handleGetURLEvent(commands, directObject);
        return true;
    }
    return false;
}

void handleGetURLEvent(AppCommands& commands, const QString& urlText)
{
    const qsizetype colon = schemeLength(urlText);
    if (colon < 0)
        return;
    // Only a text that makes a URL at all is looked at; the decision is on the raw text.
    if (!QUrl(urlText, QUrl::StrictMode).isValid())
        return;
    if (QStringView(urlText).left(colon) != QLatin1String("ovtw"))
        return;
    handleTallywickURL(commands, urlText.mid(colon + 1));
}

bool handleTallywickURL(AppCommands& commands, const QString& resourceSpecifier)
{
    struct Row {
        const char* resource;
        void (AppCommands::*action)();
    };
    static const Row table[] = {
        {"//about", &AppCommands::orderFrontStandardAboutPanel},
        {"//prefs", &AppCommands::preferences},
        {"//prefs/reset", &AppCommands::resetPreferences},
        {"//feedback", &AppCommands::sendFeedbackAction},
        {"//checkForUpdate", &AppCommands::checkForUpdates},
    };
    for (const Row& row : table) {
        // Only an exact text match counts: "//prefs/" or "//prefs?x" run nothing and return false.
        if (resourceSpecifier == QLatin1String(row.resource)) {
            (commands.*row.action)();
            return true;
        }
    }
    return false;
}

QString urlFromLaunchArguments(const QStringList& arguments)
{
    // Starts at 1 to skip the program path.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith(QLatin1Char('-'))) {
            ++i;  // a "-key value" pair: its value is a setting, not a URL
            continue;
        }
        if (schemeLength(argument) > 0)
            return argument;
    }
    return {};
}

}  // namespace AppleEventDispatcher
