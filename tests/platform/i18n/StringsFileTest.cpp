/*
 * Tests of StringsFile, which turns .strings data into a key-to-value map. The data can be UTF-8
 * or UTF-16, with or without a byte-order mark, or an XML property list. Well-formed input must
 * parse with no error into exactly the expected table. Malformed input must give an error with a
 * description and an empty table. Every prefix of a valid table must either parse cleanly or fail
 * with no entries. read reports missing files with Cocoa error codes.
 */
#include "platform/i18n/StringsFile.h"
#include "platform/base/PropertyList.h"
#include "support/TestEnvironment.h"

#include <QStringEncoder>
#include <gtest/gtest.h>

namespace {

using Table = QMap<QString, QString>;

// Encodes text as UTF-16 in the given byte order, writing a byte-order mark only when mark is set;
// the unmarked case shows parse detects UTF-16 without one.
QByteArray utf16(const QString& text, QStringConverter::Encoding encoding, bool mark)
{
    QStringEncoder encoder(encoding, mark ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(text);
}

TEST(StringsFile, WellFormedTablesParse)
{
    // The sample puts quotes and = signs inside a block comment, a pair inside a line comment, and
    // a pair with no spaces around =; sampleTable shows both comments are skipped whole.
    const QString sample = QStringLiteral("/* A comment with \"quotes\" and = signs; */\n"
                                          "\"Screen Shot\" = \"Bildschirmfoto\"; // trailing comment\n"
                                          "// a line comment \"x\" = \"y\";\n"
                                          "\"%@ (%@)\"=\"%1$@ (%2$@)\";\n");
    const Table sampleTable{{"Screen Shot", "Bildschirmfoto"}, {"%@ (%@)", "%1$@ (%2$@)"}};
    struct Case {
        const char* what;
        QByteArray data;
        Table expected;
    };
    const Case cases[] = {
        {"UTF-8", sample.toUtf8(), sampleTable},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + sample.toUtf8(), sampleTable},
        {"UTF-16LE with a byte-order mark", utf16(sample, QStringConverter::Utf16LE, true), sampleTable},
        {"UTF-16BE with a byte-order mark", utf16(sample, QStringConverter::Utf16BE, true), sampleTable},
        {"UTF-16LE without a mark", utf16(sample, QStringConverter::Utf16LE, false), sampleTable},
        {"non-ASCII text", QStringLiteral("\"Screen Shot\" = \"スクリーンショット\";").toUtf8(), {{"Screen Shot", "スクリーンショット"}}},
        {"escapes", QByteArray(R"("k" = "a\"b\\c\nd\te\rf\U00E9\u00e9\101\0g";)"),
         {{"k", QStringLiteral("a\"b\\c\nd\te\rf\u00E9\u00E9A") + QChar(0) + QStringLiteral("g")}}},
        {"a surrogate pair in two escapes", QByteArray(R"("k" = "\UD83D\UDE00";)"), {{"k", QStringLiteral("\U0001F600")}}},
        {"short hexadecimal escape", QByteArray(R"("k" = "\U41z";)"), {{"k", "Az"}}},
        {"comment markers inside quotes are text", QByteArray(R"("a/*b" = "c//d";)"), {{"a/*b", "c//d"}}},
        {"unquoted words", QByteArray("key = value.1; other_key=\"x\";"), {{"key", "value.1"}, {"other_key", "x"}}},
        {"a key alone maps to itself", QByteArray("\"Alone\";"), {{"Alone", "Alone"}}},
        {"empty key and value", QByteArray("\"\" = \"\";"), {{"", ""}}},
        {"the later of two equal keys wins", QByteArray("\"k\" = \"1\"; \"k\" = \"2\";"), {{"k", "2"}}},
        {"a value that mentions a property list", QByteArray("\"k\" = \"<plist>\";"), {{"k", "<plist>"}}},
        {"empty", QByteArray(), {}},
        {"only comments and blanks", QByteArray("  /* nothing */ \n // here\n"), {}},
        {"an XML property list", PropertyList::toXml(QVariantMap{{"k", "v"}, {"n", 3}}), {{"k", "v"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Error error;
        const Table table = StringsFile::parse(c.data, &error);
        // A set Error converts to true, so this expects no error while printing its description if
        // one appears.
        EXPECT_FALSE(error) << error.description().toStdString();
        EXPECT_EQ(table, c.expected);
    }
}

TEST(StringsFile, MalformedTablesGiveAnErrorAndNoEntries)
{
    struct Case {
        const char* what;
        QByteArray data;
    };
    // Each case breaks exactly one rule. The UTF-16 case is a byte-order mark followed by three
    // bytes, which cannot form whole code units.
    const Case cases[] = {
        {"missing semicolon", "\"a\" = \"b\"\n\"c\" = \"d\";"},
        {"missing value", "\"a\" = ;"},
        {"missing equals sign", "\"a\" \"b\";"},
        {"unterminated text", "\"a\" = \"b;"},
        {"unterminated comment", "\"a\" = \"b\"; /* no end"},
        {"escape at the very end", "\"a\" = \"b\\"},
        {"\\U without digits", "\"a\" = \"\\Uzz\";"},
        {"stray character", "\"a\" = \"b\"; @"},
        {"invalid UTF-8", "\"a\" = \"\xC3\x28\";"},
        {"odd-length UTF-16", QByteArray("\xFF\xFE\x22\x00\x61", 5)},
        {"a property list that is no dictionary", PropertyList::toXml(QVariantList{"a"})},
        {"a corrupt property list", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Error error;
        const Table table = StringsFile::parse(c.data, &error);
        EXPECT_TRUE(table.isEmpty());
        ASSERT_TRUE(error);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
    Error error;
    StringsFile::parse("\"a\" = \"b\";\n\n\"c\" = ;", &error);
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("line 3"))) << error.description().toStdString();
}

TEST(StringsFile, EveryTruncationOfATableIsHandled)
{
    // The table has a comment, escaped quotes, a \U escape, an unquoted pair and a lone key, three
    // entries in all; wide is the same text in UTF-16LE with a mark.
    const QByteArray utf8 = QStringLiteral("/* c */ \"Screen Shot\" = \"Capture d’écran \\\"x\\\" \\U00E9\"; k = v; \"a\";").toUtf8();
    const QByteArray wide = utf16(QString::fromUtf8(utf8), QStringConverter::Utf16LE, true);
    for (const QByteArray& full : {utf8, wide}) {
        ASSERT_EQ(StringsFile::parse(full).size(), 3);
        // Cuts at every byte count from 0 up to one short of the whole. No prefix may give an
        // error together with some entries: it either parses cleanly or fails with an empty table.
        // In the UTF-16 data, odd counts cut a code unit in half.
        for (qsizetype n = 0; n < full.size(); ++n) {
            Error error;
            const Table table = StringsFile::parse(full.left(n), &error);
            EXPECT_TRUE(!error || table.isEmpty()) << n;
        }
    }
}

TEST(StringsFile, ReadingFilesReportsMissingOnes)
{
    const QString dir = tw::test::makeTempDir();
    // Written as UTF-16BE with a mark, so read must decode the file the same way parse does.
    ASSERT_TRUE(tw::test::writeFile(dir + "/Localizable.strings", utf16("\"a\" = \"b\";", QStringConverter::Utf16BE, true)));
    Error error;
    EXPECT_EQ(StringsFile::read(dir + "/Localizable.strings", &error), (Table{{"a", "b"}}));
    EXPECT_FALSE(error);

    StringsFile::read(dir + "/missing.strings", &error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    // A missing file gives the no-such-file read code; a directory given as the path must also
    // fail, though its code is not checked.
    EXPECT_EQ(error.code(), NSFileReadNoSuchFileError);
    Error dirError;
    StringsFile::read(dir, &dirError);
    EXPECT_TRUE(dirError);
}

} // namespace
