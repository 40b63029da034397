/*
 * Builds a fake main bundle on disk for tests. A minimal Info.plist names the identifier and the
 * executable, and the executable is a symbolic link to the built StubMainApp program. An agent
 * bundle folder gets its own Info.plist but no executable.
 */
#include "support/FakeBundles.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

namespace tw::test {

namespace {
QByteArray infoPlist(const QString& identifier, const QString& executable)
{
    // The identifier and executable are inserted as they are, without XML escaping.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>%1</string>"
               "<key>CFBundleExecutable</key><string>%2</string></dict></plist>\n")
        .arg(identifier, executable)
        .toUtf8();
}
} // namespace

QString makeStubMainBundle(const QString& root, const QString& identifier)
{
    const QString bundle = root + QStringLiteral("/Tallywick.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), infoPlist(identifier, QStringLiteral("StubMainApp")));
    // A link rather than a copy, so the bundle runs the current build of the helper; if the link
    // path already exists the call fails and the old entry stays.
    QFile::link(programPath(QStringLiteral("StubMainApp")), bundle + QStringLiteral("/Contents/MacOS/StubMainApp"));
    const QString agent = agentBundleInside(bundle);
    // Only the agent's folders and Info.plist are made; no agent executable is placed.
    QDir().mkpath(agent + QStringLiteral("/Contents/MacOS"));
    writeFile(agent + QStringLiteral("/Contents/Info.plist"),
              infoPlist(QStringLiteral("com.obrenvale.TallywickAgent"), QStringLiteral("TallywickAgent")));
    return bundle;
}

QString agentBundleInside(const QString& mainBundle)
{
    return mainBundle + QStringLiteral("/Contents/Helpers/TallywickAgent.app");
}

} // namespace tw::test
