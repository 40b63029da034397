#pragma once

#include "platform/base/Error.h"
#include "platform/frameworks/SUAppcast.h"

#include <QString>
#include <functional>

// How an updater shows the outcome of a check the user asked for. Background checks show
// nothing. Nothing is ever downloaded or run: a found update is only described.
class SoftwareUpdaterUserDriver {
public:
    enum class UpdateChoice {
        RemindLater,  // nothing changes; the next check offers it again
        Skip,         // the version is stored as skipped and not offered again
    };
    struct HostInfo {
        QString name;
        QString version;  // the running bundle's short version, else its bundle version
    };

    virtual ~SoftwareUpdaterUserDriver() = default;
    virtual void showUpdateFound(const SUAppcastItem& item, const HostInfo& host, std::function<void(UpdateChoice)> reply) = 0;
    virtual void showUpdateNotFound(const HostInfo& host) = 0;
    virtual void showUpdaterError(const Error& error) = 0;
};
