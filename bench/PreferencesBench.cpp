// The preferences window: from the command to the window on screen (a new window controller
// each time, as the first Preferences command of a run makes it: interface files, panes,
// settings), and from a character typed in the template editor to its preview line.
//
// Targets: the window shown in at most 150 ms; the preview following a typed character in at
// most 16 ms (one frame), also with templates of 5,000 characters and of 500 tokens. A large
// clipboard pasted into the template (400,000 characters of text, or token data holding a
// text of 200,000): the paste with its preview in at most 100 ms, and a key typed afterwards
// in at most 16 ms, as also a key typed inside a text that fills the field. A template stored
// far past what the field holds (400,000 characters of text or of tokens, as a damaged or
// hand-edited settings file can have): Customize… opens in at most 100 ms, and a Backspace with
// its preview takes at most 16 ms, as also in a field full of tokens.
#include "app/preferences/OVTWAdvancedPreferencesViewController.h"
#include "app/preferences/OVTWPreferencesWindow.h"
#include "app/tokens/TokenItem.h"
#include "app/tokens/TokenItemArchive.h"
#include "core/DefaultPreferenceValues.h"
#include "platform/apps/Bundle.h"
#include "platform/gui/PreferencesWindowController.h"
#include "platform/gui/Sheet.h"
#include "platform/gui/TokenField.h"
#include "platform/settings/UserDefaults.h"
#include "support/PrivateSession.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMimeData>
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

// The preferences window with the template editor open on the Advanced pane, its field focused.
struct TemplateEditor {
    std::unique_ptr<PreferencesWindowController> controller;
    OVTWAdvancedPreferencesViewController* pane = nullptr;
    TokenField* field = nullptr;

    explicit TemplateEditor(benchmark::State& state)
        : controller(OVTWMakePreferencesWindowController())
    {
        controller->window();
        controller->selectPane(QStringLiteral("Advanced"));
        controller->showWindow();
        pane = static_cast<OVTWAdvancedPreferencesViewController*>(controller->paneWithIdentifier(QStringLiteral("Advanced")));
        pane->customizeNameAction();
        field = pane->customizeNameSheetTokenField();
        if (!field) {
            state.SkipWithError("no template editor");
            return;
        }
        waitExposed(pane->customizeNameSheet());
        field->setFocus();
    }
    ~TemplateEditor()
    {
        Sheet::cancel(controller->window());
        QApplication::processEvents();
    }
};

void BM_PreviewFollowsATypedCharacter(benchmark::State& state)
{
    UserDefaults::standardUserDefaults().setObject(benchTemplate(state.range(0)), DefaultsKey::autoRenameFormat);
    TemplateEditor editor(state);
    if (!editor.field)
        return;
    auto* pane = editor.pane;
    TokenField* field = editor.field;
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
}
BENCHMARK(BM_PreviewFollowsATypedCharacter)->Unit(benchmark::kMicrosecond)->Iterations(300)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

// The clipboard: 0 text of `range(1)` characters, 1 token data holding a token and such a
// text, with the template text beside (as a copy from the field has it). The text is encoded
// data: no blanks, the hardest to break into lines.
QMimeData* largeClipboard(int64_t kind, int64_t characters)
{
    QString text;
    text.reserve(qsizetype(characters) + 64);
    static const QString words = QStringLiteral("TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu");
    while (text.size() < characters)
        text += words;
    text.truncate(qsizetype(characters));
    auto* data = new QMimeData;
    if (kind == 0) {
        data->setText(text);
    } else {
        const TokenItemPtr token = TokenItem::tokenItemWithEditingString(QStringLiteral("$Counter3$"));
        const QVariantList elements{TokenItem::toVariant(token), text};
        data->setData(TokenItemArchive::MimeType, TokenItemArchive::archive(elements));
        data->setText(OVTWAdvancedPreferencesViewController::templateForTokenFieldValue(elements));
    }
    return data;
}

void typeKey(TokenField* field, char c)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QLatin1Char(c)));
    QApplication::sendEvent(field, &press);
}

// Each run pastes into the stored template (reset by program), then the field and the preview
// are drawn; `afterwards` times instead a key typed just after the paste.
void largePaste(benchmark::State& state, bool afterwards)
{
    const QString stored = benchTemplate(0);
    UserDefaults::standardUserDefaults().setObject(stored, DefaultsKey::autoRenameFormat);
    TemplateEditor editor(state);
    if (!editor.field)
        return;
    auto* pane = editor.pane;
    TokenField* field = editor.field;
    QLabel* preview = pane->customizeNameSheetPreviewLabel();
    const QVariantList start = OVTWAdvancedPreferencesViewController::tokenFieldValueForTemplate(stored);
    for (auto _ : state) {
        state.PauseTiming();
        field->setObjectValue(start);
        pane->customizeNameSheetUpdatePreview();
        QApplication::clipboard()->setMimeData(largeClipboard(state.range(0), state.range(1)));
        const QString before = preview->text();
        QApplication::processEvents();
        if (!afterwards)
            state.ResumeTiming();
        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
        QApplication::sendEvent(field, &paste);
        field->repaint();
        preview->repaint();
        if (afterwards) {
            QApplication::processEvents();
            state.ResumeTiming();
            typeKey(field, 'k');
            field->repaint();
            preview->repaint();
        }
        if (preview->text() == before) {
            state.SkipWithError("the preview did not follow");
            break;
        }
    }
}

