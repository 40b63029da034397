/*
 * Checks the token items of the template editor and their archive: the factory that turns an
 * editing string into a token of one kind, each kind's variants and menu, how menu validation
 * marks the selected variant, and the round trip through TokenItemArchive. Most cases build tokens
 * directly. The archive cases feed hand-made property lists to unarchive, each bent in one way
 * from a sound token's encode() output, and expect every one to be refused with a reason, while
 * two archives near the limits still pass.
 */
#include "app/tokens/TokenItem.h"
#include "app/tokens/TokenItemArchive.h"

#include "platform/base/PropertyList.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

// Collects the menu's action texts in order, so a whole menu can be compared as one list.
QStringList titles(const QMenu* menu)
{
    QStringList out;
    for (const QAction* a : menu->actions())
        out << a->text();
    return out;
}

TEST(TokenItemTest, FactoryMakesTheKindOfTheEditingStringOnly)
{
    // $Counter3$ names the counter's third variant, so the selected index is 2 (zero based) and
    // the display string is the third of the counter's samples 7, 07, 007, 0007, which is 007.
    const auto counter = TokenItem::tokenItemWithEditingString(QStringLiteral("$Counter3$"));
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->className(), QStringLiteral("CounterTokenItem"));
    EXPECT_EQ(counter->selectedIndex(), 2u);
    EXPECT_EQ(counter->currentEditingString(), QStringLiteral("$Counter3$"));
    EXPECT_EQ(counter->currentDisplayString(), QStringLiteral("007"));

    // The kind is chosen by the editing string alone, and the token keeps that exact string as its
    // current editing string.
    const struct { const char* text; const char* cls; } kinds[] = {
        {"$DateMM$", "DateTokenItem"}, {"$TimeSS$", "TimeTokenItem"}, {"$Dimensions1$", "DimensionTokenItem"}};
    for (const auto& k : kinds) {
        const auto token = TokenItem::tokenItemWithEditingString(QString::fromLatin1(k.text));
        ASSERT_TRUE(token) << k.text;
        EXPECT_EQ(token->className(), QString::fromLatin1(k.cls));
        EXPECT_EQ(token->currentEditingString(), QString::fromLatin1(k.text));
    }
    // Matching is exact: wrong letter case, a leading or trailing space, an unknown name, an empty
    // string and a null string all give no token.
    for (const QString& text : {QStringLiteral("$dateshort$"), QStringLiteral(" $DateShort$"),
                                QStringLiteral("$DateShort$ "), QStringLiteral("$Nothing$"), QString(""), QString()})
        EXPECT_FALSE(TokenItem::tokenItemWithEditingString(text)) << text.toStdString();

    // Two tokens made from the same string are separate objects with a menu each, so choosing a
    // variant in one token's menu acts on that token only.
    const auto a = TokenItem::tokenItemWithEditingString(QStringLiteral("$DateShort$"));
    const auto b = TokenItem::tokenItemWithEditingString(QStringLiteral("$DateShort$"));
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a->menu(), b->menu());
}

TEST(TokenItemTest, NewDateTokenHasTenItemsLeadingBackToIt)
{
    // A default date token starts at variant 0 and has ten menu items, each pointing back to the
    // token through representedObject, so an action can find the token it belongs to.
    DateTokenItem token;
    EXPECT_EQ(token.selectedIndex(), 0u);
    EXPECT_EQ(titles(token.menu()),
              (QStringList{"Short Date", "Medium Date", "Long Date", "Full Date", "YY Date", "YYYY Date", "M Date",
                           "MM Date", "D Date", "DD Date"}));
    for (QAction* item : token.menu()->actions())
        EXPECT_EQ(TokenItem::representedObject(item), &token);
    CounterTokenItem counter;
    // Counter and dimension tokens show sample values as their display strings.
    EXPECT_EQ(counter.displayStrings(), (QStringList{"7", "07", "007", "0007"}));
    DimensionTokenItem dims;
    EXPECT_EQ(dims.displayStrings(), (QStringList{"320x480", "320 x 480"}));
}

