#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <csignal>

namespace tw::test {

// A built program the tests start as a child, its output merged and kept. Ended by SIGTERM
// when the object goes (or by terminate()).
class ChildProgram {
public:
    ChildProgram();
    virtual ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool waitForExit(int timeoutMs = 10000);
    // `signalNumber` (SIGTERM), then waits for the exit; the exit code, -1 when it did not end
    // or ended by the signal.
    int terminate(int timeoutMs = 10000, int signalNumber = SIGTERM);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    // Everything the program printed so far.
    QString output() const;
    // Runs the program on the session's X server (TW_TEST_DISPLAY), as the programs it starts.
    void useTestDisplay();

protected:
    // Starts the program afresh (what an earlier run printed is dropped).
    bool startProgram(const QString& path, const QStringList& arguments);

    mutable QProcess m_process;

private:
    mutable QByteArray m_output;
};

} // namespace tw::test
