#pragma once

#include "core/ScreenshotInfo.h"

// Where the pipeline hands a screenshot to the main application's renaming window. The
// agent installs its implementation at start-up (Processor::setHandOff); the core knows
// no program's classes.
class ScreenshotHandOff {
public:
    virtual ~ScreenshotHandOff() = default;
    // Runs on the pipeline's queue (the folder watcher's) and must not block on the main thread.
    virtual void postScreenshotInfo(const ScreenshotInfoPtr& info) = 0;
};
