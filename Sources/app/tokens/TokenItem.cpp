/*
 * Builds and restores the token components of the file-name template. Each kind is a static table
 * of editing strings, localization keys and optional fallbacks. A kind's constructor runs setUp,
 * which stores the variants, localizes the display texts and builds a menu of checkable items
 * whose data points back to the token. The factory picks the first kind whose table lists a given
 * text. decode reads the keys that encode writes, and rebuilds a token only when every list fits
 * its kind and the index is in range.
 */
#include "app/tokens/TokenItem.h"

#include "platform/apps/Bundle.h"

#include <QAction>
#include <QMenu>
#include <QSet>
#include <algorithm>
#include <cassert>

namespace {

// The lists are parallel: displayKeys[i] names the display text of editingStrings[i], and
// fallbacks[i], when present, is passed as that key's fallback. An empty fallbacks list gives
// every key a null fallback.
struct Kind {
    QStringList editingStrings;
    QStringList displayKeys;
    QStringList fallbacks;
};

const Kind& dateKind()
{
    // The position in each list is the variant index, which selectedIndex and the position of the
    // menu item share.
    static const Kind kind{
        {"$DateShort$", "$DateMedium$", "$DateLong$", "$DateFull$", "$DateYY$", "$DateYYYY$", "$DateM$", "$DateMM$",
         "$DateD$", "$DateDD$"},
        {"Short Date", "Medium Date", "Long Date", "Full Date", "YY Date", "YYYY Date", "M Date", "MM Date", "D Date",
         "DD Date"},
        {}};
    return kind;
}

const Kind& timeKind()
{
    static const Kind kind{
        {"$TimeShort$", "$TimeMedium$", "$TimeLong$", "$TimeFull$", "$TimeH$", "$TimeHH$", "$TimeM$", "$TimeMM$",
         "$TimeS$", "$TimeSS$"},
        {"Short Time", "Medium Time", "Long Time", "Full Time", "H Time", "HH Time", "M Time", "MM Time", "S Time",
         "SS Time"},
        {}};
    return kind;
}

const Kind& counterKind()
{
    // Counter is the only kind that passes fallbacks, one per variant: the bare digits.
    static const Kind kind{{"$Counter1$", "$Counter2$", "$Counter3$", "$Counter4$"},
                           {"Example counter token: 7", "Example counter token: 07", "Example counter token: 007",
                            "Example counter token: 0007"},
                           {"7", "07", "007", "0007"}};
    return kind;
}

const Kind& dimensionKind()
{
    // The display keys here are example sizes, with no fallbacks.
    static const Kind kind{{"$Dimensions1$", "$Dimensions2$"}, {"320x480", "320 x 480"}, {}};
    return kind;
}

// The editing strings of a kind as a set, built on first use (main thread only).
bool kindMatches(const Kind& kind, QSet<QString>& set, const QString& text)
{
    // The set is filled only while it is empty. No kind has an empty list, so the set is built on
    // the first call and kept in the caller's static.
    if (set.isEmpty())
        set = QSet<QString>(kind.editingStrings.cbegin(), kind.editingStrings.cend());
    // A null text never matches.
    return !text.isNull() && set.contains(text);
}

// An archived display text or menu title is shown in the field and as a menu item; the
// kinds' own are a few words.
constexpr qsizetype MaxArchivedTextLength = 128;

// Gives the strings of a variant list, or nothing when the value is not a list or any element is
// not a string. An empty list gives an empty QStringList, which decode then refuses through its
// equality or count checks.
std::optional<QStringList> textList(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList out;
    for (const QVariant& v : value.toList()) {
        if (v.typeId() != QMetaType::QString)
            return std::nullopt;
        out << v.toString();
    }
    return out;
}

// True for an empty list. Each text may hold at most 128 UTF-16 units.
bool areShortTexts(const QStringList& texts)
{
    return std::all_of(texts.cbegin(), texts.cend(), [](const QString& t) { return t.size() <= MaxArchivedTextLength; });
}

}  // namespace

TokenItem::~TokenItem()
{
    // A token can go while one of its menu items is still emitting its action (a change of
    // variant replaces the token), so the menu goes later and forgets its token now.
    if (QMenu* menu = m_menu.release()) {
        // With the data cleared, representedObject returns null for these items.
        for (QAction* item : menu->actions())
            item->setData(QVariant());
        // The menu and its items are deleted later, from the event loop.
        menu->deleteLater();
    }
}

