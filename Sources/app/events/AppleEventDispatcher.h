#pragma once

#include <QString>
#include <QStringList>

class AppCommands;

// The Apple events the main application handles and its "ovtw:" URLs. A URL is matched on its
// raw text: the scheme must be "ovtw" exactly and the rest a row of the table exactly, letter
// case included (no URL class gets to lower-case the scheme or host first).
namespace AppleEventDispatcher {

// 'aevt'/'abou', 'aevt'/'pref', 'OVTW'/'Updt'; 'GURL'/'GURL' with `directObject` as the URL
// text. True when the event is one of these (even when its URL is then ignored).
bool handleAppleEvent(AppCommands& commands, const QString& eventClass, const QString& eventID,
                      const QString& directObject = {});
// A URL's text as a 'GURL' event brings it: anything but a well-formed "ovtw:" URL is ignored.
void handleGetURLEvent(AppCommands& commands, const QString& urlText);
// The dispatch by the text after "ovtw:"; false when no row matches.
bool handleTallywickURL(AppCommands& commands, const QString& resourceSpecifier);

// The URL a launch was given, as the desktop's URL handler passes it (the first argument after
// the program that names a scheme and is not the value of a "-key value" pair); empty when none.
QString urlFromLaunchArguments(const QStringList& arguments);

}  // namespace AppleEventDispatcher
