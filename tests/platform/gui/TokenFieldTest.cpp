#include "platform/gui/TokenField.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <vector>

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
    // Literal text between two tokens, and a click into that text just after `head`.
    static QVariantList textBetweenTokens()
    {
        return {QVariantMap{{"word", "A"}}, QStringLiteral("abcdef"), QVariantMap{{"word", "B"}}};
    }
    void clickInText(const QString& head)
    {
        const QRect r = field.elementRect(1);
        QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(r.left() + QFontMetrics(field.font()).horizontalAdvance(head), r.center().y()));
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

// Long content is never out of sight: literal text wraps within the field, the field grows to
// a few lines and then scrolls, keeping the caret in view.
TEST_F(TokenFieldTest, LongContentWrapsWithinTheFieldAndScrollsToTheCaret)
{
    CapitalsDelegate delegate;
    field.setDelegate(&delegate);
    const int oneLine = field.heightForWidth(400);
    QVariantList value;
    for (int i = 0; i < 30; ++i)
        value << QVariantMap{{"word", QStringLiteral("TOKEN%1").arg(i)}}
              << QString(i % 3 == 0 ? 150 : 5, QLatin1Char(char('a' + i % 26)));
    field.setObjectValue(value);
    const int tall = field.heightForWidth(400);
    EXPECT_GT(tall, oneLine);
    EXPECT_LT(tall, 6 * oneLine);
    // No taller with more content: the rest scrolls.
    value << QString(5000, QLatin1Char('z'));
    field.setObjectValue(value);
    EXPECT_EQ(field.heightForWidth(400), tall);
    field.resize(400, tall);
    QApplication::processEvents();
    for (int i = 0; i < value.size(); ++i) {
        const QRect r = field.elementRect(i);
        EXPECT_GE(r.left(), 0) << i;
        EXPECT_LE(r.right(), field.width()) << i;
    }
    const int last = int(value.size()) - 1;
    EXPECT_TRUE(field.rect().intersects(field.elementRect(last)));  // the caret is at the end
    EXPECT_FALSE(field.rect().intersects(field.elementRect(0)));
    QTest::keyClick(&field, Qt::Key_Home);
    EXPECT_TRUE(field.rect().contains(field.elementRect(0)));
    EXPECT_FALSE(field.rect().intersects(field.elementRect(last)));
}

