// Page 1 of a screenshot-size PDF drawn in this process against the same page drawn in the
// time-limited child the conversion uses, so the child's cost (fork, shared memory, copy) is
// seen beside the drawing itself.
#include "platform/images/PdfPageRenderer.h"

#include "../tests/support/ImageFixtures.cpp"

#include <QGuiApplication>
#include <QPdfDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

const QSize kPage(1440, 900);

QPdfDocument& document()
{
    static QTemporaryDir dir;
    static QPdfDocument doc;
    static const bool loaded = [] {
        const QString path = dir.path() + QStringLiteral("/page.pdf");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(tw::fixtures::pdfWithPages({QColor(40, 90, 160)}, QSizeF(kPage)));
        f.close();
        return doc.load(path) == QPdfDocument::Error::None;
    }();
    (void)loaded;
    return doc;
}

void BM_DrawInProcess(benchmark::State& state)
{
    for (auto _ : state) {
        const QImage image = document().render(0, kPage);
        if (image.isNull())
            state.SkipWithError("nothing drawn");
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_DrawInTimeLimitedChild(benchmark::State& state)
{
    for (auto _ : state) {
        const QImage image = PdfPageRenderer::render(document(), 0, kPage);
        if (image.isNull())
            state.SkipWithError("nothing drawn");
        benchmark::DoNotOptimize(image.constBits());
    }
}

} // namespace

BENCHMARK(BM_DrawInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawInTimeLimitedChild)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
