#include "platform/gui/TokenField.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Words in capitals become tokens (held as a QVariantMap) with a menu of two items.
class CapitalsDelegate : public TokenFieldDelegate {
public:
    QVariant representedObjectForEditingString(TokenField*, const QString& text) override
    {
        if (text.isEmpty() || text.toUpper() != text)
            return {};
        return QVariantMap{{"word", text}};
    }
    QString displayStringForRepresentedObject(TokenField*, const QVariant& object) override
    {
        return object.toMap().value("word").toString().toLower();
    }
    bool hasMenuForRepresentedObject(TokenField*, const QVariant& object) override
    {
        return object.typeId() == QMetaType::QVariantMap;
    }
    QMenu* menuForRepresentedObject(TokenField*, const QVariant&) override
    {
        if (menu.actions().isEmpty()) {
            menu.addAction("one");
            menu.addAction("two");
        }
        return &menu;
    }
    QMenu menu;
};

QStringList texts(const QVariantList& value)
{
    QStringList out;
    for (const QVariant& v : value)
        out << (v.typeId() == QMetaType::QString ? v.toString() : "<" + v.toMap().value("word").toString() + ">");
    return out;
}

class TokenFieldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        field.resize(400, 30);
        field.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
        field.setFocus();
    }
    TokenField field;
};

TEST_F(TokenFieldTest, WithoutADelegateTextStaysLiteralAndCopiesAsPlainText)
{
    int changes = 0;
    QObject::connect(&field, &TokenField::textDidChange, [&] { ++changes; });
    QTest::keyClicks(&field, "ab,cd");
    EXPECT_EQ(texts(field.objectValue()), (QStringList{"ab", "cd"}));
    EXPECT_EQ(changes, 5);
    QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abcd"));
    // Setting the value by program sends no change.
    field.setObjectValue({QStringLiteral("x")});
    EXPECT_EQ(changes, 6);  // the commit at select-all counted, the program's value did not
    QTest::keyClick(&field, Qt::Key_Home);
    QTest::keyClick(&field, Qt::Key_Delete);
    EXPECT_TRUE(field.objectValue().isEmpty());
}

TEST_F(TokenFieldTest, TokensFromTheDelegateAndTheirMenuFromTheKeyboard)
{
    CapitalsDelegate delegate;
    field.setDelegate(&delegate);
    field.setTokenizingCharacters(":");
    QTest::keyClicks(&field, "x:WORD:y");
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(texts(field.objectValue()), (QStringList{"x", "<WORD>", "y"}));
    EXPECT_FALSE(field.menuArrowRect(1).isEmpty());
    EXPECT_TRUE(field.menuArrowRect(0).isEmpty());
    // Left twice from the end: before the token; Shift+Right selects it; Alt+Down opens its menu.
    QTest::keyClick(&field, Qt::Key_Left);
    QTest::keyClick(&field, Qt::Key_Left);
    QTest::keyClick(&field, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(field.selectionStart(), 1);
    EXPECT_EQ(field.selectionEnd(), 2);
    QTest::keyClick(&field, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(field.visibleMenu());
    EXPECT_EQ(field.visibleMenu(), &delegate.menu);
    delegate.menu.hide();
    // A click on the token selects it; Backspace removes it whole.
    QTest::mouseClick(&field, Qt::LeftButton, {}, field.elementRect(1).topLeft() + QPoint(4, 4));
    EXPECT_EQ(field.selectionEnd() - field.selectionStart(), 1);
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(texts(field.objectValue()), (QStringList{"x", "y"}));
}

TEST_F(TokenFieldTest, AFieldThatIsNotEditableCopiesButTakesNothing)
{
    field.setObjectValue({QStringLiteral("keep")});
    field.setEditable(false);
    QApplication::clipboard()->setText(QStringLiteral("new"));
    QTest::keyClicks(&field, "abc");
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(texts(field.objectValue()), QStringList{"keep"});
    QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("keep"));
    EXPECT_FALSE(field.acceptDrops());
}

}  // namespace
