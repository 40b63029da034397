#pragma once

#include "core/ScreenshotInfo.h"

// What the folder watcher hands a recognised, young screenshot to (the pipeline).
class ScreenshotProcessing {
public:
    virtual ~ScreenshotProcessing() = default;
    virtual void processScreenshotInfo(const ScreenshotInfoPtr& info) = 0;
};
