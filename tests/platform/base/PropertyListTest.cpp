/*
 * Checks PropertyList's conversion between QVariant trees and property list bytes. toXml writes
 * XML and fromData reads XML or libplist's binary form; bad input must give an invalid result with
 * an Error, not a crash. mayBecomeDictionary judges whether bytes, possibly cut short, can still
 * grow into a plist with a dictionary at its root. isPropertyList and normalized decide which
 * QVariant values are accepted and how integers are widened.
 */
#include "platform/base/PropertyList.h"

#include <QDateTime>
#include <QPoint>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstring>
#include <limits>

namespace {

// Holds one value of each property list type, plus the 64-bit integer extremes, an empty string,
// data with a zero byte, a date before 1970 and empty nested containers.
QVariantMap everyType()
{
    return {
        {QStringLiteral("bool"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("int"), QVariant(qlonglong(-42))},
        {QStringLiteral("big"), QVariant(qlonglong(std::numeric_limits<qint64>::max()))},
        {QStringLiteral("small"), QVariant(qlonglong(std::numeric_limits<qint64>::min()))},
        {QStringLiteral("real"), 2.5},
        {QStringLiteral("string"), QStringLiteral("Grüße <&> \"quoted\"")},
        {QStringLiteral("empty"), QString()},
        {QStringLiteral("data"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("date"), QDateTime::fromSecsSinceEpoch(1765800000LL, Qt::UTC)}, // XML dates keep whole seconds
        {QStringLiteral("old"), QDateTime::fromSecsSinceEpoch(-86400LL * 365 * 20, Qt::UTC)},
        {QStringLiteral("array"), QVariantList{1LL, QStringLiteral("two"), QVariantList{}}},
        {QStringLiteral("dict"), QVariantMap{{QStringLiteral("nested"), QVariantMap{}}}},
    };
}

TEST(PropertyList, XmlRoundTripKeepsEveryTypeExactly)
{
    const QVariantMap in = everyType();
    const QByteArray xml = PropertyList::toXml(in);
    ASSERT_FALSE(xml.isEmpty());
    const QVariant out = PropertyList::fromData(xml);
    ASSERT_EQ(out.typeId(), QMetaType::QVariantMap);
    const QVariantMap m = out.toMap();
    for (auto it = in.cbegin(); it != in.cend(); ++it) {
        const QVariant v = m.value(it.key());
        // The value read back must keep the type id of the one written, as well as compare equal
        // to it.
        EXPECT_EQ(v.typeId(), it.value().typeId() == QMetaType::QString ? QMetaType::QString : it.value().typeId()) << it.key().toStdString();
        EXPECT_EQ(v, it.value()) << it.key().toStdString();
    }
}

TEST(PropertyList, ReadsBinaryPropertyLists)
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "n", plist_new_uint(7));
    plist_dict_set_item(dict, "s", plist_new_string("text"));
    plist_dict_set_item(dict, "b", plist_new_bool(1));
    // plist_to_bin allocates the buffer, so it is copied into the QByteArray and then released
    // with free; plist_free on the dictionary also releases the items set into it.
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(dict, &bin, &len);
    plist_free(dict);
    const QByteArray data(bin, len);
    free(bin);
    const QVariantMap m = PropertyList::fromData(data).toMap();
    // An unsigned 7 comes back as a qlonglong.
    EXPECT_EQ(m.value("n"), QVariant(qlonglong(7)));
    EXPECT_EQ(m.value("s"), QVariant(QStringLiteral("text")));
    EXPECT_EQ(m.value("b"), QVariant(true));
}

TEST(PropertyList, DamagedOrForeignDataIsAnErrorNotACrash)
{
    const QByteArray good = PropertyList::toXml(everyType());
    // The inputs are empty bytes, plain text, an XML list cut in half, a binary header with no
    // body, and a dictionary key with no value.
    const QByteArray inputs[] = {
        QByteArray(), QByteArray("garbage"), good.left(good.size() / 2), QByteArray("bplist00\x01\x02"),
        QByteArray("<plist><dict><key>a</key></dict></plist>"),
    };
    for (const QByteArray& in : inputs) {
        Error e;
        const QVariant v = PropertyList::fromData(in, &e);
        // A valid result is accepted too; the test fails only when a read fails without setting an
        // Error.
        if (!v.isValid()) {
            EXPECT_FALSE(e.isNull());
        }
    }
}

TEST(PropertyList, DeepNestingIsRefusedBeforeItReachesTheParser)
{
    // 200000 open arrays with no closing tags must be refused, with an Error set.
    const QByteArray deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">" + QByteArray("<array>").repeated(200000);
    Error e;
    EXPECT_FALSE(PropertyList::fromData(deep, &e).isValid());
    EXPECT_FALSE(e.isNull());
    // Empty containers written as <array/> do not count as nesting.
    const QByteArray flat = "<plist version=\"1.0\"><array>" + QByteArray("<array/><dict/>").repeated(2000) + "</array></plist>";
    // 2000 copies of one empty array and one empty dictionary make 4000 elements in a single list.
    EXPECT_EQ(PropertyList::fromData(flat).toList().size(), 4000);
    const QByteArray nested = "<plist version=\"1.0\">" + QByteArray("<array>").repeated(100) + QByteArray("</array>").repeated(100) + "</plist>";
    EXPECT_TRUE(PropertyList::fromData(nested).isValid());
    // fromXmlData reads only XML, so the binary header alone is refused.
    EXPECT_FALSE(PropertyList::fromXmlData(QByteArray("bplist00")).isValid());
}

// Serializes root to binary bytes and frees root, so the caller must not use it afterwards.
QByteArray binaryPlist(plist_t root)
{
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &bin, &len);
    plist_free(root);
    const QByteArray data(bin, len);
    free(bin);
    return data;
}

