#pragma once

#include "support/ChildProgram.h"

#include <QString>
#include <QStringList>

namespace tw::test {

// The built TallywickAgent, started from the bundle tree under this test process's private
// HOME and session bus, and ended through SIGTERM.
class AgentProcess : public ChildProgram {
public:
    AgentProcess();

    bool start(const QStringList& arguments = {});
    // Waits until the agent owns its bus name and its log shows it finished launching.
    bool waitUntilLaunched(int timeoutMs = 15000);
    // Waits until the agent watches `folder` (an inotify watch on its inode) and has had a
    // moment to take its first listing, so a file added now is new to it.
    bool waitUntilWatching(const QString& folder, int timeoutMs = 15000);

    static QString executablePath();
    static QString logFilePath();
    static QString logText();
};

} // namespace tw::test
