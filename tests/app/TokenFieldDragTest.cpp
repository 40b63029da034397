// Real drags within the template field and from the sheet's source fields, on the real X
// server with the pointer moved by xdotool (synthetic Qt events cannot start a drag).
#include "PreferencesFixture.h"

#include "app/tokens/TokenItem.h"
#include "platform/gui/TokenField.h"
#include "support/XServerChild.h"

#include <QDialog>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>
#include <functional>

using namespace tw::test;

namespace {

const char* const ChildVariable = "TW_TOKEN_DRAG_CHILD";

class TokenFieldDragTest : public PreferencesFixture {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty(ChildVariable))
            PreferencesFixture::SetUp();
    }
    void TearDown() override
    {
        if (!qEnvironmentVariableIsEmpty(ChildVariable))
            PreferencesFixture::TearDown();
    }

    static bool isChild() { return !qEnvironmentVariableIsEmpty(ChildVariable); }
    static std::string skipReason()
    {
        if (qEnvironmentVariableIsEmpty("TW_TEST_DISPLAY"))
            return "no X server for real windows (TW_TEST_DISPLAY is not set)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return "xdotool is not installed";
        return {};
    }
    // In the parent: runs the current test again as its own process with real windows.
    void runChild() { tw::test::runCurrentTestOnXServer(ChildVariable); }

    TokenField* openEditor()
    {
        pane = showAdvanced();
        QTest::mouseClick(pane->view()->findChild<QPushButton*>(QStringLiteral("customizeNameButton")), Qt::LeftButton);
        TokenField* field = pane->customizeNameSheetTokenField();
        if (field) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(pane->customizeNameSheet()));
            QTest::qWait(300);  // the window manager places the sheet
        }
        return field;
    }

    static void xdotool(const QStringList& args) { QProcess::startDetached(QStringLiteral("xdotool"), args); }

    // The real pointer's steps that press at `from` and move to `to` with the button down.
    static QStringList pressAndMove(const QPoint& from, const QPoint& to)
    {
        QStringList args{"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"};
        for (int i = 1; i <= 8; ++i) {
            const QPoint p = from + (to - from) * i / 8;
            args << "sleep" << "0.05" << "mousemove" << QString::number(p.x()) << QString::number(p.y());
        }
        return args;
    }

    // Presses at `from`, moves in steps to `to` and releases there, with the real pointer.
    static void dragWithPointer(const QPoint& from, const QPoint& to)
    {
        xdotool(pressAndMove(from, to) << "sleep" << "0.2" << "mouseup" << "1");
    }

    static QStringList describe(const QVariantList& value)
    {
        QStringList out;
        for (const QVariant& e : value) {
            const TokenItemPtr t = TokenItem::fromVariant(e);
            out << (t ? t->currentEditingString() : e.toString());
        }
        return out;
    }

    OVTWAdvancedPreferencesViewController* pane = nullptr;
};

TEST_F(TokenFieldDragTest, ATokenDraggedWithinTheFieldMoves)
{
    if (!isChild()) {
        if (const std::string why = skipReason(); !why.empty())
            GTEST_SKIP() << why;
        runChild();
        return;
    }
    defaults().setObject(QStringLiteral("a:$DateShort$:b"), DefaultsKey::autoRenameFormat);
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    const TokenItemPtr dragged = TokenItem::fromVariant(field->objectValue().value(1));
    const QRect token = field->elementRect(1);
    const QRect last = field->elementRect(2);
    dragWithPointer(field->mapToGlobal(QPoint(token.left() + 6, token.center().y())),
                    field->mapToGlobal(QPoint(last.right() + 12, last.center().y())));
    ASSERT_TRUE(waitUntil([&] { return describe(field->objectValue()) == QStringList{"a", "b", "$DateShort$"}; }, 8000))
        << describe(field->objectValue()).join(" | ").toStdString();
    // The moved token is a new one, read from the drag's archive.
    EXPECT_NE(TokenItem::fromVariant(field->objectValue().value(2)).get(), dragged.get());
    // The move is one undo step.
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(describe(field->objectValue()), (QStringList{"a", "$DateShort$", "b"}));
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(describe(field->objectValue()), (QStringList{"a", "b", "$DateShort$"}));
}

TEST_F(TokenFieldDragTest, ASourceTokenDraggedIntoTheFieldIsCopied)
{
    if (!isChild()) {
        if (const std::string why = skipReason(); !why.empty())
            GTEST_SKIP() << why;
        runChild();
        return;
    }
    defaults().setObject(QStringLiteral("a"), DefaultsKey::autoRenameFormat);
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    TokenField* source = pane->sourceField(101);
    ASSERT_TRUE(source);
    const QRect token = source->elementRect(0);
    const QRect last = field->elementRect(0);
    dragWithPointer(source->mapToGlobal(QPoint(token.left() + 6, token.center().y())),
                    field->mapToGlobal(QPoint(last.right() + 12, last.center().y())));
    ASSERT_TRUE(waitUntil([&] { return describe(field->objectValue()) == QStringList{"a", "$TimeShort$"}; }, 8000))
        << describe(field->objectValue()).join(" | ").toStdString();
    EXPECT_EQ(describe(source->objectValue()), QStringList{"$TimeShort$"});
}

