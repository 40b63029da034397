// The program's own icon, as its windows and its About panel show it.
#include "platform/apps/Bundle.h"
#include "platform/gui/AboutPanel.h"
#include "platform/gui/ApplicationIcon.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QSet>
#include <gtest/gtest.h>

using namespace tw::test;

namespace {

// Drawn, not blank: some pixels are opaque and not all of one colour.
bool isDrawn(const QImage& image)
{
    // Opaque pixels and distinct colours are counted over the whole image. A 64×64 pixmap passes
    // only with more than 2048 fully opaque pixels and more than 8 colours.
    int opaque = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            opaque += qAlpha(pixel) == 255;
            colours.insert(pixel);
        }
    return opaque > image.width() * image.height() / 2 && colours.size() > 8;
}

TEST(ApplicationIconTest, TheBundlesIconIsEveryWindowsAndTheAboutPanelShowsIt)
{
    // The main bundle path has to be set before iconPath and install look the icon up in it.
    Bundle::setMainBundlePath(bundlePath());
    const QString path = ApplicationIcon::iconPath(Bundle::mainBundle());
    EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("com.obrenvale.Tallywick.svg"));
    ASSERT_TRUE(ApplicationIcon::install());
    EXPECT_TRUE(isDrawn(QApplication::windowIcon().pixmap(64, 64).toImage()));

    // The About panel's child named "iconLabel" must be visible with a drawn pixmap, and the panel
    // must carry a window icon. The panel is closed afterwards.
    QWidget* panel = AboutPanel::orderFrontStandardAboutPanel();
    ASSERT_TRUE(panel);
    auto* label = panel->findChild<QLabel*>(QStringLiteral("iconLabel"));
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->isVisible());
    EXPECT_TRUE(isDrawn(label->pixmap().toImage()));
    EXPECT_FALSE(panel->windowIcon().isNull());
    panel->close();
}

}  // namespace
