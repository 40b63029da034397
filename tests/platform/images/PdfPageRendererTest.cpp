/*
 * Tests PdfPageRenderer's time limit and cancellation against a PDF whose nested forms take
 * minutes to draw, and checks that page sizes and ordinary pages are unaffected. The fixture
 * writes that costly file, attaches a RecordingLogger for log checks and saves the current limit.
 * TearDown restores the limit and calls resumeAfterCancelForTesting, because after cancelAll even
 * cheap pages are refused and later tests would fail. Each test sets its own limit before drawing.
 */
#include "platform/base/Log.h"
#include "platform/images/ImageSource.h"
#include "platform/images/PdfPageRenderer.h"
#include "support/ImageFixtures.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QPdfDocument>
#include <gtest/gtest.h>

#include <thread>

using namespace tw::fixtures;
using tw::test::makeTempDir;
using tw::test::writeFile;

namespace {

// Seven levels of ten: about ten million paths, minutes of drawing.
constexpr int kCostlyDepth = 7;

class PdfPageRendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = makeTempDir("pdfrender");
        costly = dir + "/nested.pdf";
        ASSERT_TRUE(writeFile(costly, pdfWithNestedForms(kCostlyDepth, 10)));
        logger = std::make_shared<RecordingLogger>();
        Log::addLogger(logger);
        // Read before any test changes the limit, so TearDown can put it back.
        savedLimit = PdfPageRenderer::timeLimit();
    }
    void TearDown() override
    {
        PdfPageRenderer::setTimeLimit(savedLimit);
        PdfPageRenderer::resumeAfterCancelForTesting();
        Log::removeLogger(logger);
    }

    QString dir, costly;
    std::shared_ptr<RecordingLogger> logger;
    double savedLimit = 5;
};

TEST_F(PdfPageRendererTest, APageThatDrawsTooLongIsStoppedAtTheTimeLimit)
{
    // One second, far below the minutes the drawing needs, so the render must be stopped.
    PdfPageRenderer::setTimeLimit(1.0);
    QElapsedTimer timer;
    timer.start();
    bool opened = false;
    // No source is returned because drawing was stopped, yet opened is true: the file itself
    // loaded.
    EXPECT_FALSE(ImageSource::createWithFirstPageOfPDF(QUrl::fromLocalFile(costly), &opened));
    EXPECT_TRUE(opened);
    // Far below the minutes the drawing takes; generous for a loaded machine.
    EXPECT_LT(timer.elapsed(), 20000);
    // Flushed so the logger holds the message before it is searched.
    Log::flush();
    EXPECT_TRUE(logger->contains("Drawing page 1 of " + costly + " took longer than 1 seconds; it was stopped."))
        << logger->texts().join('\n').toStdString();
}

TEST_F(PdfPageRendererTest, ThePageSizeIsReadWithoutDrawing)
{
    // With a 600-second limit, a size found by drawing would take minutes; reading it must not
    // draw.
    PdfPageRenderer::setTimeLimit(600);
    bool opened = false;
    const std::optional<QSizeF> size = ImageSource::firstPagePointSizeOfPDF(QUrl::fromLocalFile(costly), &opened);
    EXPECT_TRUE(opened);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, QSizeF(200, 100));
    ASSERT_TRUE(writeFile(dir + "/empty.pdf", pdfWithoutPages()));
    // A PDF with no pages opens but has no first-page size; a missing file is not opened at all.
    EXPECT_FALSE(ImageSource::firstPagePointSizeOfPDF(QUrl::fromLocalFile(dir + "/empty.pdf"), &opened));
    EXPECT_TRUE(opened);
    EXPECT_FALSE(ImageSource::firstPagePointSizeOfPDF(QUrl::fromLocalFile(dir + "/missing.pdf"), &opened));
    EXPECT_FALSE(opened);
}

TEST_F(PdfPageRendererTest, CancellingEndsADrawingUnderWayAndRefusesNewOnes)
{
    PdfPageRenderer::setTimeLimit(600);
    QPdfDocument document;
    ASSERT_EQ(document.load(costly), QPdfDocument::Error::None);
    PdfPageRenderer::Outcome outcome = PdfPageRenderer::Outcome::Rendered;
    QElapsedTimer timer;
    timer.start();
    // Cancels from another thread 300 ms into the render, so cancelAll must stop a drawing already
    // under way.
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PdfPageRenderer::cancelAll();
    });
    const QImage image = PdfPageRenderer::render(document, 0, QSize(200, 100), &outcome);
    canceller.join();
    EXPECT_TRUE(image.isNull());
    EXPECT_EQ(outcome, PdfPageRenderer::Outcome::Cancelled);
    EXPECT_LT(timer.elapsed(), 20000);

    // Even a cheap page is refused now.
    QPdfDocument cheap;
    ASSERT_TRUE(writeFile(dir + "/cheap.pdf", pdfWithPages({Qt::red}, QSizeF(30, 20))));
    ASSERT_EQ(cheap.load(dir + "/cheap.pdf"), QPdfDocument::Error::None);
    // Cancellation persists: every later render is refused until resumeAfterCancelForTesting,
    // which TearDown calls.
    EXPECT_TRUE(PdfPageRenderer::render(cheap, 0, QSize(30, 20), &outcome).isNull());
    EXPECT_EQ(outcome, PdfPageRenderer::Outcome::Cancelled);
}

TEST_F(PdfPageRendererTest, AnOrdinaryPageIsDrawnAsBefore)
{
    ASSERT_TRUE(writeFile(dir + "/red.pdf", pdfWithPages({QColor(255, 0, 0)}, QSizeF(30, 20))));
    // Two levels of three nested forms: cheap enough to draw within the limit that SetUp saved.
    ASSERT_TRUE(writeFile(dir + "/shallow.pdf", pdfWithNestedForms(2, 3)));
    const auto red = ImageSource::createWithFirstPageOfPDF(QUrl::fromLocalFile(dir + "/red.pdf"));
    ASSERT_TRUE(red);
    const QImage pixels = red->createImageAtIndex(0);
    ASSERT_EQ(pixels.size(), QSize(30, 20));
    EXPECT_LE(colourDistance(pixels.pixel(15, 10), qRgb(255, 0, 0)), 2);
    const auto shallow = ImageSource::createWithFirstPageOfPDF(QUrl::fromLocalFile(dir + "/shallow.pdf"));
    ASSERT_TRUE(shallow);
    // The page's pixel size equals its 200×100-point size.
    EXPECT_EQ(shallow->pixelSize(0), QSize(200, 100));
    EXPECT_EQ(shallow->pointSize(0), QSizeF(200, 100));
}

} // namespace
