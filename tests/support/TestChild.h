#pragma once

#include <QProcessEnvironment>
#include <QSize>
#include <QString>

namespace tw::test {

// A test that needs a process of its own kind (another screen, a real X server) runs again as
// a child process. `childVariable` names the environment variable that tells the child it is
// the child.
bool isTestChild(const char* childVariable);

// In the parent: runs the current test again as that child with `env`, and reports through
// gtest assertions that it passed and did not skip.
void runCurrentTestInChild(const char* childVariable, QProcessEnvironment env);

// This process's environment for a child whose offscreen Qt has one screen of `size` pixels
// at 96 dpi, the same on every machine; the screen's description is written into `folder`.
QProcessEnvironment offscreenScreenEnvironment(const QSize& size, const QString& folder);

} // namespace tw::test
