#pragma once

#include "platform/base/Error.h"

// Start and stop of a watcher (the single-file watcher and the screenshot folder watcher).
class OVTWWatcher {
public:
    virtual ~OVTWWatcher() = default;
    // True when watching has begun; on false the error is filled where the watcher says so.
    virtual bool startWatching(Error* error = nullptr) = 0;
    // True when watching was stopped.
    virtual bool stopWatching(Error* error = nullptr) = 0;
};
