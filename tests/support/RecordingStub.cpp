/*
 * Writes a shell script that appends each of its arguments, then an end marker, to a record file.
 * It also reads that file back once enough calls have finished.
 */
#include "support/RecordingStub.h"

#include "support/TestEnvironment.h"

#include <QFile>

namespace tw::test {

bool writeRecordingStub(const QString& folder, const QString& name, const QString& record, const QByteArray& extra)
{
    const QString path = folder + QLatin1Char('/') + name;
    // The record path sits in single quotes so spaces survive, and printf -- keeps the marker from
    // being taken as an option.
    if (!writeFile(path, "#!/bin/sh\n" + extra + "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.toUtf8() + "'; done\n"
                             "printf -- '--end--\\n' >> '" + record.toUtf8() + "'\n"))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList recordedLines(const QString& record, int ends)
{
    waitUntil([&] { return QString::fromUtf8(readFile(record)).count(QStringLiteral("--end--")) >= ends; });
    return QString::fromUtf8(readFile(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace tw::test
