/*
 * Tests four small widgets with simulated key, clipboard and resize input. A validator turns typed
 * or pasted colons into hyphens and control characters into blanks, while leaving the starting
 * text alone. A proxy view presses a Cancel button only on Escape or Ctrl+Period. An image view
 * adds fixed margins to its image's size in points. A controls view keeps at most 696 wide and
 * centres itself in a wider parent.
 */
#include "app/views/DefaultCancelProxyView.h"
#include "app/views/FileNameStringFormatter.h"
#include "app/views/OVTWScreenshotImageView.h"
#include "app/views/ResizingControlsView.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Each typed or pasted colon becomes a hyphen as it is entered: "a:b" gives "a-b" with the caret
// at 3, and pasting "x::y" appends "x--y".
TEST(SmallViewsTest, TypedAndPastedColonsBecomeHyphens)
{
    QLineEdit field;
    // The validator is parented to the field, which deletes it.
    field.setValidator(new FileNameStringFormatter(&field));
    field.show();
    QTest::keyClicks(&field, "a:b");
    EXPECT_EQ(field.text(), QStringLiteral("a-b"));
    EXPECT_EQ(field.cursorPosition(), 3);
    QApplication::clipboard()->setText(QStringLiteral("x::y"));
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field.text(), QStringLiteral("a-bx--y"));
    field.setText(QString());
    QTest::keyClicks(&field, "plain name.png");
    EXPECT_EQ(field.text(), QStringLiteral("plain name.png"));
}

// The colon already in "shot 10:04.png" survives every case. Only typed or pasted characters are
// rewritten: tab and newline become blanks, and U+200D is kept.
TEST(SmallViewsTest, OnlyWhatIsEnteredIsReformattedNotTheStartingText)
{
    struct Case {
        int cursor;
        const char* typed;  // null: paste `pasted` instead
        const char* pasted;
        const char* expected;
    } cases[] = {
        {0, "", nullptr, "shot 10:04.png"},
        {4, "s", nullptr, "shots 10:04.png"},
        // Typed just before or after the kept colon: the new one is the hyphen.
        {7, ":", nullptr, "shot 10-:04.png"},
        {8, ":", nullptr, "shot 10:-04.png"},
        {0, nullptr, "a:b\nc\t", "a-b c shot 10:04.png"},
        // Line and paragraph separators are line breaks too, typed or pasted; a joiner stays.
        {0, nullptr, "d\u2028e\u2029f\u200Dg", "d e f\u200Dgshot 10:04.png"},
        {0, "h\u2028i\u2029", nullptr, "h i shot 10:04.png"},
    };
    for (const Case& c : cases) {
        QLineEdit field;
        // The text is set before the validator is installed, so the starting colon never goes
        // through it.
        field.setText(QStringLiteral("shot 10:04.png"));
        field.setValidator(new FileNameStringFormatter(&field));
        field.show();
        field.setFocus();
        // Position 7 is just before the colon and 8 is just after it, which is why a new colon
        // typed there shows as "-:" or ":-".
        field.setCursorPosition(c.cursor);
        if (c.typed) {
            // Key by key, each with its character (keyClicks sends Latin-1 only).
            for (const QChar ch : QString::fromUtf8(c.typed))
                QTest::sendKeyEvent(QTest::Click, &field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        } else {
            QApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
            QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
        }
        EXPECT_EQ(field.text(), QString::fromUtf8(c.expected)) << c.cursor;
    }
    // Undoing an edit that took the starting colon away brings it back.
    const std::function<void(QLineEdit&)> edits[] = {
        [](QLineEdit& f) {
            f.selectAll();
            QTest::keyClicks(&f, "x");
        },
        [](QLineEdit& f) {
            f.setCursorPosition(8);
            QTest::keyClick(&f, Qt::Key_Backspace);
        },
    };
    for (const auto& edit : edits) {
        QLineEdit field;
        field.setText(QStringLiteral("shot 10:04.png"));
        field.setValidator(new FileNameStringFormatter(&field));
        field.show();
        field.setFocus();
        edit(field);
        ASSERT_FALSE(field.text().contains(QLatin1Char(':')));
        // Undo restores the colon that was there before; the validator does not turn it into a
        // hyphen.
        QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(field.text(), QStringLiteral("shot 10:04.png"));
    }
    // A change made by the program (a new extension) keeps the colons too.
    QLineEdit field;
    field.setText(QStringLiteral("shot 10:04.png"));
    field.setValidator(new FileNameStringFormatter(&field));
    // Text the program sets after the validator is installed keeps its colons as well.
    field.setText(QStringLiteral("shot 10:04.jpg"));
    EXPECT_EQ(field.text(), QStringLiteral("shot 10:04.jpg"));
    // Newline, carriage return, DEL and ESC each become one blank; the colon is left alone, since
    // only entered text is rewritten.
    EXPECT_EQ(FileNameStringFormatter::blankingControlCharacters(QStringLiteral("a\nb\r\x7f\x1b:.png")),
              QStringLiteral("a b   :.png"));
}

// Only a bare Escape and Ctrl+Period press Cancel. Escape with Shift or Ctrl, Alt+Period and
// Return do not.
TEST(SmallViewsTest, CancelViewPressesItsButtonOnEscapeAndCtrlPeriodOnly)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool presses;
    } cases[] = {
        {Qt::Key_Escape, Qt::NoModifier, true},     {Qt::Key_Period, Qt::ControlModifier, true},
        {Qt::Key_Escape, Qt::ShiftModifier, false}, {Qt::Key_Escape, Qt::ControlModifier, false},
        {Qt::Key_Period, Qt::AltModifier, false},   {Qt::Key_Return, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        QDialog alert;
        auto* layout = new QVBoxLayout(&alert);
        auto* field = new QLineEdit(&alert);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), &alert);
        auto* other = new QPushButton(QStringLiteral("Replace"), &alert);
        layout->addWidget(field);
        layout->addWidget(other);
        layout->addWidget(cancel);
        // Replace is the default button, so Return has its own target and the case shows it does
        // not reach Cancel.
        other->setDefault(true);
        // The proxy is built with the Cancel button as its delegate.
        layout->addWidget(new DefaultCancelProxyView(cancel, &alert));
        QSignalSpy cancelClicks(cancel, &QPushButton::clicked);
        alert.show();
        field->setFocus();
        // The key goes to the focused line edit, not to the proxy, so the proxy must react to keys
        // meant for the dialog as a whole.
        QTest::keyClick(field, c.key, c.modifiers);
        EXPECT_EQ(cancelClicks.count(), c.presses ? 1 : 0) << int(c.key) << " " << int(c.modifiers);
    }
    // Without a delegate nothing is pressed and Escape goes on to the dialog.
    QDialog alert;
    // Built without a delegate, the proxy has nothing to press.
    auto* view = new DefaultCancelProxyView(&alert);
    alert.show();
    // Escape falls through to the dialog's own handling, which rejects and hides it.
    QTest::keyClick(&alert, Qt::Key_Escape);
    EXPECT_EQ(view->delegate(), nullptr);
    EXPECT_EQ(alert.result(), int(QDialog::Rejected));
    EXPECT_FALSE(alert.isVisible());
}