TEST(TokenItemTest, ValidationChecksTheSelectedVariantOnly)
{
    // With variant 2 selected, validation accepts every item but checks only the third.
    TimeTokenItem time;
    time.setCurrentItem(2);
    const QList<QAction*> items = time.menu()->actions();
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_TRUE(time.validateMenuItem(items[i]));
        EXPECT_EQ(items[i]->isChecked(), i == 2) << i;
    }
    DimensionTokenItem dims;
    // Index 7 lies past the two dimension variants: both current strings are then null and no item
    // is checked, yet validation still accepts each item.
    dims.setCurrentItem(7);
    EXPECT_TRUE(dims.currentEditingString().isNull());
    EXPECT_TRUE(dims.currentDisplayString().isNull());
    for (QAction* item : dims.menu()->actions()) {
        EXPECT_TRUE(dims.validateMenuItem(item));
        EXPECT_FALSE(item->isChecked());
    }
}

TEST(TokenItemTest, ArchiveRoundTripGivesNewTokensOfTheSameKind)
{
    const auto time = TokenItem::tokenItemWithEditingString(QStringLiteral("$TimeHH$"));
    // A token between two plain texts, so the round trip is checked for element order and for
    // texts staying texts.
    const QVariantList elements{QStringLiteral("Shot "), TokenItem::toVariant(time), QStringLiteral("-")};
    const auto back = TokenItemArchive::unarchive(TokenItemArchive::archive(elements));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 3);
    EXPECT_EQ((*back)[0].toString(), QStringLiteral("Shot "));
    EXPECT_EQ((*back)[2].toString(), QStringLiteral("-"));
    const auto token = TokenItem::fromVariant((*back)[1]);
    ASSERT_TRUE(token);
    EXPECT_NE(token.get(), time.get());
    EXPECT_EQ(token->className(), QStringLiteral("TimeTokenItem"));
    EXPECT_EQ(token->editingStrings(), time->editingStrings());
    EXPECT_EQ(token->displayStrings(), time->displayStrings());
    // $TimeHH$ is the time kind's sixth variant, so the unarchived token must keep index 5.
    EXPECT_EQ(token->selectedIndex(), 5u);
    EXPECT_EQ(titles(token->menu()), titles(time->menu()));
    // The menu is built anew for the unarchived token: its items point at it, not at the token
    // that was archived.
    for (QAction* item : token->menu()->actions())
        EXPECT_EQ(TokenItem::representedObject(item), token.get());
}

