/*
 * Gives each preferences window test the built bundle and a clean set of settings. Once per suite
 * it points the main bundle at the test bundle and registers the default values. Before each test
 * it removes every default preference key and a few extra keys the panes write, syncs, and builds
 * a new window controller. TearDown cancels any open sheet and handles pending events on both
 * sides of destroying the controller, so a test may reset or replace the controller first.
 */
#pragma once

#include "app/preferences/OVTWAdvancedPreferencesViewController.h"
#include "app/preferences/OVTWPreferencesWindow.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Bundle.h"
#include "platform/gui/PreferencesWindowController.h"
#include "platform/gui/Sheet.h"
#include "platform/settings/UserDefaults.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// The preferences window of the built bundle on the standard user defaults, with the keys the
// panes touch cleared before each test.
class PreferencesFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // This must happen before any SetUp builds a controller, because the main bundle is
        // process-wide.
        Bundle::setMainBundlePath(tw::test::bundlePath());
        // The registered values stay behind the keys SetUp removes, so after the removals each key
        // reads its registered default.
        UserDefaults::standardUserDefaults().registerDefaults(DefaultPreferenceValues());
    }

    void SetUp() override
    {
        UserDefaults& d = defaults();
        for (const QString& key : DefaultPreferenceKeys())
            d.removeObjectForKey(key);
        // These keys are not in DefaultPreferenceKeys, but the panes or these tests write them, so
        // they are cleared as well to keep one test's values out of the next.
        for (const QString& key : {DefaultsKey::autoRenameFormat, DefaultsKey::autoMoveFolder, QStringLiteral("favoriteFolderBookmarks"),
                                   QStringLiteral("SUEnableAutomaticChecks"), QStringLiteral("SUSendProfileInfo")})
            d.removeObjectForKey(key);
        d.synchronize();
        controller = OVTWMakePreferencesWindowController();
        ASSERT_TRUE(controller->window());
    }

    void TearDown() override
    {
        // A test may have left the controller null or replaced it, so both are checked before
        // cancelling the sheet.
        if (controller && controller->window())
            Sheet::cancel(controller->window());
        // Events from the cancel are handled while the controller still exists, and the second
        // pass handles what its destruction queues before the next test.
        QApplication::processEvents();
        controller.reset();
        QApplication::processEvents();
    }

    static UserDefaults& defaults() { return UserDefaults::standardUserDefaults(); }

    OVTWAdvancedPreferencesViewController* showAdvanced()
    {
        EXPECT_TRUE(controller->selectPane(QStringLiteral("Advanced")));
        controller->showWindow();
        auto* pane = static_cast<OVTWAdvancedPreferencesViewController*>(
            controller->paneWithIdentifier(QStringLiteral("Advanced")));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        return pane;
    }

    // Owned by the fixture; tests may reset it or assign their own, and TearDown copes with
    // either.
    std::unique_ptr<PreferencesWindowController> controller;
};