// 16 is added to each dimension: 1440×900 gives 1456×916, and with the image shown at 720×450
// points the size is 736×466.
TEST(SmallViewsTest, ImageViewAddsItsMargins)
{
    OVTWScreenshotImageView view;
    // The size before any image is set is what an empty image must give back.
    const QSize platform = view.intrinsicContentSize();
    QImage image(1440, 900, QImage::Format_RGB32);
    image.fill(Qt::white);
    view.setImage(image);
    EXPECT_EQ(view.intrinsicContentSize(), QSize(1456, 916));
    // A retina image is shown at its size in points.
    view.setImage(image, QSizeF(720, 450));
    EXPECT_EQ(view.intrinsicContentSize(), QSize(736, 466));
    view.setImage(QImage());
    // Setting a null image returns the size to the platform default recorded at the start.
    EXPECT_EQ(view.intrinsicContentSize(), platform);
}

// A wider parent holds the view at 696 and centres it: for 1000, (1000 − 696) / 2 = 152. A parent
// of 500 or 300 is filled completely.
TEST(SmallViewsTest, ControlsViewStaysAtMost696Wide)
{
    struct Case {
        int superWidth;
        int viewWidth;
        QRect expected;
    } cases[] = {
        {1000, 400, QRect(152, 0, 696, 50)},
        {500, 300, QRect(0, 0, 500, 50)},
        {300, 300, QRect(0, 0, 300, 50)},
    };
    for (const Case& c : cases) {
        QWidget superview;
        // The parent is first sized to the view's old width, then widened or narrowed, and the
        // view is told the old size, the same order a parent resize follows.
        superview.resize(c.viewWidth, 50);
        auto* view = new ResizingControlsView(&superview);
        view->setGeometry(0, 0, c.viewWidth, 50);
        superview.resize(c.superWidth, 50);
        view->resizeWithOldSuperviewSize(QSize(c.viewWidth, 50));
        EXPECT_EQ(view->geometry(), c.expected) << c.superWidth;
    }
    // A narrower parent than the view: the view shrinks with it (autoresizing), no further.
    QWidget superview;
    superview.resize(600, 40);
    auto* view = new ResizingControlsView(&superview);
    view->setGeometry(0, 0, 600, 40);
    // Here a real resize runs through show and processEvents rather than a direct
    // resizeWithOldSuperviewSize call.
    superview.show();
    superview.resize(450, 40);
    QApplication::processEvents();
    EXPECT_EQ(view->geometry(), QRect(0, 0, 450, 40));
}

} // namespace