// The caret also goes inside literal text, by a click and by the arrow keys; what is typed or
// deleted there changes that text, and ":" ends the component before the caret.
TEST_F(TokenFieldTest, CaretGoesInsideLiteralText)
{
    CapitalsDelegate delegate;
    field.setDelegate(&delegate);
    field.setTokenizingCharacters(":");
    const QVariantList value = textBetweenTokens();
    // The keys are copied: the list a call is given ends with the statement that makes it.
    auto keys = [&](std::initializer_list<Qt::Key> list) {
        return [this, list = std::vector<Qt::Key>(list)] {
            for (Qt::Key k : list)
                QTest::keyClick(&field, k);
        };
    };
    auto type = [this](const char* text) { return [this, text] { QTest::keyClicks(&field, QString::fromLatin1(text)); }; };
    const struct {
        const char* name;
        std::function<void()> place;
        std::function<void()> edit;
        QStringList expected;
    } cases[] = {
        {"click, type", [&] { clickInText("abc"); }, type("XY"), {"<A>", "abcXYdef", "<B>"}},
        {"keys from the end", keys({Qt::Key_End, Qt::Key_Left, Qt::Key_Left, Qt::Key_Left}), type("Y"), {"<A>", "abcdYef", "<B>"}},
        {"keys from the start", keys({Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}), type("Z"), {"<A>", "abZcdef", "<B>"}},
        {"click, Backspace", [&] { clickInText("abc"); }, keys({Qt::Key_Backspace}), {"<A>", "abdef", "<B>"}},
        {"click, Delete", [&] { clickInText("abc"); }, keys({Qt::Key_Delete}), {"<A>", "abcef", "<B>"}},
        {"click, colon", [&] { clickInText("abc"); }, type(":"), {"<A>", "abc", "def", "<B>"}},
        // The text before the caret is a component of its own, and may be a token.
        {"click, Backspace, colon", [&] { clickInText("abc"); }, [&] { keys({Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace})(); type("CD:")(); },
         {"<A>", "<CD>", "def", "<B>"}},
        // Leaving the text takes it out of editing; the arrows then go on past it.
        {"through the text", [&] { clickInText("a"); },
         [&] { keys({Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right})(); type("!")(); },
         {"<A>", "abcdef", "<B>", "!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field.setObjectValue(value);
        c.place();
        c.edit();
        EXPECT_EQ(texts(field.objectValue()), c.expected);
    }
    // Only placing the caret, then leaving, changes nothing.
    field.setObjectValue(value);
    int changes = 0;
    QObject::connect(&field, &TokenField::textDidChange, [&] { ++changes; });
    clickInText("abc");
    QTest::keyClick(&field, Qt::Key_End);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(texts(field.objectValue()), (QStringList{"<A>", "abcdef", "<B>"}));
    QTest::keyClicks(&field, "!");
    EXPECT_EQ(texts(field.objectValue()), (QStringList{"<A>", "abcdef", "<B>", "!"}));

    // In text that wraps, a click on its last line goes there, not to its first.
    field.setObjectValue({QString(200, QLatin1Char('m'))});
    const QFontMetrics fm(field.font());
    const QRect r = field.elementRect(0);
    ASSERT_GT(r.height(), 2 * fm.height());
    QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(r.left() + fm.horizontalAdvance("mm"), r.bottom() - 4));
    QTest::keyClicks(&field, "X");
    const QStringList wrapped = texts(field.objectValue());
    ASSERT_EQ(wrapped.size(), 1);
    EXPECT_GT(wrapped[0].indexOf('X'), 20);
    EXPECT_LT(wrapped[0].indexOf('X'), 198);
}

// Shift+arrows, Shift+Home and Shift+End select whole elements from where the caret shows, also
// while the caret is inside literal text or text being typed: that text is ended where it is
// and, from inside it, taken whole.
TEST_F(TokenFieldTest, SelectionByKeysStartsWhereTheCaretShows)
{
    CapitalsDelegate delegate;
    field.setDelegate(&delegate);
    field.setTokenizingCharacters(":");
    const QVariantList value = textBetweenTokens();
    auto keys = [this](std::initializer_list<Qt::Key> list) {
        for (Qt::Key k : list)
            QTest::keyClick(&field, k);
    };
    // After "abc|def" and ":", "def" is being typed with the caret at its start.
    auto typedStart = [&] { clickInText("abc"); QTest::keyClicks(&field, ":"); };
    const struct {
        const char* name;
        std::function<void()> place;
        // Selected by Shift+Left, Shift+Right, Shift+Home, Shift+End.
        const char* selected[4];
    } cases[] = {
        {"between elements", [&] { keys({Qt::Key_Home, Qt::Key_Right}); }, {"<A>", "abcdef", "<A>", "abcdef <B>"}},
        {"start of literal text", [&] { keys({Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Left}); },
         {"<A>", "abcdef", "<A>", "abcdef <B>"}},
        {"middle of literal text", [&] { clickInText("abc"); }, {"abcdef", "abcdef", "<A> abcdef", "abcdef <B>"}},
        {"end of literal text", [&] { clickInText("abcde"); keys({Qt::Key_Right}); }, {"abcdef", "<B>", "<A> abcdef", "<B>"}},
        {"start of typed text", typedStart, {"abc", "def", "<A> abc", "def <B>"}},
        {"middle of typed text", [&] { typedStart(); keys({Qt::Key_Right}); }, {"def", "def", "<A> abc def", "def <B>"}},
        {"end of typed text", [&] { typedStart(); keys({Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}); },
         {"def", "<B>", "<A> abc def", "<B>"}},
    };
    const Qt::Key selectionKeys[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End};
    for (const auto& c : cases) {
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(std::string(c.name) + ", key " + std::to_string(k));
            field.setObjectValue(value);
            c.place();
            QTest::keyClick(&field, selectionKeys[k], Qt::ShiftModifier);
            const QVariantList now = field.objectValue();
            EXPECT_EQ(texts(now.mid(field.selectionStart(), field.selectionEnd() - field.selectionStart())).join(' ').toStdString(),
                      c.selected[k]);
        }
    }
    // The next key replaces what shows selected.
    field.setObjectValue(value);
    typedStart();
    QTest::keyClick(&field, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClicks(&field, "Q");
    EXPECT_EQ(texts(field.objectValue()), (QStringList{"<A>", "Q", "def", "<B>"}));
}

// Every edit is one undo step (a run of typing or of deleting is one); Ctrl+Shift+Z redoes.
TEST_F(TokenFieldTest, UndoAndRedoStepThroughEdits)
{
    CapitalsDelegate delegate;
    field.setDelegate(&delegate);
    field.setTokenizingCharacters(":");
    const QVariantList value = textBetweenTokens();
    const QStringList start{"<A>", "abcdef", "<B>"};
    auto keys = [this](std::initializer_list<QKeyCombination> list) {
        for (QKeyCombination k : list)
            QTest::keyClick(&field, k.key(), k.keyboardModifiers());
    };
    auto type = [this](const char* text) { QTest::keyClicks(&field, QString::fromLatin1(text)); };
    const struct {
        const char* name;
        std::function<void()> edit;
        QStringList edited;
        // The value after each undo, the last being the start.
        std::vector<QStringList> undone;
    } cases[] = {
        {"typing, colons and all", [&] { keys({Qt::Key_End}); type("xy:Z:w"); }, {"<A>", "abcdef", "<B>", "xy", "<Z>", "w"}, {start}},
        {"select all, Backspace", [&] { keys({Qt::CTRL | Qt::Key_A, Qt::Key_Backspace}); }, {}, {start}},
        {"Backspaces in a row", [&] { keys({Qt::Key_End, Qt::Key_Backspace, Qt::Key_Backspace}); }, {"<A>", "abcde"}, {start}},
        {"typing inside text",
         [&] {
             const QRect r = field.elementRect(1);
             QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(r.left() + QFontMetrics(field.font()).horizontalAdvance("abc"), r.center().y()));
             type("XY");
         },
         {"<A>", "abcXYdef", "<B>"}, {start}},
        {"cut", [&] { keys({Qt::Key_Home, Qt::SHIFT | Qt::Key_Right, Qt::CTRL | Qt::Key_X}); }, {"abcdef", "<B>"}, {start}},
        {"paste", [&] { QApplication::clipboard()->setText("p:q"); keys({Qt::Key_Home, Qt::CTRL | Qt::Key_V}); }, {"p:q", "<A>", "abcdef", "<B>"}, {start}},
        {"typing, a move, typing", [&] { keys({Qt::Key_End}); type("x"); keys({Qt::Key_Left}); type("y"); },
         {"<A>", "abcdef", "<B>", "yx"}, {{"<A>", "abcdef", "<B>", "x"}, start}},
        {"typing, deleting", [&] { keys({Qt::Key_End}); type("xyz"); keys({Qt::Key_Backspace}); },
         {"<A>", "abcdef", "<B>", "xy"}, {{"<A>", "abcdef", "<B>", "xyz"}, start}},
        // A colon with no text before the caret ends nothing: no step of its own.
        {"a colon that ends nothing, a move, typing", [&] { keys({Qt::Key_End}); type(":"); keys({Qt::Key_Left}); type("y"); },
         {"<A>", "abcdef", "y", "<B>"}, {start}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field.setObjectValue(value);
        c.edit();
        ASSERT_EQ(texts(field.objectValue()), c.edited);
        for (const QStringList& expected : c.undone) {
            keys({Qt::CTRL | Qt::Key_Z});
            EXPECT_EQ(texts(field.objectValue()), expected);
        }
        keys({Qt::CTRL | Qt::Key_Z});  // nothing more to undo
        EXPECT_EQ(texts(field.objectValue()), start);
        for (size_t i = 0; i < c.undone.size(); ++i)
            keys({Qt::CTRL | Qt::SHIFT | Qt::Key_Z});
        EXPECT_EQ(texts(field.objectValue()), c.edited);
    }
    // A new edit after an undo leaves nothing to redo; a value set by program, nothing to undo.
    field.setObjectValue(value);
    keys({Qt::Key_End});
    type("x");
    keys({Qt::CTRL | Qt::Key_Z});
    type("y");
    keys({Qt::CTRL | Qt::SHIFT | Qt::Key_Z});
    EXPECT_EQ(texts(field.objectValue()), (QStringList{"<A>", "abcdef", "<B>", "y"}));
    field.setObjectValue(value);
    keys({Qt::CTRL | Qt::Key_Z});
    EXPECT_EQ(texts(field.objectValue()), start);
}

// A clipboard of any size leaves the field at its maximum length: a paste or drop takes what
// room is left (as one step to undo) and typing stops there. A value set by program is cut
// there too: laid out whole, a far longer one made each key take seconds.
TEST_F(TokenFieldTest, WhatComesInStopsAtTheMaximumLength)
{
    CapitalsDelegate delegate;
    field.setDelegate(&delegate);
    field.setTokenizingCharacters(":");
    const qsizetype most = TokenField::MaximumLength;
    const QString huge(400000, QLatin1Char('h'));
    const QString pairs = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(5000);  // 10,000 units
    const QVariantList tokenAndText{QVariantMap{{"word", "A"}}, QStringLiteral("ab")};
    // Long texts by their length and ends, so that a failure reads.
    auto summary = [](QStringList list) {
        for (QString& text : list)
            if (text.size() > 40)
                text = QStringLiteral("%1…%2 (%3 characters)").arg(text.left(4), text.right(4)).arg(text.size());
        return list;
    };
    auto mime = [](const QString& text) {
        auto* data = new QMimeData;
        data->setText(text);
        return data;
    };
    auto dropText = [&](const QString& text, bool expectAccepted) {
        std::unique_ptr<QMimeData> data(mime(text));
        const QPoint at(field.width() - 5, field.height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&field, &enter);
        EXPECT_EQ(enter.isAccepted(), expectAccepted);
        if (!enter.isAccepted())
            return;
        QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&field, &move);
        QDropEvent dropped(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&field, &dropped);
    };
    const struct {
        const char* name;
        QVariantList start;
        std::function<void()> edit;
        QStringList edited;
    } cases[] = {
        {"400,000 characters pasted", tokenAndText,
         [&] { QApplication::clipboard()->setMimeData(mime(huge)); QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier); },
         {"<A>", "ab", QString(most - 3, 'h')}},
        {"400,000 characters dropped", tokenAndText, [&] { dropText(huge, true); }, {"<A>", "ab", QString(most - 3, 'h')}},
        {"pasted over a selection, which makes room", {QString(most, 'x')},
         [&] {
             QApplication::clipboard()->setMimeData(mime(huge));
             QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
         },
         {QString(most, 'h')}},
        {"a cut that never splits a pair", {QStringLiteral("a")},
         [&] { QApplication::clipboard()->setMimeData(mime(pairs)); QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier); },
         {"a", pairs.left(most - 2)}},
        {"typing up to the end", {QString(most - 2, 'x')},
         [&] { QTest::keyClick(&field, Qt::Key_End); QTest::keyClicks(&field, "yz:WORD"); },
         {QString(most - 2, 'x'), "yz"}},
        {"a full field takes no paste and no drop", {QString(most, 'x')},
         [&] {
             QApplication::clipboard()->setMimeData(mime(QStringLiteral("more")));
             QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
             dropText(QStringLiteral("more"), false);
         },
         {QString(most, 'x')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        field.setObjectValue(c.start);
        c.edit();
        const QStringList edited = texts(field.objectValue());
        EXPECT_EQ(summary(edited), summary(c.edited));
        EXPECT_TRUE(edited == c.edited);
        QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(summary(texts(field.objectValue())), summary(texts(c.start)));
    }

    // Longer content set by program (a damaged stored template) is cut as a paste is, and the
    // caller learns so; the full field takes no typing, deleting takes away. An element set
    // in place of another gets that one's room.
    const struct {
        const char* name;
        QVariantList value;
        QStringList shown;
    } longer[] = {
        {"a text past the end", {QString(most + 100, 'x'), QVariantMap{{"word", "B"}}}, {QString(most, 'x')}},
        {"400,000 characters", {QVariantMap{{"word", "A"}}, huge}, {"<A>", QString(most - 1, 'h')}},
        {"more elements than fit", QVariantList(most + 1, QString()), QStringList(most, QString())},
    };
    for (const auto& c : longer) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(field.setObjectValue(c.value));
        EXPECT_TRUE(texts(field.objectValue()) == c.shown) << summary(texts(field.objectValue())).join('|').left(200).toStdString();
        QTest::keyClicks(&field, "y");
        EXPECT_TRUE(texts(field.objectValue()) == c.shown);
    }
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(texts(field.objectValue()).size(), most - 1);
    EXPECT_TRUE(field.setObjectValue(tokenAndText));
    EXPECT_TRUE(field.replaceElement(1, huge));
    EXPECT_EQ(summary(texts(field.objectValue())), summary({"<A>", QString(most - 1, 'h')}));
}

