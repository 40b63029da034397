#pragma once

#include <QString>
#include <optional>

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
};

// The running system's version, in the forms the programs show and compare. One rule for each,
// so that the log, the feedback text, the update bounds and the update feed agree.
namespace SystemVersion {

// The numbers of the kernel release (uname), which is what an update's system bounds are
// compared with and what the update feed is told.
OperatingSystemVersion operatingSystemVersion();
// Tests fix the version; nullopt restores the system's.
void setOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version);
// operatingSystemVersion() as "major.minor.patch".
QString versionString();

// The human-readable version text of the process information, for logs and the feedback
// mail: "Version <product version> (<pretty product name>; kernel <kernel release>)".
QString operatingSystemVersionString();
// The distribution's product version (VERSION_ID of os-release), empty when unknown.
QString productVersion(const QString& osReleasePath = QStringLiteral("/etc/os-release"));

} // namespace SystemVersion
