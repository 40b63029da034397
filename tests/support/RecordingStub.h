#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tw::test {

// A program on PATH that writes each of its arguments on a line of `record`, then "--end--",
// so a test sees exactly the argument list it was started with. `extra` is shell text run first.
bool writeRecordingStub(const QString& folder, const QString& name, const QString& record, const QByteArray& extra = {});

// The lines of `record` once it holds `ends` calls (or what it holds after the wait).
QStringList recordedLines(const QString& record, int ends);

} // namespace tw::test
