#pragma once

// Both programs log at info level and below, with verbose lines too while "verboseMode" is
// set in the shared settings; debug lines never pass. Logs that it is on.
void ApplyLogLevelFromSettings();
