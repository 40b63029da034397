#pragma once

#include <QString>

namespace tw::test {

// Makes "<root>/Tallywick.app" whose executable is the StubMainApp helper program, with
// an agent bundle inside it at Contents/Helpers/TallywickAgent.app; returns the main bundle's path.
QString makeStubMainBundle(const QString& root, const QString& identifier = QStringLiteral("com.obrenvale.Tallywick"));

// The agent bundle inside a main bundle made by makeStubMainBundle.
QString agentBundleInside(const QString& mainBundle);

} // namespace tw::test
