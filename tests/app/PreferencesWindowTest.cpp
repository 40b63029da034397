#include "PreferencesFixture.h"

#include "app/preferences/OVTWUpdatesPreferencesViewController.h"

#include <QAbstractButton>
#include <QAction>
#include <QToolBar>
#include <QToolButton>

namespace {

class PreferencesWindowTest : public PreferencesFixture {};

TEST_F(PreferencesWindowTest, ThreePanesInTheToolbarMadeOnceAndShownAsLeft)
{
    QStringList identifiers;
    for (const auto& pane : controller->panes())
        identifiers << pane->paneIdentifier();
    EXPECT_EQ(identifiers, (QStringList{"General", "Advanced", "Updates"}));
    QList<QAction*> items = controller->toolbar()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[1]->text(), QStringLiteral("Advanced"));
    EXPECT_EQ(controller->selectedPane()->paneIdentifier(), QStringLiteral("General"));

    controller->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    QWidget* window = controller->window();
    const QSize generalSize = window->size();
    // A click on the toolbar item switches the pane, the title and the window's size.
    QTest::mouseClick(controller->toolbar()->widgetForAction(items[2]), Qt::LeftButton);
    EXPECT_EQ(controller->selectedPane()->paneIdentifier(), QStringLiteral("Updates"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Updates"));
    EXPECT_TRUE(items[2]->isChecked());
    EXPECT_FALSE(items[0]->isChecked());
    EXPECT_NE(window->size(), generalSize);

    // Closing keeps the window and its state; showing it again brings the same one back.
    window->close();
    controller->showWindow();
    EXPECT_EQ(controller->window(), window);
    EXPECT_EQ(controller->selectedPane()->paneIdentifier(), QStringLiteral("Updates"));
}

TEST_F(PreferencesWindowTest, UpdatesPaneWritesTheUpdateSettings)
{
    ASSERT_TRUE(controller->selectPane(QStringLiteral("Updates")));
    auto* pane = controller->paneWithIdentifier(QStringLiteral("Updates"));
    const struct { const char* outlet; const char* key; const char* title; } boxes[] = {
        {"autoUpdateCheckbox", "SUEnableAutomaticChecks", "Automatically check for updates"},
        {"includeProfileCheckbox", "SUSendProfileInfo", "Include anonymous system profile"}};
    for (const auto& b : boxes) {
        auto* box = pane->view()->findChild<QAbstractButton*>(QString::fromLatin1(b.outlet));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QString::fromLatin1(b.title));
        EXPECT_FALSE(box->isChecked());
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        EXPECT_TRUE(defaults().boolForKey(QString::fromLatin1(b.key))) << b.outlet;
    }
    // Worked out once: the same image on every request.
    const QIcon first = pane->toolbarItemImage();
    EXPECT_EQ(pane->toolbarItemImage().cacheKey(), first.cacheKey());
}

}  // namespace