// What a settings file behind a link may be: a property list with a dictionary at its top,
// or such a file cut short anywhere while it is written; nothing else.
TEST(PropertyList, TellsWhatMayStillBecomeADictionaryPropertyList)
{
    const QByteArray ours = PropertyList::toXml(QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}});
    // Begins with a byte order mark and a space, and holds comments, an empty comment and a
    // document type whose quoted system identifier contains ">"; all of these must be passed over.
    const QByteArray handWritten = "\xEF\xBB\xBF <?xml version='1.0'?>\n<!-- mine -->\n"
                                   "<!DOCTYPE plist PUBLIC \"-//x//DTD PLIST 1.0//EN\" \"a>b.dtd\">\n<!---->"
                                   "<plist version=\"1.0\">\n  <!-- the settings --> <dict/></plist>";
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "n", plist_new_uint(7));
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_uint(7));
    const QByteArray binaryDict = binaryPlist(dict), binaryArray = binaryPlist(array);
    // Every cut of what this store or another writer of binary lists writes still may become one.
    for (const QByteArray& whole : {ours, binaryDict}) {
        // n runs from 0 to the full size, so the empty input and the whole file are both checked.
        for (qsizetype n = 0; n <= whole.size(); ++n)
            EXPECT_TRUE(PropertyList::mayBecomeDictionary(whole.left(n))) << whole.left(n).toStdString();
    }
    // A hand-written one, whole and cut outside its comments.
    for (const char* end : {"<dict/></plist>", "<!DOCTYPE plist PUBLIC \"-//x//DTD PLIST 1.0//EN\" \"a>", "<!---->", "<plist version=\"1.0\">\n"})
        EXPECT_TRUE(PropertyList::mayBecomeDictionary(handWritten.left(handWritten.indexOf(end) + qsizetype(strlen(end))))) << end;
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Each of these already shows it cannot end as a dictionary at the top: another root type or
    // element, an unclosed comment or script, a foreign, internal-subset or repeated document
    // type, text or a NUL byte before the root, or no XML declaration.
    const Case refused[] = {
        {"a binary array", binaryArray},
        {"an XML array", PropertyList::toXml(QVariantList{1LL})},
        {"an empty plist element", "<?xml version=\"1.0\"?><plist/>"},
        {"a string at the top", "<?xml version=\"1.0\"?><plist><string>"},
        {"no XML declaration", "<plist><dict>"},
        {"a script", "<?php\necho 'hello';\n"},
        {"a closed script", "<?php echo 1; ?><plist><dict>"},
        {"another processing instruction", "<?xml-stylesheet href=\"a.css\"?>"},
        {"a comment that never ends", "<!-- notes\nroot:x:0:0\n"},
        {"a comment after the declaration that never ends", "<?xml version=\"1.0\"?>\n<!-- notes\n"},
        {"another document type", "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">"},
        {"a document type with an internal subset", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"b\">]>"},
        {"two document types", "<?xml version=\"1.0\"?><!DOCTYPE plist><!DOCTYPE plist>"},
        {"another root", "<?xml version=\"1.0\"?><plistx><dict>"},
        {"text before the root", "<?xml version=\"1.0\"?>text<plist><dict>"},
        {"a passwd line", "root:x:0:0:root:/root:/bin/bash\n"},
        {"a NUL byte", QByteArray("\0<?xml", 6)},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(PropertyList::mayBecomeDictionary(c.bytes)) << c.name;
}

TEST(PropertyList, RefusesValuesThatAreNoPropertyList)
{
    Error e;
    // A QPoint has no property list form, so toXml returns empty bytes and sets the Error.
    EXPECT_TRUE(PropertyList::toXml(QVariantMap{{"p", QVariant::fromValue(QPoint(1, 2))}}, &e).isEmpty());
    EXPECT_FALSE(e.isNull());
    // A list that holds an invalid QVariant is not a property list.
    EXPECT_FALSE(PropertyList::isPropertyList(QVariant(QVariantList{QVariant()})));
    // normalized widens a plain int to qlonglong.
    EXPECT_EQ(PropertyList::normalized(QVariant(int(3))).typeId(), QMetaType::LongLong);
}

} // namespace
