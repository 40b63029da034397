// The preferences window on the real X server: a template set in the editor reaches the
// running agent, which names the next screenshot by it; the program quits while the editor
// is being typed into.
#include "PreferencesFixture.h"

#include "app/AppDelegate.h"
#include "platform/gui/TokenField.h"
#include "platform/settings/Preferences.h"
#include "support/AgentProcess.h"
#include "support/ImageFixtures.h"
#include "support/PipelineFixtures.h"
#include "support/XServerChild.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

using namespace tw::test;

namespace {

const char* const ChildVariable = "TW_PREFERENCES_E2E_CHILD";

class PreferencesEndToEndTest : public PreferencesFixture {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(ChildVariable))
            return;  // the parent only starts the child
        if (!QFile::exists(AgentProcess::executablePath()))
            GTEST_SKIP() << "the agent is not built";
        PreferencesFixture::SetUp();
        shots = makeTempDir(QStringLiteral("shots"));
        Preferences::setAppValue(QStringLiteral("location"), shots, QStringLiteral("com.apple.screencapture"));
        Preferences::appSynchronize(QStringLiteral("com.apple.screencapture"));
        defaults().setBool(false, DefaultsKey::showTallywickWindow);
        defaults().setBool(true, DefaultsKey::allowAgentToRunInBackground);
        defaults().setBool(false, DefaultsKey::showMenuIcon);
        defaults().setBool(true, DefaultsKey::autoRename);
        defaults().synchronize();
    }
    void TearDown() override
    {
        if (!qEnvironmentVariableIsEmpty(ChildVariable))
            PreferencesFixture::TearDown();
    }
    QString shots;
};

TEST_F(PreferencesEndToEndTest, TemplateSetInTheEditorNamesTheNextScreenshot)
{
    if (qEnvironmentVariableIsEmpty(ChildVariable)) {
        const QString display = qEnvironmentVariable("TW_TEST_DISPLAY");
        if (display.isEmpty())
            GTEST_SKIP() << "no X server for real windows (TW_TEST_DISPLAY is not set)";
        // This test again, as its own process with real windows.
        tw::test::runCurrentTestOnXServer(ChildVariable);
        return;
    }

    AgentProcess agent;
    ASSERT_TRUE(agent.start());
    ASSERT_TRUE(agent.waitUntilLaunched()) << agent.output().toStdString();
    ASSERT_TRUE(agent.waitUntilWatching(shots)) << AgentProcess::logText().toStdString();
    // The agent seeds the template as it starts watching, a moment later when another program
    // holds the settings lock just then; the user replaces it once it is stored.
    ASSERT_TRUE(waitUntil([&] {
        return Preferences::copyAppValue(DefaultsKey::autoRenameFormat, defaults().domain()).isValid();
    }, 10000)) << AgentProcess::logText().toStdString();

    auto* pane = showAdvanced();
    ASSERT_TRUE(pane);
    QTest::mouseClick(pane->view()->findChild<QPushButton*>(QStringLiteral("customizeNameButton")), Qt::LeftButton);
    TokenField* field = pane->customizeNameSheetTokenField();
    ASSERT_TRUE(field);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane->customizeNameSheet()));
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QStringLiteral("Edited-:$Counter2$:"));
    QTest::mouseClick(pane->customizeNameSheet()->findChild<QPushButton*>(QStringLiteral("customizeNameSheetOKButton")),
                      Qt::LeftButton);
    ASSERT_EQ(defaults().stringForKey(DefaultsKey::autoRenameFormat), QStringLiteral("Edited-:$Counter2$"));

    // A screenshot as the tool writes it: a hidden name first, then renamed into place.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QString name = QStringLiteral("Screenshot %1 at 10.15.01.png").arg(QDate::currentDate().toString("yyyy-MM-dd"));
    const QByteArray png = tw::fixtures::encodeImage(image, "PNG");
    ASSERT_FALSE(png.isEmpty());
    ASSERT_FALSE(tw::test::placeScreenshot(shots, name, png).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return QFile::exists(shots + "/Edited-01.png"); }, 15000))
        << QDir(shots).entryList(QDir::Files).join(", ").toStdString() << "\n" << AgentProcess::logText().toStdString();
    EXPECT_EQ(agent.terminate(), 0);
}

// Quitting while the template editor is open and text is being typed in it, as at log-out:
// the window and its sheet go before the panes their fields call as they lose the focus,
// and nothing typed is stored.
TEST_F(PreferencesEndToEndTest, QuittingWhileTypingInTheTemplateEditorStoresNothing)
{
    if (qEnvironmentVariableIsEmpty(ChildVariable)) {
        if (qEnvironmentVariableIsEmpty("TW_TEST_DISPLAY"))
            GTEST_SKIP() << "no X server for real windows (TW_TEST_DISPLAY is not set)";
        tw::test::runCurrentTestOnXServer(ChildVariable);
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed";
    const QString stored = QStringLiteral("ab:$TimeHH$");
    defaults().setObject(stored, DefaultsKey::autoRenameFormat);
    defaults().synchronize();
    controller.reset();  // the application's own preferences window instead
    {
        AppDelegate delegate(defaults());
        delegate.preferences();
        auto* preferences = qobject_cast<PreferencesWindowController*>(delegate.preferencesWindowController());
        ASSERT_TRUE(preferences && preferences->selectPane(QStringLiteral("Advanced")));
        auto* pane = static_cast<OVTWAdvancedPreferencesViewController*>(preferences->paneWithIdentifier(QStringLiteral("Advanced")));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(preferences->window()));
        QTest::mouseClick(pane->view()->findChild<QPushButton*>(QStringLiteral("customizeNameButton")), Qt::LeftButton);
        QDialog* sheet = pane->customizeNameSheet();
        TokenField* field = pane->customizeNameSheetTokenField();
        ASSERT_TRUE(sheet && field);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, 10000));
        // The keys come from the X server, as a user types them.
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {"key", "--clearmodifiers", "--delay", "50", "End", "a", "b", "c"});
        ASSERT_TRUE(xdotool.waitForFinished(10000));
        ASSERT_TRUE(waitUntil([&] { return field->pendingText() == QLatin1String("abc"); }, 10000))
            << field->pendingText().toStdString();
    }  // the delegate goes as the program ends
    QApplication::processEvents();
    Preferences::resetCache();
    EXPECT_EQ(Preferences::copyAppValue(DefaultsKey::autoRenameFormat, defaults().domain()), QVariant(stored));
}

}  // namespace