void BM_LargePasteWithItsPreview(benchmark::State& state)
{
    largePaste(state, false);
}
BENCHMARK(BM_LargePasteWithItsPreview)->Unit(benchmark::kMillisecond)->Iterations(5)->Args({0, 400000})->Args({1, 200000});

void BM_KeyTypedAfterALargePaste(benchmark::State& state)
{
    largePaste(state, true);
}
BENCHMARK(BM_KeyTypedAfterALargePaste)->Unit(benchmark::kMicrosecond)->Iterations(5)->Args({0, 400000})->Args({1, 200000});

// The most a keystroke lays out: typing inside one text without blanks that (nearly) fills the
// field, each key making it longer until the field is full.
void BM_KeyTypedInsideAFullField(benchmark::State& state)
{
    TemplateEditor editor(state);
    if (!editor.field)
        return;
    auto* pane = editor.pane;
    TokenField* field = editor.field;
    field->setObjectValue({QString(TokenField::MaximumLength - 300, QLatin1Char('w'))});
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier);
    QApplication::sendEvent(field, &home);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(field, &right);
    int typed = 0;
    for (auto _ : state) {
        typeKey(field, char('a' + typed++ % 26));
        field->repaint();
        pane->customizeNameSheetPreviewLabel()->repaint();
    }
    if (field->pendingText().size() != TokenField::MaximumLength - 300 + typed)
        state.SkipWithError("the keys did not go into the text");
}
BENCHMARK(BM_KeyTypedInsideAFullField)->Unit(benchmark::kMicrosecond)->Iterations(300);

// A stored template of 400,000 characters: 0 of plain text, 1 of tokens (`$DateShort$:` over
// and over); 2 is one the field holds just whole, 8,192 tokens. Customize… from the command to
// the sheet on screen with its field and preview drawn, and a Backspace in the field with its
// preview.
QString farTooLongTemplate(int64_t kind)
{
    switch (kind) {
    case 1:
        return QStringLiteral("$DateShort$:").repeated(400000 / 12);
    case 2:
        return QStringList(TokenField::MaximumLength, QStringLiteral("$Counter3$")).join(QLatin1Char(':'));
    default:
        return QString(400000, QLatin1Char('A'));
    }
}

void BM_CustomizeOpensAFarTooLongStoredTemplate(benchmark::State& state)
{
    UserDefaults::standardUserDefaults().setObject(farTooLongTemplate(state.range(0)), DefaultsKey::autoRenameFormat);
    auto controller = OVTWMakePreferencesWindowController();
    controller->window();
    controller->selectPane(QStringLiteral("Advanced"));
    controller->showWindow();
    waitExposed(controller->window());
    auto* pane = static_cast<OVTWAdvancedPreferencesViewController*>(controller->paneWithIdentifier(QStringLiteral("Advanced")));
    for (auto _ : state) {
        pane->customizeNameAction();
        if (!pane->customizeNameSheetTokenField() || !waitExposed(pane->customizeNameSheet())) {
            state.SkipWithError("no template editor");
            break;
        }
        pane->customizeNameSheetTokenField()->repaint();
        pane->customizeNameSheetPreviewLabel()->repaint();
        state.PauseTiming();
        Sheet::cancel(controller->window());
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CustomizeOpensAFarTooLongStoredTemplate)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(1);

void BM_BackspaceInAFarTooLongStoredTemplate(benchmark::State& state)
{
    UserDefaults::standardUserDefaults().setObject(farTooLongTemplate(state.range(0)), DefaultsKey::autoRenameFormat);
    TemplateEditor editor(state);
    if (!editor.field)
        return;
    QLabel* preview = editor.pane->customizeNameSheetPreviewLabel();
    QApplication::processEvents();
    for (auto _ : state) {
        const QString before = preview->text();
        QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(editor.field, &backspace);
        editor.field->repaint();
        preview->repaint();
        if (preview->text() == before) {
            state.SkipWithError("the preview did not follow");
            break;
        }
    }
}
BENCHMARK(BM_BackspaceInAFarTooLongStoredTemplate)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(0)->Arg(1)->Arg(2);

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