// Sets the selection back to variant 0 and replaces the menu. There is one display text per
// display key, and a key without a fallback entry gets a null string.
void TokenItem::setUp(const QStringList& editingStrings, const QStringList& displayKeys, const QStringList& fallbacks)
{
    m_selectedIndex = 0;
    m_editingStrings = editingStrings;
    QStringList display;
    for (qsizetype i = 0; i < displayKeys.size(); ++i) {
        const QString fallback = i < fallbacks.size() ? fallbacks[i] : QString();
        display << Bundle::mainBundle().localizedStringForKey(displayKeys[i], fallback);
    }
    m_displayStrings = display;
    // The menu titles start equal to the localized display texts.
    setMenuTitles(display);
}

void TokenItem::setMenuTitles(const QStringList& titles)
{
    // An earlier menu is deleted later rather than at once, for the same reason as in the
    // destructor.
    if (QMenu* old = m_menu.release())
        old->deleteLater();
    m_menu = std::make_unique<QMenu>();
    for (const QString& title : titles) {
        // Items are parented to the menu, so they are deleted with it.
        auto* item = new QAction(title, m_menu.get());
        item->setCheckable(true);
        // The item leads back to its token; the token owns the menu, so no cycle.
        item->setData(QVariant::fromValue(static_cast<QObject*>(this)));
        m_menu->addAction(item);
    }
}

// Kinds are tried in the order date, time, counter, dimensions, and the first match wins. Example:
// "$TimeM$" is not a date string ("$DateM$" is), so it becomes a TimeTokenItem with index 6.
TokenItemPtr TokenItem::tokenItemWithEditingString(const QString& editingString)
{
    if (DateTokenItem::matchesEditingString(editingString))
        return std::make_shared<DateTokenItem>(editingString);
    if (TimeTokenItem::matchesEditingString(editingString))
        return std::make_shared<TimeTokenItem>(editingString);
    if (CounterTokenItem::matchesEditingString(editingString))
        return std::make_shared<CounterTokenItem>(editingString);
    if (DimensionTokenItem::matchesEditingString(editingString))
        return std::make_shared<DimensionTokenItem>(editingString);
    return nullptr;
}

TokenItemPtr TokenItem::fromVariant(const QVariant& element)
{
    // Only a variant holding exactly a TokenItemPtr counts, so a text element gives null.
    if (element.metaType() != QMetaType::fromType<TokenItemPtr>())
        return nullptr;
    return element.value<TokenItemPtr>();
}

TokenItem* TokenItem::representedObject(const QAction* menuItem)
{
    // Reads the QObject pointer that setMenuTitles stored and casts it back. Cleared or foreign
    // data gives null.
    return menuItem ? qobject_cast<TokenItem*>(menuItem->data().value<QObject*>()) : nullptr;
}

QString TokenItem::currentEditingString() const
{
    // The index is unsigned and compared as quint64, so any index past the end, such as one set
    // through setCurrentItem, gives a null string.
    return m_selectedIndex < quint64(m_editingStrings.size()) ? m_editingStrings[qsizetype(m_selectedIndex)] : QString();
}

QString TokenItem::currentDisplayString() const
{
    return m_selectedIndex < quint64(m_displayStrings.size()) ? m_displayStrings[qsizetype(m_selectedIndex)] : QString();
}

bool TokenItem::validateMenuItem(QAction* item) const
{
    // A null item counts as enabled and is left untouched.
    if (!item)
        return true;
    auto* menu = qobject_cast<QMenu*>(item->parent());
    // The item's position in its parent menu is its variant index. Without a QMenu parent the
    // index is -1, and the item stays unchecked.
    const qsizetype index = menu ? menu->actions().indexOf(item) : -1;
    item->setCheckable(true);
    item->setChecked(index >= 0 && quint64(index) == m_selectedIndex);
    return true;
}

QVariantMap TokenItem::encode() const
{
    QStringList titles;
    // Titles are read from the live menu items, so they may differ from the display strings. With
    // no menu, the title list is empty.
    if (m_menu)
        for (const QAction* a : m_menu->actions())
            titles << a->text();
    // The index is stored as a qlonglong, the only type decode accepts.
    return {{QStringLiteral("class"), className()},
            {QStringLiteral("editingStrings"), QVariant(m_editingStrings).toList()},
            {QStringLiteral("displayStrings"), QVariant(m_displayStrings).toList()},
            {QStringLiteral("menu"), QVariant(titles).toList()},
            {QStringLiteral("selectedIndex"), qlonglong(m_selectedIndex)}};
}

