#pragma once

// Gives the platform layer what only the programs know: which programs own their bundle
// identifier as a bus name, Dropbox's executable, the update feed's address. Called at each
// program's start-up; core code that depends on it calls it too, so that it holds wherever
// core runs. Once per process; any thread.
void ConfigurePlatformForTallywick();
