// Entry point of every test executable: a private HOME and XDG folders per process,
// a private session bus per process (test executables run in parallel and claim the
// programs' well-known names), offscreen Qt, then GoogleTest.
#include "support/PrivateSession.h"

#include <QApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {
tw::test::PrivateSession* g_session = nullptr;
}

int main(int argc, char** argv)
{
    tw::test::PrivateSession session(QStringLiteral("tallywick-test"));
    session.setAutoRemove(qEnvironmentVariableIsEmpty("TW_KEEP_TEST_HOME"));
    session.exportEnvironment();
    // Without a bus of our own the inherited session (if any) is used.
    if (session.startBus()) {
        g_session = &session;
        std::atexit([] {
            if (g_session)
                g_session->stopBus();
        });
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    session.stopBus();
    g_session = nullptr;
    return result;
}