TokenItemPtr TokenItem::decode(const QVariantMap& archive, QString* reason)
{
    // The reason is written only when the caller passes a pointer for it.
    auto refuse = [reason](const char* why) -> TokenItemPtr {
        if (reason)
            *reason = QString::fromLatin1(why);
        return nullptr;
    };
    // A class value that is not a string becomes a null string, which matches no kind.
    const QString cls = archive.value(QStringLiteral("class")).typeId() == QMetaType::QString
                            ? archive.value(QStringLiteral("class")).toString()
                            : QString();
    TokenItemPtr token;
    const Kind* kind = nullptr;
    // Plain object initialisation: the archive, not the kind's set-up, gives the values.
    if (cls == QLatin1String("DateTokenItem")) {
        // The Plain constructor skips setUp, so no menu or localized text is built before the
        // archive's values are checked. A refused archive just drops the bare token.
        token.reset(new DateTokenItem(DateTokenItem::Plain{}));
        kind = &dateKind();
    } else if (cls == QLatin1String("TimeTokenItem")) {
        token.reset(new TimeTokenItem(TimeTokenItem::Plain{}));
        kind = &timeKind();
    } else if (cls == QLatin1String("CounterTokenItem")) {
        token.reset(new CounterTokenItem(CounterTokenItem::Plain{}));
        kind = &counterKind();
    } else if (cls == QLatin1String("DimensionTokenItem")) {
        token.reset(new DimensionTokenItem(DimensionTokenItem::Plain{}));
        kind = &dimensionKind();
    } else {
        return refuse("not a token class");
    }
    const auto editing = textList(archive.value(QStringLiteral("editingStrings")));
    const auto display = textList(archive.value(QStringLiteral("displayStrings")));
    const auto titles = textList(archive.value(QStringLiteral("menu")));
    if (!editing || !display || !titles)
        return refuse("a list of texts is missing");
    // The chosen editing string goes into the template as it is, so a token holds its kind's
    // variants and nothing else (another text could add components to the template).
    if (*editing != kind->editingStrings)
        return refuse("editing strings that are not the variants of its kind");
    // Example: a counter archive needs exactly four display texts and four titles.
    if (display->size() != editing->size() || titles->size() != editing->size())
        return refuse("lists of unequal length");
    if (!areShortTexts(*display) || !areShortTexts(*titles))
        return refuse("a display text or menu title too long");
    const QVariant index = archive.value(QStringLiteral("selectedIndex"));
    // The index must be a 64-bit integer. For a counter, 0 to 3 pass and 4 is refused.
    if (index.typeId() != QMetaType::LongLong || index.toLongLong() < 0 || index.toLongLong() >= editing->size())
        return refuse("index out of range");
    // The fields are written only after every check has passed.
    token->m_editingStrings = *editing;
    token->m_displayStrings = *display;
    token->setMenuTitles(*titles);
    token->m_selectedIndex = quint64(index.toLongLong());
    return token;
}

// The kinds. `init` sets a kind up with variant 0; the editing-string form then picks the
// variant, which the factory guarantees to exist.
#define OV_TOKEN_KIND(Class, kindFunction)                                                        \
    Class::Class() { setUp(kindFunction().editingStrings, kindFunction().displayKeys, kindFunction().fallbacks); } \
    Class::Class(const QString& editingString) : Class()                                         \
    {                                                                                             \
        const qsizetype index = kindFunction().editingStrings.indexOf(editingString);            \
        assert(index >= 0 && "not an editing string of this kind");                              \
        setCurrentItem(quint64(index < 0 ? 0 : index));                                           \
    }                                                                                             \
    bool Class::matchesEditingString(const QString& text)                                        \
    {                                                                                             \
        static QSet<QString> set;                                                                 \
        return kindMatches(kindFunction(), set, text);                                            \
    }

// Each line defines one kind's default constructor, its editing-string constructor and its
// matcher. The editing-string form runs the full set-up and then selects the variant. An unknown
// string fails the assertion in debug builds and selects 0 when assertions are off.
OV_TOKEN_KIND(DateTokenItem, dateKind)
OV_TOKEN_KIND(TimeTokenItem, timeKind)
OV_TOKEN_KIND(CounterTokenItem, counterKind)
OV_TOKEN_KIND(DimensionTokenItem, dimensionKind)
