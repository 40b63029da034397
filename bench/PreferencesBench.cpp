// The preferences window: from the command to the window on screen (a new window controller
// each time, as the first Preferences command of a run makes it: interface files, panes,
// settings), and from a character typed in the template editor to its preview line.
//
// Targets: the window shown in at most 150 ms; the preview following a typed character in at
// most 16 ms (one frame), also with templates of 5,000 characters and of 500 tokens.
#include "app/preferences/OVTWAdvancedPreferencesViewController.h"
#include "app/preferences/OVTWPreferencesWindow.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Bundle.h"
#include "platform/gui/PreferencesWindowController.h"
#include "platform/gui/Sheet.h"
#include "platform/gui/TokenField.h"
#include "platform/settings/UserDefaults.h"
#include "support/PrivateSession.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QWindow>

#include <benchmark/benchmark.h>

namespace {

bool waitExposed(QWidget* window)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        if (window->windowHandle() && window->windowHandle()->isExposed())
            return true;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

void BM_PreferencesWindowOpens(benchmark::State& state)
{
    for (auto _ : state) {
        auto controller = OVTWMakePreferencesWindowController();
        controller->showWindow();
        if (!waitExposed(controller->window())) {
            state.SkipWithError("the window was not shown");
            break;
        }
        state.PauseTiming();
        controller.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PreferencesWindowOpens)->Unit(benchmark::kMillisecond)->Iterations(30);

// The template: 0 an ordinary one, 1 a 5,000-character name without blanks, 2 5,000 characters
// of one-letter components (the most elements the field lays out), 3 500 tokens of every kind.
QString benchTemplate(int64_t kind)
{
    switch (kind) {
    case 1:
        return QString(4989, QLatin1Char('w')) + QStringLiteral(":$Counter3$");
    case 2: {
        QStringList parts;
        for (int i = 0; i < 2500; ++i)
            parts << (i % 10 == 0 ? QStringLiteral("$Counter1$") : QStringLiteral("a"));
        return parts.join(QLatin1Char(':'));
    }
    case 3: {
        static const char* const kinds[] = {"$DateYYYY$", "$TimeHH$", "$Counter3$", "$Dimensions1$", "$DateShort$"};
        QStringList parts;
        for (int i = 0; i < 500; ++i)
            parts << QString::fromLatin1(kinds[i % 5]);
        return parts.join(QLatin1Char(':'));
    }
    default:
        return QStringLiteral("$DateYYYY$:-:$DateMM$:-:$DateDD$: shot :$Counter3$");
    }
}

void BM_PreviewFollowsATypedCharacter(benchmark::State& state)
{
    UserDefaults::standardUserDefaults().setObject(benchTemplate(state.range(0)), DefaultsKey::autoRenameFormat);
    auto controller = OVTWMakePreferencesWindowController();
    controller->window();
    controller->selectPane(QStringLiteral("Advanced"));
    controller->showWindow();
    auto* pane = static_cast<OVTWAdvancedPreferencesViewController*>(controller->paneWithIdentifier(QStringLiteral("Advanced")));
    pane->customizeNameAction();
    TokenField* field = pane->customizeNameSheetTokenField();
    if (!field) {
        state.SkipWithError("no template editor");
        return;
    }
    waitExposed(pane->customizeNameSheet());
    field->setFocus();
    int typed = 0;
    for (auto _ : state) {
        const QString before = pane->customizeNameSheetPreviewLabel()->text();
        const QChar c = QLatin1Char(char('a' + typed++ % 26));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (c.unicode() - 'a'), Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
        // The label's new text is drawn in the next paint.
        pane->customizeNameSheetPreviewLabel()->repaint();
        if (pane->customizeNameSheetPreviewLabel()->text() == before) {
            state.SkipWithError("the preview did not follow");
            break;
        }
    }
    Sheet::cancel(controller->window());
    QApplication::processEvents();
}
BENCHMARK(BM_PreviewFollowsATypedCharacter)->Unit(benchmark::kMicrosecond)->Iterations(300)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

}  // namespace

int main(int argc, char** argv)
{
    tw::test::PrivateSession session(QStringLiteral("tallywick-prefsbench"));
    if (!session.isValid()) {
        std::fprintf(stderr, "PreferencesBench: cannot make the private folders\n");
        return 1;
    }
    session.exportEnvironment();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Bundle::setMainBundlePath(QStringLiteral(TW_BUNDLE_DIR));
    UserDefaults::standardUserDefaults().registerDefaults(DefaultPreferenceValues());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
