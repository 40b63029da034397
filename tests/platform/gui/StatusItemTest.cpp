/*
 * Tests status item images and tray items. SetUp builds a temporary bundle holding three PNGs:
 * ShapeTemplate, its double-size @2x copy, and Colour, which is the same picture under a name
 * without the Template ending. The tests check that imageNamed collects the dense variant and
 * marks ShapeTemplate as a template but not Colour, and that tinting keeps alpha while it
 * recolours. They also check that without a system tray an item is made but not shown and a single
 * log line reports it, and that a template's icon is a mask. TearDown points the main bundle back
 * at the application directory.
 */
#include "platform/gui/QtStatusItem.h"
#include "platform/gui/StatusBar.h"

#include "platform/apps/Bundle.h"
#include "platform/base/Log.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

class StatusItemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resources = makeTempDir(QStringLiteral("Icons.app"));
        Bundle::setMainBundlePath(resources);
        // The bundle path is already set; from here `resources` names the Images directory inside
        // it.
        resources += QStringLiteral("/Contents/Resources/Images");
        QImage shape(22, 22, QImage::Format_ARGB32);
        shape.fill(Qt::transparent);
        // Only row 11, x from 4 to 17, is drawn, black at alpha 200; so (10, 11) lies on the shape
        // and (10, 3) is transparent.
        for (int x = 4; x < 18; ++x)
            shape.setPixelColor(x, 11, QColor(0, 0, 0, 200));
        QDir().mkpath(resources);
        shape.save(resources + QStringLiteral("/ShapeTemplate.png"));
        // The 44 by 44 copy saved under @2x is the dense variant imageNamed must pick up.
        shape.scaled(44, 44).save(resources + QStringLiteral("/ShapeTemplate@2x.png"));
        shape.save(resources + QStringLiteral("/Colour.png"));
    }
    void TearDown() override { Bundle::setMainBundlePath(QCoreApplication::applicationDirPath()); }
    QString resources;
};

TEST_F(StatusItemTest, ImagesAreFoundByNameWithTheirDenseVariant)
{
    const StatusItemImage shape = StatusItemImage::imageNamed(QStringLiteral("ShapeTemplate"));
    EXPECT_TRUE(shape.isTemplate);
    // The plain image comes first and the @2x variant second.
    ASSERT_EQ(shape.representations.size(), 2);
    EXPECT_EQ(shape.representations[1].width(), 44);
    const StatusItemImage colour = StatusItemImage::imageNamed(QStringLiteral("Colour"));
    EXPECT_FALSE(colour.isTemplate);
    EXPECT_EQ(colour.representations.size(), 1);
    EXPECT_TRUE(StatusItemImage::imageNamed(QStringLiteral("Missing")).isNull());
}

TEST_F(StatusItemTest, TemplateImagesKeepTheirShapeInTheGivenColour)
{
    const QImage shape = StatusItemImage::imageNamed(QStringLiteral("ShapeTemplate")).representations.first();
    // Tinting white keeps each pixel's alpha: (10, 11) stays at 200 with white colour channels,
    // and (10, 3) stays at alpha 0.
    const QImage white = QtStatusItem::tinted(shape, Qt::white);
    const QColor drawn = white.pixelColor(10, 11);
    EXPECT_EQ(drawn.alpha(), 200);
    EXPECT_EQ(drawn.red(), 255);
    EXPECT_EQ(drawn.green(), 255);
    EXPECT_EQ(white.pixelColor(10, 3).alpha(), 0);
}

TEST_F(StatusItemTest, WithoutATrayTheItemIsKeptAndOneLineSaysSo)
{
    // Only where there is no tray can this test run.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        GTEST_SKIP() << "a system tray is available here";
    auto log = std::make_shared<RecordingLogger>();
    // The recorder collects log lines so the tray warning can be counted.
    Log::addLogger(log);
    StatusBar& bar = StatusBar::systemStatusBar();
    QMenu menu;
    // Two items are made, yet only one "No system tray" line is expected for both.
    auto first = bar.statusItemWithLength(StatusBar::VariableStatusItemLength);
    auto second = bar.statusItemWithLength(StatusBar::VariableStatusItemLength);
    ASSERT_TRUE(first);
    first->setMenu(&menu);
    first->setImage(StatusItemImage::imageNamed(QStringLiteral("ShapeTemplate")));
    EXPECT_FALSE(static_cast<QtStatusItem*>(first.get())->isShownInTray());
    bar.removeStatusItem(first);
    bar.removeStatusItem(second);
    // Flushed before removal so any buffered lines reach the recorder.
    Log::flush();
    Log::removeLogger(log);
    EXPECT_EQ(log->texts().filter(QStringLiteral("No system tray")).size(), 1);
}

TEST_F(StatusItemTest, TheIconOfATemplateIsAMask)
{
    QtStatusItem item;
    item.setImage(StatusItemImage::imageNamed(QStringLiteral("ShapeTemplate")));
    // A template image gives a mask icon; Colour, which is not a template, does not.
    EXPECT_TRUE(item.currentIcon().isMask());
    EXPECT_FALSE(item.currentIcon().isNull());
    item.setImage(StatusItemImage::imageNamed(QStringLiteral("Colour")));
    EXPECT_FALSE(item.currentIcon().isMask());
}

} // namespace