// After a drop from a source field the keyboard is the template's, with the caret after the
// dropped token: a user types or undoes next without clicking into the field first.
TEST_F(TokenFieldDragTest, AfterADropFromASourceFieldTheKeysGoToTheTemplate)
{
    if (!isChild()) {
        if (const std::string why = skipReason(); !why.empty())
            GTEST_SKIP() << why;
        runChild();
        return;
    }
    const struct {
        const char* name;
        std::function<void(QWidget*)> keys;
        QStringList after;
    } cases[] = {
        {"typing", [](QWidget* w) { QTest::keyClicks(w, QStringLiteral("zz")); }, {"a", "$DateShort$", "zz", "b"}},
        {"undo", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier); }, {"a", "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults().setObject(QStringLiteral("a:b"), DefaultsKey::autoRenameFormat);
        TokenField* field = openEditor();
        ASSERT_TRUE(field);
        TokenField* source = pane->sourceField(100);
        ASSERT_TRUE(source);
        const QRect token = source->elementRect(0);
        const QRect b = field->elementRect(1);
        dragWithPointer(source->mapToGlobal(QPoint(token.left() + 6, token.center().y())),
                        field->mapToGlobal(QPoint(b.left() + 1, b.center().y())));
        ASSERT_TRUE(waitUntil([&] { return describe(field->objectValue()) == QStringList{"a", "$DateShort$", "b"}; }, 8000))
            << describe(field->objectValue()).join(" | ").toStdString();
        QApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), field);
        EXPECT_EQ(source->selectionStart(), source->selectionEnd());
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        c.keys(focus);
        EXPECT_EQ(describe(field->objectValue()), c.after);
        QTest::mouseClick(pane->customizeNameSheet()->findChild<QPushButton*>("customizeNameSheetCancelButton"), Qt::LeftButton);
    }
}

// The window manager closes the sheet while a drag from one of its fields runs (Alt+F4 with the
// button still down); the sheet and its fields go in the drag's own event loop. The drag then
// ends with nothing left to touch, the editor opens again, and the application ends cleanly
// (a crash or a sanitizer report fails the child that runs this).
TEST_F(TokenFieldDragTest, TheSheetClosedDuringADragFromItsFieldEndsCleanly)
{
    if (!isChild()) {
        if (const std::string why = skipReason(); !why.empty())
            GTEST_SKIP() << why;
        runChild();
        return;
    }
    defaults().setObject(QStringLiteral("a"), DefaultsKey::autoRenameFormat);
    TokenField* field = openEditor();
    ASSERT_TRUE(field);
    TokenField* source = pane->sourceField(100);
    ASSERT_TRUE(source);
    const QPointer<QDialog> sheet = pane->customizeNameSheet();
    const QPointer<TokenField> templateField(field);

    // The steps run from a timer, which also fires inside the drag's event loop (the check
    // below runs only once that loop has returned): the drag has begun once the template
    // field is told that it hovers there.
    bool dragArrived = false;
    struct Watch : QObject {
        bool* arrived;
        explicit Watch(bool* a) : arrived(a) {}
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)
                *arrived = true;
            return false;
        }
    } watch(&dragArrived);
    field->installEventFilter(&watch);
    enum { Dragging, Closing, Released } step = Dragging;
    QTimer steps;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        if (step == Dragging && dragArrived) {
            step = Closing;
            xdotool({"key", "alt+F4"});
        } else if (step == Closing && (!sheet || !sheet->isVisible())) {
            step = Released;
            xdotool({"mouseup", "1"});
        }
    });
    steps.start(20);

    const QPoint from = source->mapToGlobal(QPoint(source->elementRect(0).left() + 6, source->elementRect(0).center().y()));
    const QPoint to = field->mapToGlobal(field->rect().center());
    xdotool(pressAndMove(from, to));
    EXPECT_TRUE(waitUntil([&] { return step == Released && !sheet; }, 15000))
        << "drag arrived: " << dragArrived << ", step " << int(step);
    steps.stop();
    if (step != Released)
        xdotool({"mouseup", "1"});
    EXPECT_FALSE(templateField);
    EXPECT_FALSE(Sheet::attachedSheet(controller->window()));

    // The editor opens again as usual. The fixture then ends the application the way quitting
    // does: the sheet cancelled, the preferences window destroyed, the application object last.
    defaults().setObject(QStringLiteral("b"), DefaultsKey::autoRenameFormat);
    TokenField* again = openEditor();
    ASSERT_TRUE(again);
    EXPECT_EQ(describe(again->objectValue()), QStringList{"b"});
}

}  // namespace
