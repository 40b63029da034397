/*
 * Reruns the current gtest test in a fresh copy of the test binary, which an environment variable
 * marks as the child, and checks the child's outcome from the parent. The child sees isTestChild
 * true and does the real work. offscreenScreenEnvironment prepares an environment that gives the
 * child one fixed offscreen screen.
 */
#include "support/TestChild.h"

#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace tw::test {

bool isTestChild(const char* childVariable)
{
    return !qEnvironmentVariableIsEmpty(childVariable);
}

void runCurrentTestInChild(const char* childVariable, QProcessEnvironment env)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter suite.name selects only this test, so the child runs it alone.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(info->test_suite_name()),
                                                            QString::fromUtf8(info->name()))});
    // The wait lasts at most two minutes. ASSERT returns at once on a timeout, so the later checks
    // are skipped.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A skipped child still exits with code 0, so only the skip marker in its merged output
    // reveals the skip.
    EXPECT_FALSE(output.contains(QStringLiteral("[  SKIPPED ]"))) << output.toStdString();
}

QProcessEnvironment offscreenScreenEnvironment(const QSize& size, const QString& folder)
{
    // The offscreen platform reads its screens from a file named in its options.
    const QJsonObject screen{{"name", "Screen"}, {"x", 0}, {"y", 0}, {"width", size.width()},
                             {"height", size.height()}, {"logicalDpi", 96}, {"logicalBaseDpi", 96}, {"dpr", 1}};
    const QString path = folder + QStringLiteral("/screens.json");
    writeFile(path, QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}}).toJson());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + path);
    return env;
}

} // namespace tw::test
