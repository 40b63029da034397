#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>

namespace tw::test {

// The private folder of this test process; HOME and the XDG folders lie below it.
QString homeDir();

// A fresh, empty folder below homeDir() for one test.
QString makeTempDir(const QString& prefix = QStringLiteral("t"));

// This process's environment for a child on the test session's X server (TW_TEST_DISPLAY, xcb).
QProcessEnvironment testDisplayEnvironment();

// Runs the Qt event loop until `done` holds or `timeoutMs` passes; returns whether it held.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Path of one of the test helper programs built from tests/support/programs.
QString programPath(const QString& name);

// Path of the built bundle tree, Tallywick.app.
QString bundlePath();

// Writes bytes to a file, creating folders; returns success.
bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

} // namespace tw::test