// Neighbouring pieces of literal text meet as the name's characters do, with a seam drawn
// between them instead of a blank; an empty component is drawn, and can be picked and deleted.
TEST_F(TokenFieldTest, PiecesOfTextAndEmptyComponentsAreToldApart)
{
    const QColor base = field.palette().color(QPalette::Base);
    auto inkIn = [&](const QRect& r) {
        const QImage image = field.grab().toImage();
        int ink = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                ink += image.pixelColor(x, y) != base;
        return ink;
    };
    field.setObjectValue({QStringLiteral("R"), QStringLiteral("_x")});
    const QRect r = field.elementRect(0);
    const QRect x = field.elementRect(1);
    EXPECT_LE(x.left() - r.left(), QFontMetrics(field.font()).horizontalAdvance(QStringLiteral("R")) + 1);
    // Above and below the glyphs, the seam's column holds ink.
    EXPECT_GT(inkIn(QRect(r.right(), r.top(), 1, 3)) + inkIn(QRect(r.right(), r.bottom() - 2, 1, 3)), 0);

    field.setObjectValue({QString(), QString(), QString()});
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(field.elementRect(i).width(), 6) << i;
        EXPECT_GT(inkIn(field.elementRect(i)), 0) << i;
    }
    QTest::mouseClick(&field, Qt::LeftButton, {}, field.elementRect(1).center());
    EXPECT_EQ(field.selectionStart(), 1);
    EXPECT_EQ(field.selectionEnd(), 2);
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.objectValue().size(), 2);
}

}  // namespace
