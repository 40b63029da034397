/*
 * Checks how AppleEventDispatcher turns a URL, an event's class and ID, or the launch arguments
 * into one call on AppCommands. A RecordingCommands stub replaces the real commands and logs a
 * name for each call, so every case reads as the list of calls it expects: one name, or none when
 * the input is refused. Each case gets a fresh recorder.
 */
#include "app/events/AppCommands.h"
#include "app/events/AppleEventDispatcher.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Records which command ran.
class RecordingCommands : public AppCommands {
public:
    // One entry per command call, in call order; an empty list means no command ran.
    QStringList calls;
    void orderFrontStandardAboutPanel() override { calls << QStringLiteral("about"); }
    void preferences() override { calls << QStringLiteral("preferences"); }
    void resetPreferences() override { calls << QStringLiteral("resetPreferences"); }
    void resetAutoRenameCounter() override { calls << QStringLiteral("resetCounter"); }
    void logWindowAction() override { calls << QStringLiteral("log"); }
    void revealLogInFinderAction() override { calls << QStringLiteral("revealLog"); }
    void checkForUpdates() override { calls << QStringLiteral("checkForUpdates"); }
    void sendFeedbackAction() override { calls << QStringLiteral("feedback"); }
    void helpAction() override { calls << QStringLiteral("help"); }
};

// The URL's raw text is compared as written: capitals in the scheme or host, a missing or extra
// slash, a query or a fragment each make the dispatcher ignore the URL instead of normalising it.
TEST(URLDispatchTest, RawTextDecidesLetterCaseIncluded)
{
    struct Case {
        const char* url;
        const char* command;  // empty: ignored
    } cases[] = {
        {"ovtw://about", "about"},
        {"ovtw://prefs", "preferences"},
        {"ovtw://prefs/reset", "resetPreferences"},
        {"ovtw://feedback", "feedback"},
        {"ovtw://checkForUpdate", "checkForUpdates"},
        {"OVTW://about", ""},            // the scheme in capitals
        {"Ovtw://prefs", ""},
        {"ovtw://ABOUT", ""},            // a host that a URL class would lower-case
        {"ovtw://Prefs", ""},
        {"ovtw:about", ""},              // without the two slashes
        {"ovtw://prefs/", ""},           // a further slash
        {"ovtw://prefs/reset/", ""},
        {"ovtw://checkforupdate", ""},   // all in lower case
        {"ovtw://about?x=1", ""},
        {"ovtw://about#top", ""},
        {"ovtw:///about", ""},
        {"http://about", ""},
        {"ovtwx://about", ""},
        {"ovtw", ""},
        {"", ""},
        {"ovtw://ab out", ""},           // makes no URL
        {"://about", ""},
    };
    // A new recorder per case keeps the calls of one case out of the next.
    for (const Case& k : cases) {
        RecordingCommands commands;
        AppleEventDispatcher::handleGetURLEvent(commands, QString::fromUtf8(k.url));
        const QStringList expected = *k.command ? QStringList{QString::fromUtf8(k.command)} : QStringList{};
        EXPECT_EQ(commands.calls, expected) << k.url;
    }
}

TEST(URLDispatchTest, AppleEventsReachTheirCommands)
{
    struct Case {
        const char* eventClass;
        const char* eventID;
        const char* directObject;
        // What handleAppleEvent returns: a GURL event with no URL counts as handled though no
        // command runs, while unknown pairs, including known letters in other case, are not
        // handled.
        bool handled;
        const char* command;
    } cases[] = {
        {"aevt", "abou", "", true, "about"},
        {"aevt", "pref", "", true, "preferences"},
        {"OVTW", "Updt", "", true, "checkForUpdates"},
        {"GURL", "GURL", "ovtw://prefs/reset", true, "resetPreferences"},
        {"GURL", "GURL", "", true, ""},
        {"ovtw", "updt", "", false, ""},
        {"AEVT", "ABOU", "", false, ""},
        {"aevt", "odoc", "", false, ""},
    };
    for (const Case& k : cases) {
        RecordingCommands commands;
        EXPECT_EQ(AppleEventDispatcher::handleAppleEvent(commands, QString::fromLatin1(k.eventClass),
                                                         QString::fromLatin1(k.eventID), QString::fromUtf8(k.directObject)),
                  k.handled)
            << k.eventClass << "/" << k.eventID;
        const QStringList expected = *k.command ? QStringList{QString::fromUtf8(k.command)} : QStringList{};
        EXPECT_EQ(commands.calls, expected) << k.eventClass << "/" << k.eventID;
    }
}

TEST(URLDispatchTest, LaunchArgumentsGiveTheURLButNeverASettingValue)
{
    // An argument that follows a dash-led name is that setting's value and is never returned; a
    // later free argument is returned as written, capitals included, leaving the strict check to
    // handleGetURLEvent. A path holding a colon is not taken for a URL, and argument 0 is the
    // program itself.
    struct Case {
        QStringList arguments;
        QString url;
    } cases[] = {
        {{"Tallywick", "ovtw://prefs"}, "ovtw://prefs"},
        {{"Tallywick"}, ""},
        {{"Tallywick", "-filePath", "/tmp/Shot.png", "-screenNum", "1"}, ""},
        {{"Tallywick", "-newFilePath", "ovtw://about"}, ""},
        {{"Tallywick", "-OVLaunchAppleEvent", "aevtabou", "OVTW://about"}, "OVTW://about"},
        {{"Tallywick", "/home/u/file:name.png"}, ""},
        {{"ovtw://about"}, ""},  // the program itself
    };
    for (const Case& k : cases)
        EXPECT_EQ(AppleEventDispatcher::urlFromLaunchArguments(k.arguments), k.url) << k.arguments.join(' ').toStdString();
}

}  // namespace