// Data from a clipboard or drag of any program: only our archive with sound tokens passes.
TEST(TokenItemTest, CraftedArchivesAreRefusedWhole)
{
    // The encoding of a sound date token, the base that each crafted case below changes in one
    // key.
    const QVariantMap good = TokenItem::tokenItemWithEditingString(QStringLiteral("$DateYY$"))->encode();
    // Returns a copy of that encoding with one key set, or with the key removed when the value is
    // an invalid QVariant.
    auto withValue = [&](const QString& key, const QVariant& value) {
        QVariantMap m = good;
        if (value.isValid())
            m.insert(key, value);
        else
            m.remove(key);
        return m;
    };
    // Wraps a root in the outer map that a TokenItem archive carries and writes it as an XML
    // property list.
    auto archiveOf = [](const QVariant& root) {
        return PropertyList::toXml(QVariantMap{{"$archiver", "TokenItem"}, {"root", root}});
    };
    // The same token with one text of one of its lists replaced.
    auto withText = [&](const QString& key, int index, const QString& text) {
        QVariantList list = good.value(key).toList();
        list[index] = text;
        return withValue(key, list);
    };
    // The first nine entries of one of the lists; a date token has ten variants, so this drops the
    // last one.
    auto firstNine = [&](const QString& key) { return good.value(key).toList().mid(0, 9); };
    const QVariantList shortList{QStringLiteral("a")};
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"not a property list", "rm -rf /"},
        {"binary-looking bytes", QByteArray("bplist00\x01\x02", 10)},
        {"another archiver", PropertyList::toXml(QVariantMap{{"$archiver", "NSKeyedArchiver"}, {"root", QVariantList{}}})},
        {"root not an array", archiveOf(QStringLiteral("text"))},
        {"element of another type", archiveOf(QVariantList{qlonglong(3)})},
        {"nested array", archiveOf(QVariantList{QVariantList{}})},
        {"foreign class", archiveOf(QVariantList{withValue("class", QStringLiteral("NSObject"))})},
        {"base class", archiveOf(QVariantList{withValue("class", QStringLiteral("TokenItem"))})},
        {"index out of range", archiveOf(QVariantList{withValue("selectedIndex", qlonglong(10))})},
        {"negative index", archiveOf(QVariantList{withValue("selectedIndex", qlonglong(-1))})},
        {"index as text", archiveOf(QVariantList{withValue("selectedIndex", QStringLiteral("1"))})},
        {"unequal lists", archiveOf(QVariantList{withValue("displayStrings", shortList)})},
        {"menu of other length", archiveOf(QVariantList{withValue("menu", shortList)})},
        {"list holding a number", archiveOf(QVariantList{withValue("editingStrings", QVariantList(10, qlonglong(1)))})},
        {"missing list", archiveOf(QVariantList{withValue("menu", QVariant())})},
        {"empty lists", archiveOf(QVariantList{QVariantMap{{"class", QStringLiteral("DateTokenItem")},
                                                           {"editingStrings", QVariantList{}},
                                                           {"displayStrings", QVariantList{}},
                                                           {"menu", QVariantList{}},
                                                           {"selectedIndex", qlonglong(0)}}})},
        // The chosen variant's editing string goes into the template as it is: a date token
        // whose variant is a counter and more components would add them after OK.
        {"editing string that is no token", archiveOf(QVariantList{withText("editingStrings", 4, "$Counter99$:evil/../x")})},
        {"variant of another kind", archiveOf(QVariantList{withText("editingStrings", 4, "$Counter1$")})},
        {"variants out of order", archiveOf(QVariantList{withText("editingStrings", 0, "$DateYY$")})},
        {"fewer variants than its kind", archiveOf(QVariantList{QVariantMap{{"class", QStringLiteral("DateTokenItem")},
                                                                            {"editingStrings", firstNine("editingStrings")},
                                                                            {"displayStrings", firstNine("displayStrings")},
                                                                            {"menu", firstNine("menu")},
                                                                            {"selectedIndex", qlonglong(4)}}})},
        // Shown in the field and as menu items: a text of megabytes would be a window wider
        // than any screen.
        {"display text too long", archiveOf(QVariantList{withText("displayStrings", 4, QString(100000, 'x'))})},
        {"menu title too long", archiveOf(QVariantList{withText("menu", 1, QString(100000, 'x'))})},
        {"too large", QByteArray(TokenItemArchive::MaxArchiveBytes + 1, ' ')},
        {"too many elements", archiveOf(QVariantList(TokenItemArchive::MaxElements + 1, QStringLiteral("x")))},
        // More text than the template field holds.
        {"a text too long", archiveOf(QVariantList{good, QString(TokenItemArchive::MaxTextLength + 1, 'x')})},
        {"texts together too long", archiveOf(QVariantList{QString(TokenItemArchive::MaxTextLength / 2, 'x'), good,
                                                           QString(TokenItemArchive::MaxTextLength / 2 + 1, 'y')})},
    };
    // A refusal must always come with a non-empty reason, in every case.
    for (const auto& c : cases) {
        QString reason;
        EXPECT_FALSE(TokenItemArchive::unarchive(c.data, &reason)) << c.name;
        EXPECT_FALSE(reason.isEmpty()) << c.name;
    }
    // Two archives that pass: a token with a short text, and a token with a text of exactly
    // MaxTextLength, so that limit itself is allowed while one character more is refused above.
    EXPECT_TRUE(TokenItemArchive::unarchive(archiveOf(QVariantList{good, QStringLiteral("x")})));
    EXPECT_TRUE(TokenItemArchive::unarchive(archiveOf(QVariantList{good, QString(TokenItemArchive::MaxTextLength, 'x')})));
}

}  // namespace
