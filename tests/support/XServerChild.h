#pragma once

#include <QString>

namespace tw::test {

// Widget tests that need real windows (focus, the window manager, the real pointer) run again
// as a child process of their own on the test session's X server (TW_TEST_DISPLAY, xcb).
// `childVariable` names the environment variable that tells the child it is the child.
bool isXServerChild(const char* childVariable);

// In the parent: runs the current test again as that child and reports through gtest
// assertions that it passed and did not skip.
void runCurrentTestOnXServer(const char* childVariable);

} // namespace tw::test
